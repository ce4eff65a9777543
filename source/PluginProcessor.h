#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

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

/** The multiband engine: a plain class that tests drive without a host. */
class Engine
{
public:
    void prepare (double newSampleRate, const Settings& settings);
    void set (const Settings& settings);
    void process (juce::AudioBuffer<float>& buffer);

    double sampleRate = 44100.0;
    bool prepared = false;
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
