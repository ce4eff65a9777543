#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vexa
{

//==============================================================================
// Parameters
//==============================================================================

/** The parameter IDs, in host order: the shared vocabulary of the processor,
    the editor and the saved state. */
namespace ids
{
    inline constexpr const char* amount        = "amount";
    inline constexpr const char* bitcrush      = "bitcrush";
    inline constexpr const char* output        = "output";
    inline constexpr const char* up            = "up";
    inline constexpr const char* down          = "down";
    inline constexpr const char* lowGain       = "lowGain";
    inline constexpr const char* midGain       = "midGain";
    inline constexpr const char* highGain      = "highGain";
    inline constexpr const char* lowCrossover  = "lowCrossover";
    inline constexpr const char* highCrossover = "highCrossover";
    inline constexpr const char* mode          = "mode";

    inline constexpr std::array<const char*, 11> hostOrder { amount, bitcrush, output, up, down, lowGain, midGain,
                                                            highGain, lowCrossover, highCrossover, mode };
}

/** One float parameter's definition, as the layout builds it. */
struct FloatParameterSpec
{
    const char* id;
    const char* name;
    float minimum, maximum, interval, defaultValue;
    const char* label;
    float skew;
};

/** The ten float parameters, in host order. */
inline constexpr std::array<FloatParameterSpec, 10> floatParameters { {
    { ids::amount,        "Amount",               0.0f,    100.0f,   0.01f, 70.0f,   "%",  1.0f },
    { ids::bitcrush,      "Bitcrush",             0.0f,    100.0f,   0.01f, 0.0f,    "%",  1.0f },
    { ids::output,        "Output",               -24.0f,  24.0f,    0.01f, 0.0f,    "dB", 1.0f },
    { ids::up,            "Upward compression",   0.0f,    200.0f,   0.01f, 100.0f,  "%",  1.0f },
    { ids::down,          "Downward compression", 0.0f,    200.0f,   0.01f, 100.0f,  "%",  1.0f },
    { ids::lowGain,       "Low band gain",        -12.0f,  12.0f,    0.01f, 0.0f,    "dB", 1.0f },
    { ids::midGain,       "Mid band gain",        -12.0f,  12.0f,    0.01f, 0.0f,    "dB", 1.0f },
    { ids::highGain,      "High band gain",       -12.0f,  12.0f,    0.01f, 0.0f,    "dB", 1.0f },
    { ids::lowCrossover,  "Low crossover",        40.0f,   1000.0f,  0.1f,  120.0f,  "Hz", 0.4f },
    { ids::highCrossover, "High crossover",       1500.0f, 12000.0f, 0.1f,  6200.0f, "Hz", 0.6f },
} };

inline constexpr const char* modeName = "Mode";
inline constexpr std::array<const char*, 3> modeChoices { "SMOOTH", "PUNCH", "DESTROY" };
inline constexpr int defaultMode = 1;

inline constexpr int parameterVersionHint = 1;
inline constexpr const char* stateType = "VEXA_STATE";

/** What a saved state may hold, counted as it will be saved. Ours is a root of
    eleven children with two attributes each; the limits leave room for what a
    host or a hand adds, and bound the work of loading and saving a block. */
inline constexpr int deepestState = 64; // levels, the root's among them
inline constexpr int mostStateElements = 1024;
inline constexpr int mostStateAttributes = 1024;

/** The eleven parameter values of one block, in host order and in the
    parameters' own units (percent, dB, Hz, the mode as its choice index). */
struct Settings
{
    float amount = 70.0f;
    float bitcrush = 0.0f;
    float output = 0.0f;
    float up = 100.0f;
    float down = 100.0f;
    float lowGain = 0.0f;
    float midGain = 0.0f;
    float highGain = 0.0f;
    float lowCrossover = 120.0f;
    float highCrossover = 6200.0f;
    float mode = 1.0f;
};

//==============================================================================
// Engine
//==============================================================================

/** Distinct taps of one crossover kernel. The filter is the symmetric 513-tap
    response h[j] = k[j] for j <= 256 and h[j] = k[512 - j] above: k[256] is the
    centre and k[i] the tap 256 - i samples away from it on both sides. */
inline constexpr int kernelTaps = 257;
using Kernel = std::array<float, kernelTaps>;

/** Designs one crossover: a 513-tap Blackman-windowed sinc low-pass at cutoff
    Hz, normalised to unit gain at DC. Stateless; the editor's crossover display
    calls it too, so that it draws the filters that are heard. */
Kernel lowpassKernel (float cutoff, double sampleRate);

/** One compression character: times in ms, knee in dB (below 0.001 a hard
    knee), ratios n:1, the ceiling of the upward gain in dB. */
struct Character
{
    float downAttack;
    float downRelease;
    float upAttack;
    float upRelease;
    float knee;
    float downRatio;
    float upRatio;
    float upMax;
};

/** The characters of the mode choices "SMOOTH", "PUNCH" and "DESTROY". */
inline constexpr std::array<Character, 3> characters { {
    { 20.0f, 200.0f, 30.0f, 250.0f, 12.0f, 2.5f, 2.0f, 12.0f },
    { 12.0f, 80.0f, 10.0f, 120.0f, 6.0f, 5.0f, 3.0f, 18.0f },
    { 1.0f, 30.0f, 2.0f, 40.0f, 0.0f, 16.0f, 8.0f, 30.0f },
} };

/** Per-band thresholds in dBFS (low, mid, high), the same in every character. */
inline constexpr std::array<float, 3> downThresholds { -18.0f, -21.0f, -24.0f };
inline constexpr std::array<float, 3> upThresholds { -36.0f, -39.0f, -42.0f };

/** The multiband engine: a linear-phase three-band split with gliding
    crossovers, upward and downward compression per band, band gains, amount,
    bitcrusher and output gain, with 256 samples of latency.

    A plain class that tests drive without a host. All of its memory is inside
    the object; set() and process() allocate nothing and take no locks. */
class Engine final
{
public:
    static constexpr int ringSize = 1024;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int latency = kernelTaps - 1;
    static constexpr double rampSeconds = 0.03;
    static constexpr double crossfadeSeconds = 0.025;
    static constexpr int characterUpdateInterval = 8;
    /** Largest input magnitude the engine takes in; larger finite samples
        are held to it. Beyond it the split's pair sums can overflow and
        leave NaN in the band detectors for good; within it the bands, the
        detectors, the gains and the output stay finite at every setting. */
    static constexpr float inputLimit = 1.0e30f;
    /** Samples split together, while the kernels stand still as well as
        while they crossfade; bounds the scratch memory. */
    static constexpr int runLength = 256;
    /** Floats in one vector of the widest split path: the most lanes a
        crossfading run is split into. */
    static constexpr int maxLanes = 8;

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** Starts a new run: silent rings, every control at its setting with no
        ramp, fresh kernels, no crossfade, stages at rest. */
    void prepare (double newSampleRate, const Settings& settings);

    /** New ramp targets; a changed crossover pair starts a kernel crossfade. */
    void set (const Settings& settings);

    /** Processes the block in place on its first one or two channels. */
    void process (juce::AudioBuffer<float>& buffer);

    //==============================================================================
    /** One channel-sample of the band split. */
    struct Bands
    {
        float delayed, low, mid, high;
    };

    /** Splits the delayed input of one channel's ring, whose newest sample sits
        at index newest, with the two kernels: single-precision accumulators
        over the pair sums in ascending tap order, every product rounded before
        its add, the centre tap last. The engine takes it for the samples of a
        crossfade that splitCrossfadeRun leaves over, the crossfade's last
        sample among them. */
    static Bands split (const float* ring, int newest, const Kernel& low, const Kernel& high) noexcept
    {
        auto accL = 0.0f;
        auto accH = 0.0f;

        for (int i = 0; i < latency; ++i)
        {
            const auto p = ring[(newest - i) & ringMask] + ring[(newest + 2 * latency + i) & ringMask];
            const auto productL = p * low[(size_t) i];
            const auto productH = p * high[(size_t) i];
            accL = accL + productL;
            accH = accH + productH;
        }

        const auto d = ring[(newest - latency) & ringMask];
        const auto centreL = d * low[latency];
        const auto centreH = d * high[latency];
        const auto lowPart = accL + centreL;
        const auto highPart = accH + centreH;
        return { d, lowPart, highPart - lowPart, d - highPart };
    }

    /** Code paths of the run split: portable, and one for processors with
        AVX2. All of them give the same bits. */
    enum class SplitPath
    {
        portable,
        avx2
    };

    /** True when this build and this processor can take the path. */
    static bool canRun (SplitPath path) noexcept;

    /** The fastest path that canRun. */
    static SplitPath fastestSplitPath() noexcept;

    /** The same split for a run of consecutive samples of one channel, as fast
        as the machine allows and bit for bit what split() gives for each of
        them. window holds the 512 inputs before the run, oldest first, and
        then the run's own: sample r of the run is window[512 + r]. For each
        sample r, lowPart[r] and highPart[r] receive the two filters' outputs
        (the Bands' low, and delayed - high). The three arrays must not
        overlap. */
    static void splitRun (const float* window, int length, const Kernel& low, const Kernel& high,
                          float* lowPart, float* highPart, SplitPath path = fastestSplitPath()) noexcept;

    /** Scratch of splitCrossfadeRun (about 49 KB): the kernels each lane
        starts from, the kernels as one channel's lanes step them, and that
        channel's window with the lanes side by side. */
    struct CrossfadeScratch
    {
        std::array<float, maxLanes * kernelTaps> lowStart, highStart, lowLanes, highLanes;
        std::array<float, maxLanes * 2 * latency + runLength> lanedWindow;
    };

    /** The split of a run while the kernels crossfade, bit for bit what
        split() gives for each sample with that sample's own kernels: those of
        sample r are low and high moved on r + 1 steps, each step one float
        add of lowStep and highStep per tap, as the crossfade moves them.
        windows holds each channel's window, laid out as for splitRun. Splits
        the samples from the start that fill whole blocks of the path (32
        samples with AVX2, 16 on the portable path, none where the compiler
        has no vector types), runLength of them at the most, since the
        scratch holds no more; returns how many, and leaves low and high at
        the kernels of the last of them; the rest of the run is the caller's. */
    static int splitCrossfadeRun (const float* const* windows, int numChannels, int length, Kernel& low, Kernel& high,
                                  const Kernel& lowStep, const Kernel& highStep, float* const* lowParts,
                                  float* const* highParts, CrossfadeScratch& scratch,
                                  SplitPath path = fastestSplitPath()) noexcept;

    /** The decibel-to-gain conversion of every control and band multiplier:
        10^(dB / 20) above -100 dB, else 0. */
    static float decibelsToGain (float decibels) noexcept;

    //==============================================================================
    // Band dynamics

    /** One-pole coefficient of a time constant in ms; 0 ms gives 0. */
    static float timeCoefficient (float milliseconds, double rate) noexcept;

    /** Blends the character from a mode value and refreshes its coefficients. */
    void updateCharacter (float mode, double rate) noexcept;

    /** Runs one band's detector and gain smoothing on its peak; returns the
        band's gain change in dB. */
    float bandGainChange (int band, float peak, float up, float down) noexcept;

    static float levelOf (float envelope) noexcept;
    static float kneeCurve (float difference, float knee) noexcept;
    static float upwardTarget (const Character& c, int band, float level) noexcept;
    static float downwardTarget (const Character& c, int band, float level) noexcept;

    //==============================================================================
    // Bitcrusher

    struct CrushControls
    {
        float steps, holdLength, inc, mix;
    };

    static CrushControls crushControls (float crush) noexcept;

    /** Moves the sample-and-hold phase on by inc; true when this sample captures. */
    bool advanceCrushPhase (float inc) noexcept;

    static float quantise (float sample, float steps) noexcept;

    //==============================================================================
    double sampleRate = 44100.0;
    bool prepared = false;
    int32_t writeIndex = 0;
    int32_t crossfadeRemaining = 0;
    uint32_t sampleCounter = 0;
    std::array<float, 2> designedCrossovers { Settings {}.lowCrossover, Settings {}.highCrossover };
    float crushPhase = 1.0f;
    std::array<float, 4> characterCoefficients {};
    float detectorAttack = 0.0f;
    float detectorRelease = 0.0f;
    Character character = characters[(size_t) defaultMode];
    Kernel lowKernel {};
    Kernel highKernel {};
    Kernel lowTarget {};
    Kernel highTarget {};
    Kernel lowStep {};
    Kernel highStep {};
    std::array<std::array<float, ringSize>, 2> history {};
    std::array<float, 2> held {};
    std::array<float, 3> detector {};
    std::array<float, 3> upGain {};
    std::array<float, 3> downGain {};
    Ramp amountRamp;
    Ramp bitcrushRamp;
    Ramp outputRamp;
    Ramp upRamp;
    Ramp downRamp;
    Ramp modeRamp;
    std::array<Ramp, 3> bandGainRamps;

    /** The code the run split takes; tests pin it to compare the paths. */
    SplitPath splitPath = fastestSplitPath();

private:
    void advanceCrossfade() noexcept;
    void loadRun (float* const* channels, int numChannels, int start, int length) noexcept;
    void bandsOfParts (int numChannels, int length) noexcept;
    void splitSteady (float* const* channels, int numChannels, int start, int length) noexcept;
    void splitCrossfading (float* const* channels, int numChannels, int start, int length) noexcept;
    void finishRun (float* const* channels, int numChannels, int start, int length) noexcept;

    // Scratch of one run, per channel: the inputs in time order with the 512
    // before them, and the run's bands (the low and high filters' outputs
    // until bandsOfParts turns them into bands).
    std::array<std::array<float, 2 * latency + runLength>, 2> window {};
    std::array<std::array<float, runLength>, 2> runDelayed {};
    std::array<std::array<float, runLength>, 2> runLow {};
    std::array<std::array<float, runLength>, 2> runMid {};
    std::array<std::array<float, runLength>, 2> runHigh {};
    CrossfadeScratch crossfadeScratch {};
};

} // namespace vexa

//==============================================================================
// Processor
//==============================================================================

class VexaProcessor final : public juce::AudioProcessor
{
public:
    /** Latency of the linear-phase band split, in samples, at every rate. */
    static constexpr int latencySamples = 256;
    /** Full length of the crossover filters, in samples. */
    static constexpr double tailSamples = 513.0;

    VexaProcessor();
    ~VexaProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    vexa::Settings settings() const;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<double> sampleRate;

private:
    std::atomic<float>* amountValue;
    std::atomic<float>* bitcrushValue;
    std::atomic<float>* outputValue;
    std::atomic<float>* upValue;
    std::atomic<float>* downValue;
    std::atomic<float>* lowGainValue;
    std::atomic<float>* midGainValue;
    std::atomic<float>* highGainValue;
    std::atomic<float>* lowCrossoverValue;
    std::atomic<float>* highCrossoverValue;
    std::atomic<float>* modeValue;

public:
    vexa::Engine engine;
    bool prepared = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexaProcessor)
};
