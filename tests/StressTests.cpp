#include "PluginProcessor.h"

#include <gtest/gtest.h>

#if VEXA_REALTIME_GUARD
 #include "RealtimeGuard.h"
#endif

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

// The processor driven the way plug-in validators and hosts drive it: every
// sample rate and block size, odd blocks, rate changes without a release,
// random automation, bypass toggled mid-stream and input that no sane host
// sends. Whatever comes in, what goes out must be finite and never denormal,
// and (outside the sanitised builds, whose allocators the guard would fight)
// no block may touch the heap or take a lock.

namespace
{

constexpr std::array<double, 5> stressRates { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr std::array<int, 8> stressBlockSizes { 1, 32, 64, 128, 256, 512, 1024, 4096 };
constexpr int automationSubBlock = 32;

bool isBadSample (float x)
{
    return ! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL;
}

/** Drives one processor like a host and checks every sample it puts out. */
class Host
{
public:
    explicit Host (int channelCount, juce::int64 seed = 0x5eed)
        : channels (channelCount), random (seed)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        layoutAccepted = processor.setBusesLayout (layout);

        // Room for the largest block doubled, plus a spare channel the
        // processor must clear.
        storage.setSize (channels + 1, 2 * stressBlockSizes.back());
    }

    void prepare (double newRate, int blockSize)
    {
        rate = newRate;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    /** Some of the parameters jump to random places, as automation does,
        each as a complete gesture through the host interface. */
    void randomiseParameters()
    {
        for (auto* parameter : processor.getParameters())
        {
            if (random.nextInt (3) != 0)
                continue;

            const auto pick = random.nextInt (10);
            const auto value = pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();
            ++parameterChanges;
        }
    }

    /** Noise at a level that changes now and then between -100 dB and +6 dB,
        so the band dynamics see silence, the upward range and hot signals. */
    void fillNoise (int numSamples)
    {
        if (random.nextInt (8) == 0)
            noiseGain = juce::Decibels::decibelsToGain (random.nextFloat() * 106.0f - 100.0f);

        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
        {
            auto* d = storage.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                d[i] = (random.nextFloat() * 2.0f - 1.0f) * noiseGain;
        }
    }

    void fill (int numSamples, const std::function<float (int channel, juce::int64 index)>& source)
    {
        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
        {
            auto* d = storage.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                d[i] = source (ch, position + i);
        }
    }

    /** Processes the first numSamples of the storage as one block of
        numChannels channels (the processor's own count plus the spare one
        unless told otherwise) and checks every output sample. Returns false
        on the first bad sample, after reporting it. */
    bool run (int numSamples, bool bypassed, int numChannels = -1)
    {
        if (numChannels < 0)
            numChannels = channels + 1;

        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, 0, numSamples);

       #if VEXA_REALTIME_GUARD
        vexa::test::RealtimeGuard guard;
       #endif

        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

       #if VEXA_REALTIME_GUARD
        const auto counts = guard.stop();
        if (! counts.clean())
        {
            ADD_FAILURE() << "a block of " << numSamples << (bypassed ? " (bypassed)" : "") << " at " << rate
                          << " Hz made " << counts.allocations << " allocations, " << counts.deallocations
                          << " deallocations and took " << counts.locks << " locks";
            return false;
        }
        ++guardedBlocks;
       #endif

        ++blocks;
        position += numSamples;

        if (! checksOutput)
            return true;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* d = block.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                ++samplesChecked;
                if (isBadSample (d[i]))
                {
                    ADD_FAILURE() << "bad output " << d[i] << " at " << rate << " Hz, block of " << numSamples
                                  << (bypassed ? " (bypassed)" : "") << ", channel " << ch << ", sample " << i
                                  << ", " << position << " samples into the run";
                    return false;
                }
            }
        }

        return true;
    }

    const float* output (int channel) const { return storage.getReadPointer (channel); }

    VexaProcessor processor;
    const int channels;
    bool layoutAccepted = false;
    juce::Random random;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer midi;
    double rate = 44100.0;
    float noiseGain = 0.25f;
    juce::int64 position = 0;
    juce::int64 blocks = 0;
    juce::int64 guardedBlocks = 0;
    juce::int64 samplesChecked = 0;
    juce::int64 parameterChanges = 0;
    // Off where a test judges the output itself.
    bool checksOutput = true;
};

/** One run of host blocks at the prepared rate: noise, automation before
    every block, bypass entered and left at random block boundaries, and the
    odd blocks a host may send: empty, without channels, and one twice the
    prepared size. */
bool runBlocks (Host& host, int blockSize, int totalSamples)
{
    bool bypassed = false;
    int done = 0;
    int blockIndex = 0;

    while (done < totalSamples)
    {
        host.randomiseParameters();

        if (host.random.nextInt (24) == 0)
            bypassed = ! bypassed;

        auto n = blockSize;
        if (blockIndex == 3)
            n = 2 * blockSize;

        host.fillNoise (n);
        if (! host.run (n, bypassed))
            return false;

        if (blockIndex == 1 || blockIndex == 5)
        {
            if (! host.run (0, bypassed))
                return false;
        }

        if (blockIndex == 2 && ! host.run (blockSize, bypassed, 0))
            return false;

        done += n;
        ++blockIndex;
    }

    return true;
}

/** Sample-accurate automation as validators do it: the host block is handed
    over in sub-blocks of 32 samples with parameter changes before each. */
bool runAutomation (Host& host, int totalSamples)
{
    bool bypassed = false;

    for (int done = 0; done < totalSamples; done += automationSubBlock)
    {
        host.randomiseParameters();

        if (host.random.nextInt (48) == 0)
            bypassed = ! bypassed;

        host.fillNoise (automationSubBlock);
        if (! host.run (automationSubBlock, bypassed))
            return false;
    }

    return true;
}

int samplesFor (double rate, int blockSize)
{
    // A tenth of a second, and never fewer than six blocks.
    return juce::jmax (juce::roundToInt (rate * 0.1), 6 * blockSize);
}

} // namespace

//==============================================================================
// Every rate and block size on one processor, stereo: each block size is
// prepared in turn without releasing, so every rate change is a prepare at a
// new rate on a running processor.
TEST (Stress, EveryRateAndBlockSizeStereo)
{
    Host host (2);
    ASSERT_TRUE (host.layoutAccepted);

    for (auto rate : stressRates)
    {
        for (auto blockSize : stressBlockSizes)
        {
            host.prepare (rate, blockSize);
            ASSERT_TRUE (runBlocks (host, blockSize, samplesFor (rate, blockSize)))
                << rate << " Hz, blocks of " << blockSize;
        }

        host.prepare (rate, automationSubBlock);
        ASSERT_TRUE (runAutomation (host, juce::roundToInt (rate * 0.1))) << rate << " Hz, automation";
    }

    // After a release the processor is silent, whatever comes in.
    host.processor.releaseResources();
    host.fillNoise (512);
    host.noiseGain = 1.0f;
    ASSERT_TRUE (host.run (512, false));
    for (int ch = 0; ch < host.channels + 1; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (host.output (ch)[i], 0.0f);

    std::cout << "[ stress   ] stereo: " << host.blocks << " blocks (" << host.guardedBlocks
              << " watched for heap and locks), " << host.samplesChecked << " samples checked, "
              << host.parameterChanges << " parameter changes" << std::endl;
}

// The same grid in mono at three rates: the engine's second ring and the
// processor's channel clearing take the other path.
TEST (Stress, MonoAcrossRatesAndBlockSizes)
{
    Host host (1, 0x0f00d);
    ASSERT_TRUE (host.layoutAccepted);

    for (auto rate : { 22050.0, 48000.0, 192000.0 })
    {
        for (auto blockSize : stressBlockSizes)
        {
            host.prepare (rate, blockSize);
            ASSERT_TRUE (runBlocks (host, blockSize, samplesFor (rate, blockSize) / 2))
                << rate << " Hz, blocks of " << blockSize;
        }

        host.prepare (rate, automationSubBlock);
        ASSERT_TRUE (runAutomation (host, juce::roundToInt (rate * 0.05))) << rate << " Hz, automation";
    }

    std::cout << "[ stress   ] mono: " << host.blocks << " blocks (" << host.guardedBlocks
              << " watched for heap and locks), " << host.samplesChecked << " samples checked, "
              << host.parameterChanges << " parameter changes" << std::endl;
}

// Prepare, release and prepare again at a different rate and block size,
// over and over, with blocks in between: no state may survive badly.
TEST (Stress, PrepareReleaseCycles)
{
    Host host (2, 0xc1c1e);
    ASSERT_TRUE (host.layoutAccepted);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        const auto rate = stressRates[(size_t) host.random.nextInt ((int) stressRates.size())];
        const auto blockSize = stressBlockSizes[(size_t) host.random.nextInt ((int) stressBlockSizes.size())];
        host.prepare (rate, blockSize);
        ASSERT_TRUE (runBlocks (host, blockSize, juce::jmin (4 * blockSize, 2048)));

        if (cycle % 3 != 2)
            host.processor.releaseResources();
    }
}

//==============================================================================
namespace
{

struct ExtremeInput
{
    const char* name;
    std::function<float (int channel, juce::int64 index)> sample;
};

float noiseAt (int channel, juce::int64 index)
{
    // Cheap repeatable noise in [-0.5, 0.5).
    auto x = (juce::uint32) (index * 2654435761u + (juce::uint32) channel * 40503u);
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (float) (x & 0xffff) / 65536.0f - 0.5f;
}

const std::vector<ExtremeInput>& extremeInputs()
{
    static const std::vector<ExtremeInput> inputs {
        { "NaN", [] (int, juce::int64) { return std::numeric_limits<float>::quiet_NaN(); } },
        { "+infinity", [] (int, juce::int64) { return std::numeric_limits<float>::infinity(); } },
        { "-infinity", [] (int, juce::int64) { return -std::numeric_limits<float>::infinity(); } },
        { "NaN and infinities among noise",
          [] (int ch, juce::int64 i)
          {
              switch (i % 7)
              {
                  case 0: return std::numeric_limits<float>::quiet_NaN();
                  case 3: return (ch == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
                  default: return noiseAt (ch, i);
              }
          } },
        { "smallest denormal", [] (int, juce::int64) { return std::numeric_limits<float>::denorm_min(); } },
        { "denormal noise", [] (int ch, juce::int64 i) { return noiseAt (ch, i) * 1.0e-38f; } },
        { "+1e30", [] (int, juce::int64) { return 1.0e30f; } },
        { "-1e30", [] (int, juce::int64) { return -1.0e30f; } },
        { "alternating 1e30", [] (int, juce::int64 i) { return (i & 1) != 0 ? 1.0e30f : -1.0e30f; } },
        { "1e30 noise", [] (int ch, juce::int64 i) { return noiseAt (ch, i) * 2.0e30f; } },
        { "DC +1", [] (int, juce::int64) { return 1.0f; } },
        { "DC -1", [] (int, juce::int64) { return -1.0f; } },
        { "DC 1e-3", [] (int, juce::int64) { return 1.0e-3f; } },
        { "full-scale square at Nyquist", [] (int, juce::int64 i) { return (i & 1) != 0 ? 1.0f : -1.0f; } },
    };
    return inputs;
}

struct Setting
{
    const char* name;
    std::vector<std::pair<const char*, float>> values; // parameter ID, value in its own units
};

const std::vector<Setting>& extremeSettings()
{
    static const std::vector<Setting> settings {
        { "defaults", {} },
        { "everything at maximum",
          { { vexa::ids::amount, 100.0f }, { vexa::ids::bitcrush, 100.0f }, { vexa::ids::output, 24.0f },
            { vexa::ids::up, 200.0f }, { vexa::ids::down, 200.0f }, { vexa::ids::lowGain, 12.0f },
            { vexa::ids::midGain, 12.0f }, { vexa::ids::highGain, 12.0f }, { vexa::ids::lowCrossover, 1000.0f },
            { vexa::ids::highCrossover, 12000.0f }, { vexa::ids::mode, 2.0f } } },
        { "everything at minimum",
          { { vexa::ids::amount, 0.0f }, { vexa::ids::bitcrush, 0.0f }, { vexa::ids::output, -24.0f },
            { vexa::ids::up, 0.0f }, { vexa::ids::down, 0.0f }, { vexa::ids::lowGain, -12.0f },
            { vexa::ids::midGain, -12.0f }, { vexa::ids::highGain, -12.0f }, { vexa::ids::lowCrossover, 40.0f },
            { vexa::ids::highCrossover, 1500.0f }, { vexa::ids::mode, 0.0f } } },
        { "upward only, light crush",
          { { vexa::ids::amount, 100.0f }, { vexa::ids::bitcrush, 3.0f }, { vexa::ids::up, 200.0f },
            { vexa::ids::down, 0.0f }, { vexa::ids::mode, 2.0f } } },
    };
    return settings;
}

void applySetting (VexaProcessor& p, const Setting& setting)
{
    for (const auto& [id, value] : setting.values)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

} // namespace

// Each extreme input, processed and bypassed, under settings that stretch the
// engine both ways. The output stays finite and normal; and once the input is
// silent again the output falls to exact silence, so nothing of the bad input
// stays behind in the engine's state.
TEST (Stress, ExtremeInputs)
{
    constexpr int blockSize = 256;
    constexpr int extremeSamples = 8192;
    constexpr int silenceSamples = 3072;

    for (const auto& setting : extremeSettings())
    {
        for (const auto& input : extremeInputs())
        {
            for (auto bypassed : { false, true })
            {
                SCOPED_TRACE (std::string (input.name) + ", " + setting.name + (bypassed ? ", bypassed" : ""));

                Host host (2);
                applySetting (host.processor, setting);
                host.prepare (44100.0, blockSize);

                for (int done = 0; done < extremeSamples; done += blockSize)
                {
                    host.fill (blockSize, input.sample);
                    ASSERT_TRUE (host.run (blockSize, bypassed, 2));
                }

                // 513 samples flush the filters; after that only the engine's
                // state could make anything of silence.
                for (int done = 0; done < silenceSamples; done += blockSize)
                {
                    host.fill (blockSize, [] (int, juce::int64) { return 0.0f; });
                    ASSERT_TRUE (host.run (blockSize, bypassed, 2));

                    if (done < 1024)
                        continue;

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            ASSERT_EQ (host.output (ch)[i], 0.0f) << "sample " << done + i << " of the silence";
                }

                // And ordinary signal afterwards still comes out finite.
                for (int done = 0; done < 4096; done += blockSize)
                {
                    host.fill (blockSize, noiseAt);
                    ASSERT_TRUE (host.run (blockSize, bypassed, 2));
                }
            }
        }
    }
}

// Huge finite input is not made safe by the rule for non-finite samples: it
// goes through the engine at full size and keeps its scale. At the default
// settings the compressors pull the bands right down, so what remains is
// about the dry part of the mix, 30 % of the input.
TEST (Stress, HugeFiniteInputKeepsItsScale)
{
    Host host (2);
    host.prepare (44100.0, 512);

    float largest = 0.0f;

    for (int done = 0; done < 44100; done += 512)
    {
        host.fill (512, [] (int ch, juce::int64 i) { return noiseAt (ch, i) * 2.0e30f; });
        ASSERT_TRUE (host.run (512, false, 2));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                largest = juce::jmax (largest, std::abs (host.output (ch)[i]));
    }

    std::cout << "[ stress   ] noise of peak 1e30 at the default settings: largest output " << largest << std::endl;
    EXPECT_GT (largest, 1.0e29f);
    EXPECT_LT (largest, 1.5e30f);
}

//==============================================================================
// Finite input far beyond any real signal: up to FLT_MAX, where the split's
// pair sums would overflow and the bitcrusher's scaled sample with them.

namespace
{

constexpr double burstRate = 48000.0;
constexpr int burstBlock = 512;

/** A signal with energy in all three bands at the default crossovers, each
    part slowly swelling so the compressors keep moving. */
float threeBands (int channel, juce::int64 index)
{
    const auto t = (double) index / burstRate;
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto swell = 0.6 + 0.4 * std::sin (twoPi * 0.7 * t);
    const auto x = 0.3 * swell * std::sin (twoPi * 70.0 * t + channel)
                   + 0.15 * std::sin (twoPi * 1000.0 * t)
                   + 0.1 * (1.0 - 0.5 * swell) * std::sin (twoPi * 9500.0 * t + 0.5 * channel)
                   + 0.02 * noiseAt (channel, index);
    return (float) x;
}

float randomSign (int channel, juce::int64 index)
{
    return noiseAt (channel, index + 12345) < 0.0f ? -1.0f : 1.0f;
}

struct Burst
{
    const char* name;
    int length;
    std::function<float (int channel, juce::int64 index)> sample;
};

const std::vector<Burst>& hugeBursts()
{
    static const std::vector<Burst> bursts {
        { "600 samples of +-FLT_MAX", 600, [] (int ch, juce::int64 i) { return randomSign (ch, i) * FLT_MAX; } },
        { "600 samples of +-1.8e38", 600, [] (int ch, juce::int64 i) { return randomSign (ch, i) * 1.8e38f; } },
        { "600 samples of +-1e36", 600, [] (int ch, juce::int64 i) { return randomSign (ch, i) * 1.0e36f; } },
        { "FLT_MAX in alternating signs", 600, [] (int, juce::int64 i) { return (i & 1) != 0 ? FLT_MAX : -FLT_MAX; } },
        { "a single sample of -FLT_MAX", 1, [] (int, juce::int64) { return -FLT_MAX; } },
    };
    return bursts;
}

/** Settings of the table, with whether the processor runs bypassed. */
struct BurstSetting
{
    Setting setting;
    bool bypassed = false;
};

const Setting loudest { "amount 100 %, every gain at maximum, DESTROY, up and down 200 %",
                        { { vexa::ids::amount, 100.0f }, { vexa::ids::output, 24.0f }, { vexa::ids::up, 200.0f },
                          { vexa::ids::down, 200.0f }, { vexa::ids::lowGain, 12.0f }, { vexa::ids::midGain, 12.0f },
                          { vexa::ids::highGain, 12.0f }, { vexa::ids::mode, 2.0f } } };

std::vector<std::pair<const char*, float>> withValue (std::vector<std::pair<const char*, float>> values, const char* id, float value)
{
    values.push_back ({ id, value });
    return values;
}

Setting withBitcrush (const char* name, float percent, Setting base = { "", {} })
{
    base.name = name;
    base.values.push_back ({ vexa::ids::bitcrush, percent });
    return base;
}

const std::vector<BurstSetting>& burstSettings()
{
    static const std::vector<BurstSetting> settings {
        { { "defaults", {} } },
        { { "amount 0 %", { { vexa::ids::amount, 0.0f } } } },
        { loudest },
        // The finest quantiser grid on the largest samples the engine makes:
        // without the downward compression the upward gain is slow to let go.
        { withBitcrush ("the loudest settings with down 0 % at the smallest bitcrush", 0.01f,
                        { "", withValue (loudest.values, vexa::ids::down, 0.0f) }) },
        { withBitcrush ("bitcrush 1 %", 1.0f) },
        { withBitcrush ("bitcrush 50 %", 50.0f) },
        { withBitcrush ("bitcrush 100 %", 100.0f) },
        { loudest, true },
    };
    return settings;
}

/** Feeds the processor signal, the burst (or silence where burst is null)
    from sample `at` on, and signal again up to `total` samples; each block's
    output goes to `observe` with its first sample index. */
bool feed (Host& host,
           const Burst* burst,
           int burstLength,
           juce::int64 at,
           juce::int64 total,
           bool bypassed,
           const std::function<void (juce::int64 first)>& observe = {})
{
    for (juce::int64 done = 0; done < total; done += burstBlock)
    {
        host.fill (burstBlock,
                   [&] (int ch, juce::int64 i)
                   {
                       if (i >= at && i < at + burstLength)
                           return burst != nullptr ? burst->sample (ch, i) : 0.0f;

                       return threeBands (ch, i);
                   });

        if (! host.run (burstBlock, bypassed, 2))
            return false;

        if (observe)
            observe (done);
    }

    return true;
}

} // namespace

// Every huge burst under every kind of setting, processed and bypassed: the
// output stays finite throughout, and the engine's own state (the band
// detectors and gains, the bitcrusher's held samples) with it.
TEST (Stress, HugeFiniteBurstsGiveFiniteOutput)
{
    for (const auto& [setting, bypassed] : burstSettings())
    {
        for (const auto& burst : hugeBursts())
        {
            SCOPED_TRACE (std::string (burst.name) + ", " + setting.name + (bypassed ? ", bypassed" : ""));

            Host host (2);
            applySetting (host.processor, setting);
            host.prepare (burstRate, burstBlock);

            // The burst starts inside a block and ends inside a later one.
            EXPECT_TRUE (feed (host, &burst, burst.length, 4000, 24000, bypassed));

            const auto& engine = host.processor.engine;

            for (auto* values : { &engine.detector, &engine.upGain, &engine.downGain })
                for (auto v : *values)
                    EXPECT_TRUE (std::isfinite (v)) << v;

            for (auto v : engine.held)
                EXPECT_TRUE (std::isfinite (v)) << v;
        }
    }
}

// Once a huge burst has passed, nothing of it remains: after ten seconds of
// signal the last second comes out as from a processor that saw silence in
// place of the burst.
TEST (Stress, NothingOfAHugeBurstRemains)
{
    struct Case
    {
        Setting setting;
        size_t burst;
    };

    const std::vector<Case> cases {
        { { "defaults", {} }, 0 },
        { withBitcrush ("bitcrush 1 %", 1.0f), 2 },
        { { "amount 0 %", { { vexa::ids::amount, 0.0f } } }, 1 },
    };

    constexpr juce::int64 at = 2000;
    const auto total = at + 600 + 10 * (juce::int64) burstRate;
    const auto lastSecond = total - (juce::int64) burstRate;

    for (const auto& c : cases)
    {
        const auto& setting = c.setting;
        const auto& burst = hugeBursts()[c.burst];
        SCOPED_TRACE (std::string (burst.name) + ", " + setting.name);

        // Plays the stream and keeps the output of the blocks in its last
        // second, channel after channel.
        auto play = [&] (Host& host, const Burst* source, std::vector<float>& output)
        {
            applySetting (host.processor, setting);
            host.prepare (burstRate, burstBlock);

            return feed (host, source, burst.length, at, total, false, [&] (juce::int64 first)
                         {
                             if (first >= lastSecond)
                                 for (int ch = 0; ch < 2; ++ch)
                                     output.insert (output.end(), host.output (ch), host.output (ch) + burstBlock);
                         });
        };

        Host hit (2), spared (2);
        std::vector<float> hitOutput, sparedOutput;

        // Whether the burst itself comes out finite is for the test above;
        // this one judges what it leaves behind.
        hit.checksOutput = false;
        ASSERT_TRUE (play (hit, &burst, hitOutput));
        ASSERT_TRUE (play (spared, nullptr, sparedOutput));

        ASSERT_EQ (hitOutput.size(), sparedOutput.size());
        ASSERT_FALSE (hitOutput.empty());

        auto largest = 0.0f;
        size_t apart = 0;

        for (size_t n = 0; n < hitOutput.size(); ++n)
        {
            const auto difference = std::abs (hitOutput[n] - sparedOutput[n]);

            // NaN counts as apart.
            if (! (difference <= 1.0e-5f))
                ++apart;

            largest = juce::jmax (largest, difference);
        }

        EXPECT_EQ (apart, 0u) << "of " << hitOutput.size() << " samples in the last second, largest difference "
                              << largest;

        // At amount 0 the compressors do not reach the output: their state
        // must have come back all the same.
        for (size_t b = 0; b < 3; ++b)
        {
            const auto& e = hit.processor.engine;
            const auto& f = spared.processor.engine;
            EXPECT_NEAR (e.detector[b], f.detector[b], 1.0e-6f * f.detector[b]) << "band " << b;
            EXPECT_NEAR (e.upGain[b], f.upGain[b], 1.0e-4f) << "band " << b;
            EXPECT_NEAR (e.downGain[b], f.downGain[b], 1.0e-4f) << "band " << b;
        }

        std::cout << "[ stress   ] " << burst.name << ", " << setting.name
                  << ": largest difference in the last second " << largest << std::endl;
    }
}

// The finite input the engine takes in unchanged, and what it makes of the
// rest: the ring holds exactly what the split reads.
TEST (Stress, InputEntersTheRingUpToItsLimit)
{
    // Everything up to 1e30 in magnitude is taken in as it is.
    const auto limit = 1.0e30f;
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        float in, entered;
    };

    const std::vector<Case> cases {
        { limit, limit },
        { -limit, -limit },
        { std::nextafter (limit, 0.0f), std::nextafter (limit, 0.0f) },
        { -std::nextafter (limit, 0.0f), -std::nextafter (limit, 0.0f) },
        { 0.5f, 0.5f },
        { -0.0f, -0.0f },
        { std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min() },
        { std::nextafter (limit, inf), limit },
        { -std::nextafter (limit, inf), -limit },
        { 1.0e36f, limit },
        { FLT_MAX, limit },
        { -FLT_MAX, -limit },
        { inf, 0.0f },
        { -inf, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    // Both ways into the ring: the steady split and the crossfade.
    for (auto crossfading : { false, true })
    {
        vexa::Engine engine;
        vexa::Settings settings;
        engine.prepare (48000.0, settings);

        if (crossfading)
        {
            settings.lowCrossover = 300.0f;
            engine.set (settings);
            ASSERT_GT (engine.crossfadeRemaining, 100);
        }

        // Long enough for the split's blocks of samples as well as single ones.
        juce::AudioBuffer<float> block (2, 100);

        for (int n = 0; n < block.getNumSamples(); ++n)
        {
            block.setSample (0, n, cases[(size_t) n % cases.size()].in);
            block.setSample (1, n, -cases[(size_t) n % cases.size()].in);
        }

        engine.process (block);

        for (size_t n = 0; n < (size_t) block.getNumSamples(); ++n)
        {
            const auto& c = cases[n % cases.size()];
            const auto left = engine.history[0][n];
            const auto right = engine.history[1][n];
            EXPECT_EQ (std::memcmp (&left, &c.entered, sizeof (float)), 0)
                << c.in << " entered as " << left << (crossfading ? ", crossfading" : "");
            const auto negated = -c.entered;
            EXPECT_TRUE (std::memcmp (&right, &negated, sizeof (float)) == 0
                         || (juce::exactlyEqual (right, 0.0f) && juce::exactlyEqual (negated, 0.0f)))
                << -c.in << " entered as " << right << (crossfading ? ", crossfading" : "");
        }
    }
}

// Where the bitcrusher's scaled sample would overflow, the sample stands for
// itself: at that size the grid is far finer than the float's own spacing.
TEST (Stress, QuantiserHoldsSamplesBeyondItsGrid)
{
    for (auto crush : { 0.0001f, 0.01f, 0.25f, 0.5f, 1.0f })
    {
        const auto steps = vexa::Engine::crushControls (crush).steps;

        for (auto magnitude : { 1.0e33f, 1.0e34f, 3.0e34f, 1.0e36f, 1.0e38f, FLT_MAX })
        {
            for (auto sample : { magnitude, -magnitude })
            {
                const auto q = vexa::Engine::quantise (sample, steps);
                EXPECT_TRUE (std::isfinite (q)) << sample << " on " << steps << " steps gave " << q;
                EXPECT_NEAR (q, sample, std::abs (sample) * 1.0e-6f) << sample << " on " << steps << " steps";

                if (! std::isfinite (sample * steps))
                {
                    EXPECT_EQ (q, sample) << sample << " on " << steps << " steps";
                }
            }
        }
    }
}
