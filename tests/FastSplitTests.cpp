/*
 * Checks that the engine's block-based band split and its whole processing chain give the same
 * bits as the reference engine, on every split path this machine can run. Two tests feed fixed
 * windows and kernels straight into splitRun and splitCrossfadeRun. They check each sample against
 * the reference's single-sample split, which reads a ring holding the same window. Parameterised
 * scenarios stream whole signals through both engines block by block, with settings events between
 * blocks. They then compare every output sample and the state left behind. Both engines are always
 * used in the same order: prepare once, then set before each process.
 */
#include "EngineHarness.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using vexa::Engine;
using vexa::Kernel;
using vexa::Settings;
using namespace vexa::harness;

namespace
{

// Tries portable first, then avx2, and keeps only those Engine::canRun accepts, so loops over this
// list skip avx2 on processors that lack it.
std::vector<Engine::SplitPath> runnablePaths()
{
    std::vector<Engine::SplitPath> paths;

    for (auto path : { Engine::SplitPath::portable, Engine::SplitPath::avx2 })
        if (Engine::canRun (path))
            paths.push_back (path);

    return paths;
}

// Any path other than avx2 prints as portable; it is only used in failure messages.
const char* nameOf (Engine::SplitPath path)
{
    return path == Engine::SplitPath::avx2 ? "avx2" : "portable";
}

// Compares bit patterns rather than using ==, so a NaN matches an identical NaN and +0 differs
// from -0; every check demands identical bits, not close values.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** Something like a mix: a kick with a falling pitch, a bass, chords, hi-hat
    bursts; a passage 60 dB down for the upward compression, a silent gap and
    a passage driven past full scale. The right channel is panned and delayed
    against the left. */
juce::AudioBuffer<float> music (int channels, int samples, double rate)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // The fixed seed makes the hi-hat noise the same on every run; the generator is shared across
    // channels, so the right channel draws different noise from the left.
    juce::Random random (2024);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int ch = 0; ch < channels; ++ch)
    {
        // The right channel gets the bass at 0.7 and the hats at 1.3, and runs 37 samples ahead in
        // time.
        const auto pan = ch == 0 ? 1.0 : 0.7;
        const auto offset = ch == 0 ? 0 : 37;
        auto kickPhase = 0.0;

        for (int n = 0; n < samples; ++n)
        {
            const auto t = (double) (n + offset) / rate;
            // Position inside a quarter-second beat, restarting at 0 every 0.25 s.
            const auto beat = std::fmod (t, 0.25);

            // The kick's frequency falls from 45 + 80 = 125 Hz at the beat toward 45 Hz;
            // accumulating the phase keeps the sine continuous while the frequency sweeps.
            kickPhase += twoPi * (45.0 + 80.0 * std::exp (-beat * 40.0)) / rate;
            const auto kick = 0.9 * std::exp (-beat * 12.0) * std::sin (kickPhase);

            auto bass = 0.0;

            // Six harmonics of 55 Hz with amplitude 0.3 / h, from 0.3 for h = 1 down to 0.05 for h
            // = 6.
            for (int h = 1; h <= 6; ++h)
                bass += 0.3 / h * std::sin (twoPi * 55.0 * h * t);

            // Three sines at 0.12 each, with a 3 Hz tremolo that swings the gain between 0.2 and
            // 1.0.
            const auto chord = 0.12 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t))
                               * (0.6 + 0.4 * std::sin (twoPi * 3.0 * t));
            // A noise burst every 1/16 s that dies away quickly after each restart.
            const auto hat = 0.25 * std::exp (-std::fmod (t, 0.0625) * 200.0) * (2.0 * random.nextDouble() - 1.0);

            auto x = (kick + bass * pan + chord + hat * (2.0 - pan));

            // Sections by fraction of the length. At 12000 samples, 4201 to 5999 are quiet, 6601
            // to 7199 are zero, and everything past 9600 is tripled.
            const auto part = (double) n / samples;

            if (part > 0.35 && part < 0.5)
                x *= 0.001;
            else if (part > 0.55 && part < 0.6)
                x = 0.0;
            else if (part > 0.8)
                x *= 3.0;

            buffer.setSample (ch, n, (float) x);
        }
    }

    return buffer;
}

/** Settings changes at given samples; each lands with the first block that
    reaches its sample. */
struct Event
{
    // Applied before the first block whose end passes this sample. With blocks of 513, an event at
    // 2000 lands before the block that starts at 1539.
    int sample;
    // Edits the running settings in place, so events add up on top of earlier ones.
    std::function<void (Settings&)> change;
};

struct Scenario
{
    const char* name;
    double rate;
    Settings start;
    std::function<juce::AudioBuffer<float> (int channels, int samples, double rate)> signal;
    std::vector<Event> events;
    // From this sample on, both crossovers move on every block, so that a
    // crossfade runs all the time.
    int crossoversMoveFrom = std::numeric_limits<int>::max();
    // When true, compare holds a juce::ScopedNoDenormals for the whole comparison.
    bool noDenormals = false;
};

// Lets gtest print a scenario by its name in failure messages instead of as raw bytes.
void PrintTo (const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// Every scenario stream, and so every comparison, is this many samples long.
constexpr int streamLength = 12000;

// Default settings with only mode and bitcrush changed.
Settings withMode (float mode, float bitcrush)
{
    Settings s;
    s.mode = mode;
    s.bitcrush = bitcrush;
    return s;
}

// Adapts music to the signal signature the scenarios take.
juce::AudioBuffer<float> musicSignal (int channels, int samples, double rate)
{
    return music (channels, samples, rate);
}

// The rate is unused; the harness's noise gets a fixed seed and level.
juce::AudioBuffer<float> noiseSignal (int channels, int samples, double)
{
    return noise (channels, samples, 77, 0.8f);
}

juce::AudioBuffer<float> brokenSignal (int channels, int samples, double rate)
{
    auto buffer = music (channels, samples, rate);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // The four values cycle in this order; -nan is a NaN with its sign bit flipped.
    const std::vector<float> bad { nan, inf, -inf, -nan };

    // On the first and last sample, on run and block edges and in bursts.
    int i = 0;

    // Positions include the first and last sample. Where (n + ch) % 3 == 2 a channel is left
    // intact, so some positions are bad on one channel only. Example: n = 0 gives channel 0 nan
    // and channel 1 inf. At n = 1, channel 0 gets -inf and channel 1 is skipped.
    for (auto n : { 0, 1, 6, 7, 63, 64, 255, 256, 511, 512, 513, 700, 701, 702, 703, 4095, 4096, 5000, samples - 1 })
        for (int ch = 0; ch < channels; ++ch)
            if ((n + ch) % 3 != 2)
                buffer.setSample (ch, n, bad[(size_t) (i++ % 4)]);

    // A 300-sample run of non-finite values on channel 0 only, cycling through the four by n % 4.
    for (int n = 8000; n < 8300; ++n)
        buffer.setSample (0, n, bad[(size_t) (n % 4)]);

    return buffer;
}

juce::AudioBuffer<float> hugeSignal (int channels, int samples, double rate)
{
    // The mix scaled up to just below the engine's input limit, with samples
    // on the limit, one float inside it and beyond it.
    auto buffer = music (channels, samples, rate);
    buffer.applyGain (3.0e29f);
    const auto limit = Engine::inputLimit;
    const auto inf = std::numeric_limits<float>::infinity();
    // The limit itself, one float inside it, one float beyond it, a value far beyond it and the
    // most negative float. They are cycled over the positions below channel by channel.
    const std::vector<float> edges { limit, -limit, std::nextafter (limit, 0.0f), -std::nextafter (limit, 0.0f),
                                     std::nextafter (limit, inf), 1.0e31f, -std::numeric_limits<float>::max() };
    int i = 0;

    for (auto n : { 0, 5, 63, 64, 300, 301, 1000, 2047, 2048, 3333, 4500, 7001, 9999, samples - 1 })
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, n, edges[(size_t) (i++ % (int) edges.size())]);

    // 40 samples on channel 0 that jump between +limit and -limit on every sample.
    for (int n = 6000; n < 6040; ++n)
        buffer.setSample (0, n, (n & 1) != 0 ? limit : -limit);

    return buffer;
}

juce::AudioBuffer<float> tinySignal (int channels, int samples, double)
{
    // Around the smallest normal float: the filters produce denormals.
    return noise (channels, samples, 91, 3.0e-38f);
}

// Each entry fills Scenario in order: name, rate, start settings, signal, events, then, where
// given, the block sample from which crossovers move and the denormal flag.
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;

    // No events and fixed crossovers, so compare expects no crossfade here.
    list.push_back ({ "SteadyMusic", 44100.0, Settings {}, musicSignal, {} });
    list.push_back ({ "SteadyNoise48k", 48000.0, Settings {}, noiseSignal, {} });

    // The events change many controls but never a crossover, and the reset at 9000 returns to the
    // same crossovers, so this stream must also pass without a crossfade.
    list.push_back ({ "EveryControlRamping",
                      44100.0,
                      Settings {},
                      musicSignal,
                      { { 2000, [] (Settings& s)
                          {
                              s.amount = 100.0f;
                              s.bitcrush = 20.0f;
                              s.output = -6.0f;
                              s.up = 150.0f;
                              s.down = 50.0f;
                              s.lowGain = 6.0f;
                              s.midGain = -3.0f;
                              s.highGain = 9.0f;
                              s.mode = 0.0f;
                          } },
                        { 2600, [] (Settings& s)
                          {
                              s.amount = 40.0f;
                              s.output = 3.0f;
                              s.mode = 2.0f;
                              s.bitcrush = 70.0f;
                              s.lowGain = -12.0f;
                          } },
                        { 9000, [] (Settings& s) { s = Settings {}; } } } });

    // The trailing 10000 makes the crossovers move on every block from there to the end.
    list.push_back ({ "CrossoversMoving",
                      44100.0,
                      Settings {},
                      musicSignal,
                      { { 1500, [] (Settings& s) { s.lowCrossover = 300.0f; s.highCrossover = 4000.0f; } },
                        // Half-way through the first crossfade.
                        { 2000, [] (Settings& s) { s.lowCrossover = 80.0f; s.highCrossover = 9000.0f; } },
                        { 6000, [] (Settings& s) { s.lowCrossover = 80.1f; } },
                        { 6300, [] (Settings& s) { s.amount = 100.0f; s.highGain = -12.0f; } },
                        { 8000, [] (Settings& s) { s.highCrossover = 12000.0f; s.mode = 2.0f; } } },
                      10000 });

    // The trailing 7000 starts per-block crossover movement.
    list.push_back ({ "CrossoversMoving48k",
                      48000.0,
                      Settings {},
                      noiseSignal,
                      { { 700, [] (Settings& s) { s.lowCrossover = 1000.0f; s.highCrossover = 1500.0f; } },
                        { 1300, [] (Settings& s) { s.lowCrossover = 40.0f; } } },
                      7000 });

    // One scenario per mode, all starting with bitcrush at 35 and later pushing it to 75 and then
    // 100.
    for (auto [mode, name] : { std::pair { 0.0f, "SmoothCrushed" }, std::pair { 1.0f, "PunchCrushed" }, std::pair { 2.0f, "DestroyCrushed" } })
        list.push_back ({ name,
                          44100.0,
                          withMode (mode, 35.0f),
                          musicSignal,
                          { { 5000, [] (Settings& s) { s.bitcrush = 75.0f; s.amount = 100.0f; s.up = 200.0f; } },
                            { 9000, [] (Settings& s) { s.bitcrush = 100.0f; s.lowCrossover = 500.0f; } } } });

    list.push_back ({ "NonFiniteInput",
                      44100.0,
                      withMode (2.0f, 10.0f),
                      brokenSignal,
                      { { 3000, [] (Settings& s) { s.lowCrossover = 200.0f; } } } });

    // The events push the gains and output up on input near the limit. The trailing 8000 adds
    // moving crossovers.
    list.push_back ({ "NearTheInputLimit",
                      48000.0,
                      withMode (2.0f, 1.0f),
                      hugeSignal,
                      { { 2500, [] (Settings& s) { s.amount = 100.0f; s.up = 200.0f; s.lowGain = 12.0f; s.highGain = 12.0f; s.output = 24.0f; } },
                        { 5000, [] (Settings& s) { s.lowCrossover = 400.0f; s.bitcrush = 0.01f; } } },
                      8000 });

    list.push_back ({ "Denormals", 44100.0, Settings {}, tinySignal, {} });
    // Same input as Denormals, but compared with denormals flushed to zero; the flag is passed
    // after the default for crossoversMoveFrom.
    list.push_back ({ "DenormalsFlushed", 44100.0, Settings {}, tinySignal, {}, std::numeric_limits<int>::max(), true });

    return list;
}

/** Runs the same stream through the engine and the reference, block by block
    with a set() before each block as the processor does, and checks that
    every output sample and the state left behind agree bit for bit. */
void compare (const Scenario& scenario, int channels, int blockSize, Engine::SplitPath path)
{
    SCOPED_TRACE (testing::Message() << scenario.name << ", " << channels << " channel(s), blocks of " << blockSize
                                     << ", " << nameOf (path));

    // Held in a pointer so the denormal scope, when wanted, lasts through prepare and every
    // process call of both engines.
    std::unique_ptr<juce::ScopedNoDenormals> flush;

    if (scenario.noDenormals)
        flush = std::make_unique<juce::ScopedNoDenormals>();

    auto engine = std::make_unique<Engine>();
    auto reference = std::make_unique<vexa::reference::Engine>();
    // The path is chosen before prepare, so the whole stream runs on it.
    engine->splitPath = path;

    auto settings = scenario.start;
    engine->prepare (scenario.rate, settings);
    reference->prepare (scenario.rate, settings);

    const auto input = scenario.signal (channels, streamLength, scenario.rate);
    // Both engines process copies of the same input in place.
    auto output = input;
    auto expected = input;
    size_t nextEvent = 0;
    auto sawCrossfade = false;
    auto crossoversMoved = false;

    for (int start = 0; start < streamLength; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, streamLength - start);

        // Applies every event whose sample falls before the end of this block, in list order.
        while (nextEvent < scenario.events.size() && scenario.events[nextEvent].sample < start + length)
            scenario.events[nextEvent++].change (settings);

        if (start >= scenario.crossoversMoveFrom)
        {
            // Steps both crossovers with the block index. The low one cycles 100 to 590 Hz over 50
            // blocks and the high one 7000 down to 5275 Hz over 70. Block 3 gives 130 and 6925 Hz.
            settings.lowCrossover = 100.0f + (float) ((start / blockSize) % 50) * 10.0f;
            settings.highCrossover = 7000.0f - (float) ((start / blockSize) % 70) * 25.0f;
        }

        // Compares with the start values, so a crossover moved back to where it began still counts
        // as moved.
        crossoversMoved = crossoversMoved || ! juce::exactlyEqual (settings.lowCrossover, scenario.start.lowCrossover)
                          || ! juce::exactlyEqual (settings.highCrossover, scenario.start.highCrossover);
        engine->set (settings);
        reference->set (settings);
        // Read after set, so a crossfade that this set starts is seen even if the block finishes
        // it.
        sawCrossfade = sawCrossfade || engine->crossfadeRemaining > 0;

        // These buffers refer to the stream's own channel memory from start on, without copying,
        // so processing writes straight into output and expected.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), channels, start, length);
        juce::AudioBuffer<float> expectedBlock (expected.getArrayOfWritePointers(), channels, start, length);
        engine->process (block);
        reference->process (expectedBlock);
    }

    // The stream really passed through crossfades where its crossovers moved.
    EXPECT_EQ (sawCrossfade, crossoversMoved);

    // ASSERT stops at the first differing sample, so the message names where the streams first
    // diverge.
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < streamLength; ++n)
            ASSERT_TRUE (sameBits (output.getSample (ch, n), expected.getSample (ch, n)))
                << "channel " << ch << ", sample " << n << ": " << output.getSample (ch, n) << " instead of "
                << expected.getSample (ch, n);

    // The output matching is not enough: the rings, clock, kernels, detectors, gains, crush state
    // and ramps must also end identical, or later blocks could diverge.
    const auto& r = reference->state;
    EXPECT_EQ (engine->writeIndex, r.writeIndex);
    EXPECT_EQ (engine->sampleCounter, r.sampleCounter);
    EXPECT_EQ (engine->crossfadeRemaining, r.crossfadeRemaining);
    EXPECT_EQ (engine->lowKernel, r.lowKernel);
    EXPECT_EQ (engine->highKernel, r.highKernel);
    EXPECT_EQ (engine->history, r.history);
    EXPECT_EQ (engine->detector, r.detector);
    EXPECT_EQ (engine->upGain, r.upGain);
    EXPECT_EQ (engine->downGain, r.downGain);
    EXPECT_EQ (engine->held, r.held);
    EXPECT_EQ (engine->crushPhase, r.crushPhase);
    EXPECT_EQ (engine->characterCoefficients, r.characterCoefficients);
    EXPECT_EQ (engine->amountRamp.getCurrentValue(), r.amountRamp.getCurrentValue());
    EXPECT_EQ (engine->modeRamp.getCurrentValue(), r.modeRamp.getCurrentValue());
}

// Parameterised by Scenario; the instantiation below supplies one test per entry of scenarios().
class FastSplitScenario : public testing::TestWithParam<Scenario>
{
};

} // namespace

//==============================================================================
TEST (FastSplit, RunSplitMatchesTheSingleSampleSplitAtEveryLength)
{
    juce::Random random (4321);
    // Kernels from real crossovers, one pair at two different rates.
    std::vector<std::pair<Kernel, Kernel>> kernelPairs {
        { vexa::lowpassKernel (120.0f, 44100.0), vexa::lowpassKernel (6200.0f, 44100.0) },
        { vexa::lowpassKernel (40.0f, 48000.0), vexa::lowpassKernel (12000.0f, 22050.0) },
    };

    Kernel wildL {}, wildH {};

    for (size_t i = 0; i < wildL.size(); ++i)
    {
        wildL[i] = (random.nextFloat() - 0.5f) * 4.0f;
        // Low taps up to ±2 and high taps below 1e-30, so products land near or below the smallest
        // normal float.
        wildH[i] = (random.nextFloat() - 0.5f) * 1.0e-30f;
    }

    kernelPairs.push_back ({ wildL, wildH });

    // Holds the history each output reaches back over, plus one full run.
    std::array<float, 2 * Engine::latency + Engine::runLength> window {};

    for (size_t j = 0; j < window.size(); ++j)
    {
        // Every fifth sample is scaled by 1e6 and every seventh one that is not a fifth by 1e-6.
        // Mixing magnitudes this way exposes any change in summation order. For example, j = 35
        // gets 1e6.
        const auto scale = j % 5 == 0 ? 1.0e6f : (j % 7 == 0 ? 1.0e-6f : 1.0f);
        window[j] = (2.0f * random.nextFloat() - 1.0f) * scale;
    }

    // The ring the single-sample split reads: the window from slot 0 on, so
    // sample r of the run is the ring's newest at slot 512 + r.
    std::array<float, Engine::ringSize> ring {};
    std::copy (window.begin(), window.end(), ring.begin());

    for (auto path : runnablePaths())
    {
        for (const auto& [low, high] : kernelPairs)
        {
            for (int length = 1; length <= Engine::runLength; ++length)
            {
                std::array<float, Engine::runLength> lowPart {}, highPart {};
                // Splits the first length samples of the run into a low part and a high part on
                // the chosen path.
                Engine::splitRun (window.data(), length, low, high, lowPart.data(), highPart.data(), path);

                for (int r = 0; r < length; ++r)
                {
                    // The reference's split for run sample r, reading the ring with r's sample as
                    // its newest.
                    const auto bands = vexa::reference::split (ring.data(), 2 * Engine::latency + r, low, high);
                    // The low part must equal the reference low band. The reference's delayed
                    // sample minus the high part must equal its high band, and the high part minus
                    // the low part its mid band, each to the bit.
                    ASSERT_TRUE (sameBits (lowPart[(size_t) r], bands.low)) << nameOf (path) << ", length " << length << ", sample " << r;
                    ASSERT_TRUE (sameBits (bands.delayed - highPart[(size_t) r], bands.high)) << nameOf (path) << ", length " << length << ", sample " << r;
                    ASSERT_TRUE (sameBits (highPart[(size_t) r] - lowPart[(size_t) r], bands.mid)) << nameOf (path) << ", length " << length << ", sample " << r;
                }
            }
        }
    }
}

TEST (FastSplit, CrossfadeRunMatchesTheSingleSampleSplitAtEveryLength)
{
    juce::Random random (8765);

    // Start kernels and the per-sample increments added to each tap during a crossfade.
    struct Fade
    {
        Kernel low, high, lowStep, highStep;
    };

    // A crossfade as set() starts one, and one of wild taps and steps.
    std::vector<Fade> fades (2);
    fades[0].low = vexa::lowpassKernel (120.0f, 48000.0);
    fades[0].high = vexa::lowpassKernel (6200.0f, 48000.0);
    const auto lowTarget = vexa::lowpassKernel (900.0f, 48000.0);
    const auto highTarget = vexa::lowpassKernel (1500.0f, 48000.0);

    for (size_t i = 0; i < fades[0].low.size(); ++i)
    {
        // Steps that carry the kernels to the targets over 1200 samples.
        fades[0].lowStep[i] = (lowTarget[i] - fades[0].low[i]) / 1200.0f;
        fades[0].highStep[i] = (highTarget[i] - fades[0].high[i]) / 1200.0f;
        fades[1].low[i] = (random.nextFloat() - 0.5f) * 4.0f;
        fades[1].high[i] = (random.nextFloat() - 0.5f) * 1.0e-3f;
        // Steps mix 1e-7 with 0.3 across taps, and every fifth high step is exactly zero.
        fades[1].lowStep[i] = (random.nextFloat() - 0.5f) * (i % 3 == 0 ? 1.0e-7f : 0.3f);
        fades[1].highStep[i] = i % 5 == 0 ? 0.0f : (random.nextFloat() - 0.5f) * 1.0e-5f;
    }

    constexpr auto reach = 2 * Engine::latency;
    std::array<std::array<float, reach + Engine::runLength>, 2> windows {};
    std::array<std::array<float, Engine::ringSize>, 2> rings {};

    for (size_t ch = 0; ch < 2; ++ch)
    {
        for (size_t j = 0; j < windows[ch].size(); ++j)
        {
            const auto scale = j % 5 == 0 ? 1.0e6f : (j % 7 == 0 ? 1.0e-6f : 1.0f);
            windows[ch][j] = (2.0f * random.nextFloat() - 1.0f) * scale;
        }

        // Sample r of the run is the ring's newest at slot 512 + r.
        std::copy (windows[ch].begin(), windows[ch].end(), rings[ch].begin());
    }

    const std::array<const float*, 2> lines { windows[0].data(), windows[1].data() };
    // On the heap, as the scratch is a large structure.
    auto scratch = std::make_unique<Engine::CrossfadeScratch>();

    for (auto path : runnablePaths())
    {
        for (const auto& fade : fades)
        {
            for (int length = 1; length <= Engine::runLength; ++length)
            {
                // Stereo at every length; mono and no channels at some.
                for (auto channels : { 2, 1, 0 })
                {
                    // Mono and no channels run only at lengths that are multiples of 37.
                    if (channels < 2 && length % 37 != 0)
                        continue;

                    SCOPED_TRACE (testing::Message() << nameOf (path) << ", length " << length << ", " << channels << " channel(s)");

                    std::array<std::array<float, Engine::runLength>, 2> lowParts {}, highParts {};
                    const std::array<float*, 2> lows { lowParts[0].data(), lowParts[1].data() };
                    const std::array<float*, 2> highs { highParts[0].data(), highParts[1].data() };
                    // Copies, because splitCrossfadeRun advances the kernels it is given in place.
                    auto low = fade.low;
                    auto high = fade.high;

                    const auto done = Engine::splitCrossfadeRun (lines.data(), channels, length, low, high, fade.lowStep,
                                                                 fade.highStep, lows.data(), highs.data(), *scratch, path);

                    // Whole blocks of 16 or 32 samples; the rest is for the
                    // single-sample split.
                    ASSERT_EQ (done % 16, 0);
                    ASSERT_LE (done, length);
                    // The part left over must be shorter than 32 samples.
                    ASSERT_LT (length - done, 32);

                    // The kernels each sample sees, stepped on one add at a time.
                    auto kernelL = fade.low;
                    auto kernelH = fade.high;

                    for (int r = 0; r < done; ++r)
                    {
                        for (size_t i = 0; i < kernelL.size(); ++i)
                        {
                            // Written as a separate add rather than +=, to match the single-add
                            // stepping the comment above describes.
                            kernelL[i] = kernelL[i] + fade.lowStep[i];
                            kernelH[i] = kernelH[i] + fade.highStep[i];
                        }

                        // With no channels, nothing is compared here, but the kernels must still
                        // have advanced by done steps.
                        for (size_t ch = 0; ch < (size_t) channels; ++ch)
                        {
                            const auto bands = vexa::reference::split (rings[ch].data(), reach + r, kernelL, kernelH);
                            const auto lowPart = lowParts[ch][(size_t) r];
                            const auto highPart = highParts[ch][(size_t) r];
                            ASSERT_TRUE (sameBits (lowPart, bands.low)) << "channel " << ch << ", sample " << r;
                            ASSERT_TRUE (sameBits (bands.delayed - highPart, bands.high)) << "channel " << ch << ", sample " << r;
                            ASSERT_TRUE (sameBits (highPart - lowPart, bands.mid)) << "channel " << ch << ", sample " << r;
                        }
                    }

                    // The split must hand back kernels stepped exactly done times.
                    ASSERT_EQ (low, kernelL);
                    ASSERT_EQ (high, kernelH);
                }
            }
        }
    }
}

// Asked for more than a run, the crossfading split takes no more than its
// scratch holds and leaves the rest, and what lies beyond the scratch, alone.
TEST (FastSplit, CrossfadeRunSplitsNoMoreThanItsScratchHolds)
{
    constexpr auto reach = 2 * Engine::latency;
    constexpr auto longest = 2 * Engine::runLength;
    // A value no split output can produce, used to spot writes.
    constexpr auto untouched = 1.0e9f;

    juce::Random random (4321);
    // Enough history for two whole runs.
    std::array<float, reach + longest> window {};
    for (auto& x : window)
        x = 2.0f * random.nextFloat() - 1.0f;

    const auto lowStart = vexa::lowpassKernel (120.0f, 48000.0);
    const auto highStart = vexa::lowpassKernel (6200.0f, 48000.0);
    Kernel lowStep {}, highStep {};
    lowStep.fill (1.0e-6f);
    highStep.fill (-1.0e-6f);

    // The scratch with room behind it, as it lies inside the engine.
    struct Guarded
    {
        Engine::CrossfadeScratch scratch;
        std::array<float, 4096> behind;
    };

    const std::array<const float*, 1> lines { window.data() };

    for (auto path : runnablePaths())
    {
        // The parts of a run the split may take, as a reference.
        auto guarded = std::make_unique<Guarded>();
        std::array<float, longest> lowRun {}, highRun {};
        float* lowRuns[] { lowRun.data() };
        float* highRuns[] { highRun.data() };
        auto low = lowStart;
        auto high = highStart;
        // One exact run gives the samples and kernels that every longer request must reproduce.
        const auto whole = Engine::splitCrossfadeRun (lines.data(), 1, Engine::runLength, low, high, lowStep, highStep,
                                                      lowRuns, highRuns, guarded->scratch, path);
        ASSERT_EQ (whole, Engine::runLength) << nameOf (path);

        // Just over a run, a length between, and two whole runs.
        for (auto length : { Engine::runLength + 1, 300, longest })
        {
            SCOPED_TRACE (testing::Message() << nameOf (path) << ", length " << length);
            guarded->behind.fill (untouched);
            std::array<float, longest> lowPart {}, highPart {};
            lowPart.fill (untouched);
            highPart.fill (untouched);
            float* lows[] { lowPart.data() };
            float* highs[] { highPart.data() };
            auto lowKernel = lowStart;
            auto highKernel = highStart;

            const auto done = Engine::splitCrossfadeRun (lines.data(), 1, length, lowKernel, highKernel, lowStep,
                                                         highStep, lows, highs, guarded->scratch, path);

            // Longer requests still finish one run, step the kernels exactly one run's worth and
            // leave behind as it was.
            EXPECT_EQ (done, Engine::runLength);
            EXPECT_EQ (lowKernel, low);
            EXPECT_EQ (highKernel, high);
            EXPECT_TRUE (std::all_of (guarded->behind.begin(), guarded->behind.end(), [&] (float x) { return sameBits (x, untouched); }));

            for (int r = 0; r < longest; ++r)
            {
                // Past one run, the output arrays must keep the marker value.
                const auto expectLow = r < Engine::runLength ? lowRun[(size_t) r] : untouched;
                const auto expectHigh = r < Engine::runLength ? highRun[(size_t) r] : untouched;
                ASSERT_TRUE (sameBits (lowPart[(size_t) r], expectLow)) << "sample " << r;
                ASSERT_TRUE (sameBits (highPart[(size_t) r], expectHigh)) << "sample " << r;
            }
        }
    }
}

// The portable path always runs, the fastest path runs on this machine, and a new Engine starts on
// it.
TEST (FastSplit, TheFastestPathIsOneThatRuns)
{
    EXPECT_TRUE (Engine::canRun (Engine::SplitPath::portable));
    EXPECT_TRUE (Engine::canRun (Engine::fastestSplitPath()));
    EXPECT_EQ (Engine {}.splitPath, Engine::fastestSplitPath());
}

TEST_P (FastSplitScenario, EngineMatchesTheReferenceBitForBit)
{
    const auto& scenario = GetParam();
    const auto fastest = Engine::fastestSplitPath();

    // The fastest path gets mono and stereo at every block size, down to single samples.
    for (auto channels : { 1, 2 })
        for (auto blockSize : { 1, 7, 64, 513, 4096 })
            compare (scenario, channels, blockSize, fastest);

    // The other code paths, on fewer block sizes.
    for (auto path : runnablePaths())
        if (path != fastest)
            for (auto blockSize : { 7, 4096 })
                compare (scenario, 2, blockSize, path);
}

// Names each test after its scenario, so every name must be unique and valid as a gtest name.
INSTANTIATE_TEST_SUITE_P (FastSplit,
                          FastSplitScenario,
                          testing::ValuesIn (scenarios()),
                          [] (const testing::TestParamInfo<Scenario>& param) { return std::string (param.param.name); });

TEST (FastSplit, ChannelCountsAndEmptyBlocksInOneStream)
{
    // Blocks of 2, 1 and 0 channels, and of 0 samples, in one run: the rings
    // and the engine's clock must agree with the reference throughout.
    Engine engine;
    vexa::reference::Engine reference;
    Settings s;
    s.bitcrush = 60.0f;
    engine.prepare (44100.0, s);
    reference.prepare (44100.0, s);

    const auto input = music (2, 6000, 44100.0);
    auto output = input;
    auto expected = input;
    // Cycled by block: block 7 uses index 0 again, so 2 channels.
    const std::array<int, 7> channelCounts { 2, 1, 0, 2, 2, 1, 2 };
    int block = 0;

    // Twenty blocks of 300 samples.
    for (int start = 0; start < 6000; start += 300, ++block)
    {
        // The crossover moves on the block starting at 1500, so a crossfade runs while channel
        // counts change.
        if (block == 5)
        {
            s.lowCrossover = 250.0f;
            engine.set (s);
            reference.set (s);
        }

        const auto channels = channelCounts[(size_t) block % channelCounts.size()];
        juce::AudioBuffer<float> a (output.getArrayOfWritePointers(), channels, start, 300);
        // Channels a block leaves out keep their input in both output and expected, so the final
        // comparison also covers them.
        juce::AudioBuffer<float> b (expected.getArrayOfWritePointers(), channels, start, 300);
        engine.process (a);
        reference.process (b);

        // The empty block goes to the engine only, so a block of zero samples must leave its state
        // exactly as it was.
        juce::AudioBuffer<float> none (output.getArrayOfWritePointers(), 2, start, 0);
        engine.process (none);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 6000; ++n)
            ASSERT_TRUE (sameBits (output.getSample (ch, n), expected.getSample (ch, n))) << "channel " << ch << ", sample " << n;

    EXPECT_EQ (engine.history, reference.state.history);
    EXPECT_EQ (engine.writeIndex, reference.state.writeIndex);
}
