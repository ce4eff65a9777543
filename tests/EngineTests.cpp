/*
 * Checks the crossover filter design and the engine's block processing, mostly by comparing
 * samples and state bit for bit. The kernel tests build reference filters in double and compare
 * them with vexa::lowpassKernel, which stores the 257 taps from the outer edge up to the centre.
 * The engine tests reach into engine members (ramps, kernels, crossfade counters, history rings)
 * to check how set, process and prepare work together. They often run two engines side by side on
 * the same blocks, one given a change and one given the end state, and require identical output.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

using vexa::Engine;
using vexa::Kernel;
using vexa::Settings;
using namespace vexa::harness;

namespace
{

// Total of all 513 taps from the 257 stored ones: the centre once, each outer tap twice for its
// mirror. This is the filter's gain at 0 Hz.
double tapSum (const Kernel& k)
{
    auto sum = (double) k[256];

    for (int i = 0; i < 256; ++i)
        sum += 2.0 * k[(size_t) i];

    return sum;
}

/** Magnitude of the symmetric filter's response at a frequency (it is real
    once the 256-sample delay is taken out). */
double response (const Kernel& k, double frequency, double rate)
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / rate;
    // Only the half from the edge to the centre is stored, so each outer tap i pairs with its
    // mirror 512 - i. Both sit 256 - i samples from the centre, and together they add 2 cos(w (256
    // - i)) to the zero-phase response.
    auto sum = (double) k[256];

    for (int i = 0; i < 256; ++i)
        sum += 2.0 * k[(size_t) i] * std::cos (w * (256 - i));

    return std::abs (sum);
}

/** The textbook design in double, for comparison: windowed sinc over 513
    taps, normalised in double. */
std::vector<double> textbookKernel (double cutoff, double rate)
{
    const auto pi = juce::MathConstants<double>::pi;
    // The normalised cutoff is held to [1e-5, 0.45]. A 0 Hz or negative cutoff therefore designs
    // the narrowest filter, and anything above 0.45 of the rate designs the widest.
    const auto fc = juce::jlimit (1.0e-5, 0.45, cutoff / rate);
    std::vector<double> h (513);
    auto sum = 0.0;

    for (int j = 0; j < 513; ++j)
    {
        const auto m = j - 256;
        // m counts taps from the centre. At m = 0 the sinc's limit 2 fc is used, so there is no
        // division by zero.
        const auto sinc = m == 0 ? 2.0 * fc : std::sin (2.0 * pi * fc * m) / (pi * m);
        // A Blackman window over the 513 taps: 1 at the centre tap (j = 256) and 0 at both ends.
        const auto window = 0.42 - 0.5 * std::cos (2.0 * pi * j / 512.0) + 0.08 * std::cos (4.0 * pi * j / 512.0);
        h[(size_t) j] = sinc * window;
        sum += h[(size_t) j];
    }

    // Dividing by the sum makes the taps total exactly 1, so the gain at 0 Hz is unity.
    for (auto& tap : h)
        tap /= sum;

    return h;
}

// Takes Settings by value and returns a changed copy, so callers keep their original.
Settings withCrossovers (Settings s, float low, float high)
{
    s.lowCrossover = low;
    s.highCrossover = high;
    return s;
}

void processSilence (Engine& engine, int samples, int channels = 2)
{
    // The buffer is cleared first because its new contents are not set. Callers use this only to
    // move the engine's ramps, crossfade and counters on by a number of samples.
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    engine.process (buffer);
}

} // namespace

//==============================================================================
TEST (CrossoverKernel, CheckValuesAt44100)
{
    // The centre tap before normalisation is 2 fc (times the window's centre),
    // so the normalising total is that over the stored centre tap.
    const auto high = vexa::lowpassKernel (6200.0f, 44100.0);
    // 2 x 6200 / 44100 is 0.28118, the same as the stored centre tap, so normalisation barely
    // changes it at this cutoff.
    EXPECT_NEAR (high[256], 0.28118, 5.0e-6);
    EXPECT_NEAR ((2.0 * 6200.0 / 44100.0) / high[256], 1.0000001, 2.0e-7);

    const auto low = vexa::lowpassKernel (120.0f, 44100.0);
    EXPECT_NEAR (low[256], 0.0062401, 5.0e-8);
    // At 120 Hz the raw centre tap is about 0.872 of the stored one, so normalisation scales the
    // taps up by roughly 1/0.872.
    EXPECT_NEAR ((2.0 * 120.0 / 44100.0) / low[256], 0.87213, 5.0e-6);
}

TEST (CrossoverKernel, TapsSumToOneAndMatchTheTextbookDesign)
{
    struct Case
    {
        float cutoff;
        double rate;
    };

    // The 0 Hz case reaches the lower clamp. 12000 Hz at 22050 Hz reaches the upper one, since
    // 0.45 x 22050 = 9922.5 Hz.
    for (auto c : { Case { 40.0f, 44100.0 }, Case { 120.0f, 44100.0 }, Case { 1000.0f, 48000.0 }, Case { 1500.0f, 96000.0 },
                    Case { 6200.0f, 44100.0 }, Case { 12000.0f, 48000.0 }, Case { 12000.0f, 22050.0 }, Case { 0.0f, 44100.0 } })
    {
        SCOPED_TRACE (juce::String (c.cutoff) + " Hz at " + juce::String (c.rate));
        const auto k = vexa::lowpassKernel (c.cutoff, c.rate);
        EXPECT_NEAR (tapSum (k), 1.0, 2.0e-6);

        const auto reference = textbookKernel (c.cutoff, c.rate);

        // The tolerance is 2e-7 absolute plus a 2e-6 relative term, so near-zero edge taps and the
        // large centre tap are each held to a fitting bound. ASSERT stops at the first bad tap.
        for (int j = 0; j <= 256; ++j)
            ASSERT_NEAR (k[(size_t) j], reference[(size_t) j], 2.0e-7 + 2.0e-6 * std::abs (reference[(size_t) j])) << "tap " << j;

        // Symmetric storage: the textbook's upper half mirrors the lower.
        EXPECT_NEAR (reference[300], reference[212], 1.0e-12);
    }
}

TEST (CrossoverKernel, HalfGainAtTheCutoff)
{
    for (auto cutoff : { 1000.0f, 6200.0f })
    {
        const auto k = vexa::lowpassKernel (cutoff, 44100.0);
        // A windowed sinc crosses half amplitude (about -6 dB) at its cutoff. A 1000 Hz step past
        // the cutoff is already below 1e-3.
        EXPECT_NEAR (response (k, 0.0, 44100.0), 1.0, 2.0e-6);
        EXPECT_NEAR (response (k, cutoff, 44100.0), 0.5, 0.01);
        EXPECT_LT (response (k, cutoff + 1000.0, 44100.0), 1.0e-3);
    }
}

TEST (CrossoverKernel, CutoffsAreHeldToWhatTheRateAllows)
{
    // 0.45 x 22050 Hz is 9922.5 Hz; everything above designs the same filter.
    const auto limit = vexa::lowpassKernel (9922.5f, 22050.0);
    EXPECT_EQ (vexa::lowpassKernel (12000.0f, 22050.0), limit);
    EXPECT_EQ (vexa::lowpassKernel (1.0e9f, 22050.0), limit);

    // Zero and negative cutoffs both fall to the 1e-5 floor, so their kernels are equal.
    EXPECT_EQ (vexa::lowpassKernel (0.0f, 44100.0), vexa::lowpassKernel (-50.0f, 44100.0));
}

//==============================================================================
TEST (Engine, ConstructionDefaultsAndUnpreparedProcessClears)
{
    Engine engine;
    EXPECT_EQ (engine.sampleRate, 44100.0);
    EXPECT_FALSE (engine.prepared);
    // Before prepare, the designed crossovers hold the defaults of 120 Hz and 6200 Hz.
    EXPECT_EQ (engine.designedCrossovers[0], 120.0f);
    EXPECT_EQ (engine.designedCrossovers[1], 6200.0f);
    EXPECT_EQ (engine.crushPhase, 1.0f);
    EXPECT_EQ (engine.character.downRatio, vexa::characters[1].downRatio);
    EXPECT_EQ (engine.amountRamp.getCurrentValue(), 0.0f);

    auto buffer = noise (2, 64, 1);
    // Unprepared, process writes silence and leaves writeIndex where it was.
    engine.process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (engine.writeIndex, 0);
}

TEST (Engine, AmountZeroGivesTheDelayedInputTimesTheOutputGain)
{
    // The band dynamics run (up and down at 100 %), but amount 0 keeps them out.
    Settings s;
    s.amount = 0.0f;
    s.output = -6.0f;
    s.lowGain = 9.0f;
    s.highGain = -12.0f;

    Engine engine;
    engine.prepare (44100.0, s);
    const auto o = engine.outputRamp.getTargetValue();
    // -6 dB as a linear factor: 10^(-6 / 20) = 0.501187.
    EXPECT_NEAR (o, 0.501187, 1.0e-6);

    const auto input = noise (2, 5000, 7);
    // Blocks of 333 do not divide 5000, so the last block is 5 samples (5000 - 15 x 333). set runs
    // before every block, with unchanged settings.
    const auto output = run (engine, input, 333, [&] (int) { engine.set (s); });

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < input.getNumSamples(); ++n)
        {
            // The output lags by 256 samples, the kernel's centre tap, so the first 256 outputs
            // are zero. After that each sample equals the delayed input times the output gain
            // exactly, whatever the band gains.
            const auto expected = n < 256 ? 0.0f : input.getSample (ch, n - 256) * o;
            ASSERT_EQ (output.getSample (ch, n), expected) << "channel " << ch << ", sample " << n;
        }
}

TEST (Engine, UnityBandGainsGiveTheDelayedInputAtAnyAmountAlsoDuringACrossfade)
{
    auto s = restingDynamics();
    s.amount = 100.0f;
    s.output = 3.0f;

    Engine engine;
    engine.prepare (48000.0, s);
    // restingDynamics leaves every band's dynamic gain change at 0 dB. Only the amount and the
    // crossovers change during the run.
    const auto o = engine.outputRamp.getTargetValue();

    auto sawCrossfade = false;
    const auto input = noise (2, 12000, 3, 0.9f);
    const auto output = run (engine, input, 256, [&] (int start)
    {
        // The amount glides, and the crossovers move twice, the second time
        // in the middle of the first crossfade.
        if (start == 1024)
            s.amount = 37.0f;
        // At 48 kHz a crossfade lasts 1200 samples. The second change comes 512 samples after the
        // first, while that crossfade is still running.
        if (start == 2048)
            s = withCrossovers (s, 800.0f, 2000.0f);
        if (start == 2560)
            s = withCrossovers (s, 40.0f, 12000.0f);

        engine.set (s);
        // This records whether any block began with a crossfade in progress, which shows that the
        // comparison below covers crossfade samples too.
        sawCrossfade = sawCrossfade || engine.crossfadeRemaining > 0;
    });

    EXPECT_TRUE (sawCrossfade);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 256; n < input.getNumSamples(); ++n)
            ASSERT_EQ (output.getSample (ch, n), input.getSample (ch, n - 256) * o) << "channel " << ch << ", sample " << n;
}

TEST (Engine, LowBandGainAddsTheScaledLowBand)
{
    auto s = restingDynamics();
    s.amount = 100.0f;
    s.lowGain = 6.0f;

    Engine engine;
    engine.prepare (44100.0, s);

    const auto input = noise (1, 3000, 11);
    const auto output = run (engine, input, 512);

    // The low band computed here as a plain 513-tap convolution in double.
    const auto k = vexa::lowpassKernel (s.lowCrossover, 44100.0);
    const auto x = [&] (int n) { return n < 0 ? 0.0 : (double) input.getSample (0, n); };
    // +6 dB is 10^(6 / 20) = 10^0.3 = 1.99526. The low band is added on top of the dry signal, so
    // only 0.99526 of it is extra.
    const auto factor = std::pow (10.0, 0.3) - 1.0;
    EXPECT_NEAR (factor, 0.99526, 1.0e-5);

    auto largestDifference = 0.0;

    for (int n = 0; n < input.getNumSamples(); ++n)
    {
        auto low = 0.0;

        for (int j = 0; j < 513; ++j)
            low += (double) k[(size_t) (j <= 256 ? j : 512 - j)] * x (n - j);

        // In this model the output is the delayed dry sample plus the extra share of the low band.
        const auto expected = x (n - 256) + low * factor;
        largestDifference = std::max (largestDifference, std::abs (output.getSample (0, n) - expected));
    }

    EXPECT_LT (largestDifference, 2.0e-6);

    // And to the bit, with the split's own rounding: single-precision
    // accumulators over the pair sums in ascending tap order, each product
    // rounded before its add, the centre tap last.
    const auto gain = engine.bandGainRamps[0].getTargetValue();
    // Samples before the start count as zero, matching the engine's history after prepare.
    const auto xf = [&] (int n) { return n < 0 ? 0.0f : input.getSample (0, n); };

    for (int n = 0; n < input.getNumSamples(); ++n)
    {
        auto acc = 0.0f;

        for (int i = 0; i < 256; ++i)
        {
            // Each outer tap is applied once, to the sum of the two samples it mirrors: n - i and
            // n - 512 + i.
            const auto product = (xf (n - i) + xf (n - 512 + i)) * k[(size_t) i];
            acc = acc + product;
        }

        const auto d = xf (n - 256);
        const auto centre = d * k[256];
        const auto low = acc + centre;
        // The order of float operations matters for bit equality. The pair products are summed
        // first, then the centre tap, then the result is scaled by the band gain minus one and
        // added to the delayed sample.
        ASSERT_EQ (output.getSample (0, n), d + (low * 1.0f) * (gain - 1.0f)) << "sample " << n;
    }
}

//==============================================================================
TEST (Engine, CrossfadeLastsItsLengthAndEndsOnTheTargets)
{
    struct Case
    {
        double rate;
        int length;
    };

    // 1102 and 1200 are 25 ms at these rates: 44100 x 0.025 = 1102.5, rounded down, and 48000 x
    // 0.025 = 1200.
    for (auto c : { Case { 44100.0, 1102 }, Case { 48000.0, 1200 } })
    {
        SCOPED_TRACE (c.rate);
        Engine engine;
        Settings s;
        engine.prepare (c.rate, s);
        const auto before = engine.lowKernel;

        // Only the low crossover changes. The high band still takes part in the crossfade, as the
        // final check on highKernel shows.
        engine.set (withCrossovers (s, 300.0f, 6200.0f));
        EXPECT_EQ (engine.crossfadeRemaining, c.length);
        EXPECT_EQ (engine.lowTarget, vexa::lowpassKernel (300.0f, c.rate));
        EXPECT_EQ (engine.lowKernel, before);

        for (size_t i = 0; i < 257; ++i)
            ASSERT_EQ (engine.lowStep[i], (engine.lowTarget[i] - before[i]) / (float) c.length);

        // The first sample already filters with the kernel one step in.
        processSilence (engine, 1);
        EXPECT_EQ (engine.lowKernel[200], before[200] + engine.lowStep[200]);

        // After length - 1 samples one step is left, and the kernel is still between the old and
        // new designs.
        processSilence (engine, c.length - 2);
        EXPECT_EQ (engine.crossfadeRemaining, 1);
        EXPECT_NE (engine.lowKernel, before);

        processSilence (engine, 1);
        EXPECT_EQ (engine.crossfadeRemaining, 0);
        // After the last sample the kernels equal the targets exactly, not merely nearly, as
        // summed float steps could leave them.
        EXPECT_EQ (engine.lowKernel, engine.lowTarget);
        EXPECT_EQ (engine.highKernel, engine.highTarget);
    }
}

TEST (Engine, ACrossoverChangeDuringACrossfadeStartsAgainFromThePresentTaps)
{
    Engine engine;
    Settings s;
    engine.prepare (44100.0, s);

    engine.set (withCrossovers (s, 500.0f, 3000.0f));
    processSilence (engine, 441); // 10 ms
    // 441 samples (10 ms) into a 1102-sample crossfade leaves 661.
    EXPECT_EQ (engine.crossfadeRemaining, 1102 - 441);

    const auto present = engine.lowKernel;
    const auto presentHigh = engine.highKernel;
    engine.set (withCrossovers (s, 200.0f, 9000.0f));
    // A new change restarts the full length. Its steps are measured from the partly blended taps,
    // so the filter does not jump.
    EXPECT_EQ (engine.crossfadeRemaining, 1102);

    for (size_t i = 0; i < 257; ++i)
    {
        ASSERT_EQ (engine.lowStep[i], (vexa::lowpassKernel (200.0f, 44100.0)[i] - present[i]) / 1102.0f);
        ASSERT_EQ (engine.highStep[i], (vexa::lowpassKernel (9000.0f, 44100.0)[i] - presentHigh[i]) / 1102.0f);
    }

    processSilence (engine, 1101);
    EXPECT_EQ (engine.crossfadeRemaining, 1);
    processSilence (engine, 1);
    EXPECT_EQ (engine.lowKernel, vexa::lowpassKernel (200.0f, 44100.0));
    EXPECT_EQ (engine.highKernel, vexa::lowpassKernel (9000.0f, 44100.0));
}

TEST (Engine, UnchangedCrossoversDesignNothingAndLetACrossfadeRunOn)
{
    Engine engine;
    Settings s;
    engine.prepare (44100.0, s);

    s = withCrossovers (s, 500.0f, 3000.0f);
    engine.set (s);
    processSilence (engine, 100);

    const auto steps = engine.lowStep;
    // Putting a marker in the target shows whether set designs again. An unchanged crossover must
    // keep the marker.
    engine.lowTarget[0] = 42.0f; // would be overwritten by a new design
    engine.set (s);
    // 1102 - 100 = 1002: the running crossfade carries on without a restart.
    EXPECT_EQ (engine.crossfadeRemaining, 1002);
    EXPECT_EQ (engine.lowStep, steps);
    EXPECT_EQ (engine.lowTarget[0], 42.0f);
}

TEST (Engine, ATenthOfAHertzOnEitherCrossoverRedesignsBothKernels)
{
    // A 0.1 Hz change on either crossover alone is enough. Both kernels are then designed again,
    // the unchanged one included.
    for (auto [low, high] : { std::pair { 120.1f, 6200.0f }, std::pair { 120.0f, 6200.1f } })
    {
        Engine engine;
        Settings s;
        engine.prepare (44100.0, s);

        // Spoil both targets: a redesign puts them right.
        engine.lowTarget.fill (0.0f);
        engine.highTarget.fill (0.0f);

        engine.set (withCrossovers (s, low, high));
        EXPECT_EQ (engine.crossfadeRemaining, 1102);
        EXPECT_EQ (engine.designedCrossovers[0], low);
        EXPECT_EQ (engine.designedCrossovers[1], high);
        EXPECT_EQ (engine.lowTarget, vexa::lowpassKernel (low, 44100.0));
        EXPECT_EQ (engine.highTarget, vexa::lowpassKernel (high, 44100.0));
    }
}

//==============================================================================
TEST (Engine, RampsReachTheirTargetInExactlyTheirLength)
{
    struct Case
    {
        double rate;
        int length;
    };

    // 30 ms: 44100 x 0.03 = 1323 and 22050 x 0.03 = 661.5, rounded down to 661.
    for (auto c : { Case { 44100.0, 1323 }, Case { 22050.0, 661 } })
    {
        SCOPED_TRACE (c.rate);
        Engine engine;
        Settings s;
        engine.prepare (c.rate, s);

        s.amount = 20.0f;
        s.midGain = -7.5f;
        engine.set (s);
        processSilence (engine, c.length - 1);
        EXPECT_TRUE (engine.amountRamp.isSmoothing());
        // The amount ramp works in fractions, 0.01 per percent, so 20 % becomes 0.2.
        EXPECT_NE (engine.amountRamp.getCurrentValue(), 20.0f * 0.01f);
        EXPECT_TRUE (engine.bandGainRamps[1].isSmoothing());

        processSilence (engine, 1);
        EXPECT_FALSE (engine.amountRamp.isSmoothing());
        EXPECT_EQ (engine.amountRamp.getCurrentValue(), 20.0f * 0.01f);
        EXPECT_EQ (engine.bandGainRamps[1].getCurrentValue(), engine.bandGainRamps[1].getTargetValue());
        // Band gains ramp as linear factors: -7.5 dB becomes 10^(-7.5 / 20).
        EXPECT_FLOAT_EQ (engine.bandGainRamps[1].getCurrentValue(), std::pow (10.0f, -7.5f / 20.0f));
    }
}

namespace
{

/** The nine ramps, in declared order. */
Engine::Ramp& rampOf (Engine& e, size_t index)
{
    // This order must match rampCases, because both are looked up by the same index.
    Engine::Ramp* const ramps[] = { &e.amountRamp, &e.bitcrushRamp, &e.outputRamp,
                                    &e.upRamp, &e.downRamp, &e.modeRamp,
                                    &e.bandGainRamps[0], &e.bandGainRamps[1], &e.bandGainRamps[2] };
    return *ramps[index];
}

/** A jump of the setting that each ramp carries, in the ramps' order. level
    is the input's: the upward gain only works on a quiet signal, the
    downward one on a loud one. */
struct RampCase
{
    const char* name;
    // A pointer to the Settings member that the case changes, so one loop can set any field on a
    // copy.
    float Settings::*field;
    float from, to;
    float level;
};

// Each from/to pair must give ramp values that differ, which the test asserts before running.
const RampCase rampCases[] = {
    { "amount", &Settings::amount, 70.0f, 20.0f, 0.5f },
    { "bitcrush", &Settings::bitcrush, 0.0f, 50.0f, 0.5f },
    { "output", &Settings::output, 0.0f, 7.5f, 0.5f },
    { "up", &Settings::up, 100.0f, 200.0f, 0.02f },
    { "down", &Settings::down, 100.0f, 20.0f, 0.5f },
    { "mode", &Settings::mode, 0.0f, 2.0f, 0.5f },
    { "lowGain", &Settings::lowGain, 3.0f, -9.0f, 0.5f },
    { "midGain", &Settings::midGain, -4.0f, 10.0f, 0.5f },
    { "highGain", &Settings::highGain, 5.0f, -12.0f, 0.5f },
};

/** Processes samples [start, start + length) of the buffer in place. */
void processPart (Engine& engine, juce::AudioBuffer<float>& buffer, int start, int length)
{
    // A view into the buffer from start for length samples, with no copy, so the engine writes
    // back in place.
    juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
    engine.process (part);
}

bool sameSample (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int n)
{
    // Exact comparison of both channels. Any rounding difference counts as a mismatch.
    return juce::exactlyEqual (a.getSample (0, n), b.getSample (0, n))
           && juce::exactlyEqual (a.getSample (1, n), b.getSample (1, n));
}

} // namespace

TEST (Engine, EveryRampedControlGlidesForExactlyTheRampLength)
{
    // A jump of one setting, given to the engine between blocks once the
    // signal and the band dynamics are running, against an engine that had
    // the new setting from the start. The band dynamics' state depends on
    // none of these controls but the mode (whose character sets their
    // coefficients), and the bitcrusher's on none up to 50 % bitcrush, so
    // once the ramp is done both engines give the same samples, bit for bit.
    // The ramps are read as the engine left them after the first sample, the
    // one before the last, and the last.
    struct Rate
    {
        double rate;
        int length;
    };

    // 4096 samples is eight blocks of 512. The jump is set exactly at that boundary.
    constexpr int lead = 4096;
    constexpr int after = 300;

    for (const auto rate : { Rate { 44100.0, 1323 }, Rate { 96000.0, 2880 } })
    {
        for (size_t index = 0; index < std::size (rampCases); ++index)
        {
            const auto& c = rampCases[index];
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate.rate));

            Settings before;
            before.lowGain = 3.0f;
            before.midGain = -4.0f;
            before.highGain = 5.0f;
            // The band gains start away from 0 dB in both engines, so the band split affects the
            // output.
            before.*c.field = c.from;
            auto jumped = before;
            jumped.*c.field = c.to;

            Engine gliding, reference;
            gliding.prepare (rate.rate, before);
            // The reference engine is prepared with the jumped value. Its ramp therefore already
            // sits at the target, which makes it the value the glide must reach.
            reference.prepare (rate.rate, jumped);

            const auto start = rampOf (gliding, index).getCurrentValue();
            const auto target = rampOf (reference, index).getCurrentValue();
            ASSERT_NE (start, target);

            const auto input = noise (2, lead + rate.length + after, 29, c.level);
            auto output = input;
            auto expected = input;

            // Both engines take the same blocks: the lead-in, then the
            // first sample after the jump, the rest of the ramp but its last
            // sample, that last sample, and what follows.
            const int parts[] = { 512, 512, 512, 512, 512, 512, 512, 512, 1, rate.length - 2, 1, after };
            auto at = 0;

            for (const auto length : parts)
            {
                // set is called on both engines, so the reference takes the same call path with a
                // value it already holds.
                if (at == lead)
                {
                    gliding.set (jumped);
                    reference.set (jumped);
                }

                processPart (gliding, output, at, length);
                processPart (reference, expected, at, length);
                at += length;

                const auto& ramp = rampOf (gliding, index);
                const auto value = ramp.getCurrentValue();

                if (at == lead + 1)
                {
                    // One step on, not at the target.
                    EXPECT_EQ (value, start + (target - start) / (float) rate.length);
                    EXPECT_NE (value, target);

                    if (c.field == &Settings::mode)
                    {
                        // The lead-in is a whole number of character
                        // updates: the band dynamics took this sample's
                        // character from the first step.
                        Engine blend;
                        // A fresh engine given the ramp's first-step value must produce the same
                        // character and coefficients as the gliding engine. It must also differ
                        // from character 2, the target.
                        blend.updateCharacter (value, rate.rate);
                        EXPECT_EQ (gliding.character.downRatio, blend.character.downRatio);
                        EXPECT_EQ (gliding.characterCoefficients, blend.characterCoefficients);
                        EXPECT_NE (gliding.character.downRatio, vexa::characters[2].downRatio);
                    }
                }
                else if (at == lead + rate.length - 1)
                {
                    EXPECT_TRUE (ramp.isSmoothing());
                    EXPECT_NE (value, target);
                }
                else if (at == lead + rate.length)
                {
                    EXPECT_FALSE (ramp.isSmoothing());
                    EXPECT_EQ (value, target);
                }
            }

            ASSERT_EQ (at, input.getNumSamples());

            // A mode glide changes the band dynamics' state, so those two engines never meet
            // sample for sample. Only the ramp checks above apply to mode.
            if (c.field == &Settings::mode)
                continue;

            // Heard: neither at the first sample nor at the one before the
            // last is the output that of the new setting; from the last on,
            // it is exactly.
            EXPECT_FALSE (sameSample (output, expected, lead));
            EXPECT_FALSE (sameSample (output, expected, lead + rate.length - 2));

            // Sample lead + length - 1 is the ramp's last sample, the one at which it reaches the
            // target. From there on the engines agree exactly.
            for (int n = lead + rate.length - 1; n < input.getNumSamples(); ++n)
                ASSERT_TRUE (sameSample (output, expected, n)) << "sample " << n - lead << " after the jump";
        }
    }
}

TEST (Engine, ANewValueRestartsTheRampFromThePresentValue)
{
    Engine engine;
    Settings s;
    engine.prepare (44100.0, s);

    s.amount = 20.0f;
    engine.set (s);
    processSilence (engine, 500);
    const auto present = engine.amountRamp.getCurrentValue();

    s.amount = 90.0f;
    engine.set (s);
    // The restarted ramp covers the remaining distance from the present value over a full 1323
    // samples, not the remainder of the old ramp.
    const auto step = (90.0f * 0.01f - present) / 1323.0f;
    processSilence (engine, 1);
    EXPECT_EQ (engine.amountRamp.getCurrentValue(), present + step);

    // 1 + 1321 = 1322 samples is one short of the length, so the ramp is still moving. The 1323rd
    // sample lands on 0.9.
    processSilence (engine, 1321);
    EXPECT_TRUE (engine.amountRamp.isSmoothing());
    processSilence (engine, 1);
    EXPECT_EQ (engine.amountRamp.getCurrentValue(), 90.0f * 0.01f);
}

TEST (Engine, AValueWithinTheToleranceOfTheTargetIsIgnored)
{
    Engine engine;
    Settings s;
    engine.prepare (44100.0, s);

    // One float step above 70 %: the scaled value differs from 0.7, yet it falls within the
    // tolerance, so no ramp starts.
    s.amount = std::nextafter (70.0f, 100.0f);
    ASSERT_NE (s.amount * 0.01f, 70.0f * 0.01f);
    engine.set (s);
    EXPECT_FALSE (engine.amountRamp.isSmoothing());
    EXPECT_EQ (engine.amountRamp.getTargetValue(), 70.0f * 0.01f);

    // A change of 0.1 % is outside the tolerance and starts a ramp.
    s.amount = 70.1f;
    engine.set (s);
    EXPECT_TRUE (engine.amountRamp.isSmoothing());
}

//==============================================================================
TEST (Engine, ABufferWithoutChannelsStillAdvancesTheEngine)
{
    Engine engine, reference;
    Settings s;
    engine.prepare (44100.0, s);
    reference.prepare (44100.0, s);

    s.amount = 10.0f;
    s.mode = 2.0f;
    s = withCrossovers (s, 300.0f, 7000.0f);
    engine.set (s);
    reference.set (s);

    // Zero channels but 300 samples. Time still passes for the ramps, the crossfade and the
    // counters.
    juce::AudioBuffer<float> empty (0, 300);
    engine.process (empty);
    processSilence (reference, 300);

    EXPECT_EQ (engine.writeIndex, 300);
    EXPECT_EQ (engine.sampleCounter, 300u);
    EXPECT_EQ (engine.crossfadeRemaining, 1102 - 300);
    EXPECT_EQ (engine.amountRamp.getCurrentValue(), reference.amountRamp.getCurrentValue());
    EXPECT_EQ (engine.modeRamp.getCurrentValue(), reference.modeRamp.getCurrentValue());
    EXPECT_EQ (engine.lowKernel, reference.lowKernel);
    EXPECT_EQ (engine.character.knee, reference.character.knee);
    // With no channels there is nothing to write, so the history stays at its prepared zeros.
    EXPECT_EQ (engine.history[0][0], 0.0f);

    juce::AudioBuffer<float> nothing (2, 0);
    // Zero samples moves nothing: writeIndex and sampleCounter stay at 300.
    engine.process (nothing);
    EXPECT_EQ (engine.writeIndex, 300);
    EXPECT_EQ (engine.sampleCounter, 300u);
}

TEST (Engine, MonoProcessesChannelZeroAlone)
{
    Engine mono, stereo;
    Settings s;
    mono.prepare (44100.0, s);
    stereo.prepare (44100.0, s);
    // Filling the unused second history ring with a marker value shows whether mono input ever
    // reads or writes it.
    mono.history[1].fill (0.25f);

    const auto input = noise (1, 4000, 5);
    juce::AudioBuffer<float> stereoInput (2, 4000);
    stereoInput.clear();
    stereoInput.copyFrom (0, 0, input, 0, 0, 4000);

    const auto monoOut = run (mono, input, 256);
    const auto stereoOut = run (stereo, stereoInput, 256);

    for (auto value : mono.history[1])
        ASSERT_EQ (value, 0.25f);

    // A silent second channel adds nothing to the band peaks.
    EXPECT_EQ (mono.detector, stereo.detector);
    EXPECT_EQ (mono.upGain, stereo.upGain);
    EXPECT_EQ (mono.downGain, stereo.downGain);

    for (int n = 0; n < 4000; ++n)
        ASSERT_EQ (monoOut.getSample (0, n), stereoOut.getSample (0, n));
}

TEST (Engine, ChannelsFromTheThirdOnAreLeftAlone)
{
    Engine three, two;
    Settings s;
    three.prepare (44100.0, s);
    two.prepare (44100.0, s);

    const auto input = noise (3, 2000, 9);
    juce::AudioBuffer<float> firstTwo (2, 2000);
    firstTwo.copyFrom (0, 0, input, 0, 0, 2000);
    firstTwo.copyFrom (1, 0, input, 1, 0, 2000);

    const auto out3 = run (three, input, 128);
    const auto out2 = run (two, firstTwo, 128);

    for (int n = 0; n < 2000; ++n)
    {
        // The third channel comes back unchanged, and the first two match a two-channel run.
        ASSERT_EQ (out3.getSample (2, n), input.getSample (2, n));
        ASSERT_EQ (out3.getSample (0, n), out2.getSample (0, n));
        ASSERT_EQ (out3.getSample (1, n), out2.getSample (1, n));
    }
}

TEST (Engine, NonFiniteInputEntersAsZero)
{
    Engine engine, reference;
    Settings s;
    s.bitcrush = 30.0f;
    engine.prepare (44100.0, s);
    reference.prepare (44100.0, s);

    auto input = noise (2, 3000, 13);
    auto zeroed = input;

    // NaN, positive infinity and negative infinity each at a different channel and sample.
    for (auto [ch, n, value] : { std::tuple { 0, 100, std::numeric_limits<float>::quiet_NaN() },
                                 std::tuple { 1, 700, std::numeric_limits<float>::infinity() },
                                 std::tuple { 0, 1500, -std::numeric_limits<float>::infinity() } })
    {
        input.setSample (ch, n, value);
        zeroed.setSample (ch, n, 0.0f);
    }

    const auto output = run (engine, input, 512);
    const auto expected = run (reference, zeroed, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 3000; ++n)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (ch, n)));
            // Each non-finite input must act exactly like a zero, here with the bitcrusher at 30
            // %, and no output may become non-finite.
            ASSERT_EQ (output.getSample (ch, n), expected.getSample (ch, n));
        }
}

TEST (Engine, PrepareStartsANewRun)
{
    Engine engine;
    Settings s;
    engine.prepare (44100.0, s);

    const auto input = noise (2, 3000, 17);
    run (engine, input, 512);
    s.amount = 5.0f;
    s = withCrossovers (s, 700.0f, 2000.0f);
    engine.set (s);
    processSilence (engine, 10);

    // prepare with new settings and a new rate, while a crossover crossfade and an amount ramp are
    // in progress.
    engine.prepare (48000.0, s);
    EXPECT_EQ (engine.sampleRate, 48000.0);
    EXPECT_EQ (engine.writeIndex, 0);
    EXPECT_EQ (engine.crossfadeRemaining, 0);
    EXPECT_EQ (engine.sampleCounter, 0u);
    EXPECT_FALSE (engine.amountRamp.isSmoothing());
    // After prepare, the ramps start at the setting's value with no glide.
    EXPECT_EQ (engine.amountRamp.getCurrentValue(), 5.0f * 0.01f);
    // The kernels are designed directly at the new rate, with no crossfade from the old ones.
    EXPECT_EQ (engine.lowKernel, vexa::lowpassKernel (700.0f, 48000.0));
    EXPECT_EQ (engine.highTarget, vexa::lowpassKernel (2000.0f, 48000.0));
    // The band detectors and both history rings return to zero.
    EXPECT_EQ (engine.detector, (std::array<float, 3> {}));

    for (const auto& ring : engine.history)
        for (auto value : ring)
            ASSERT_EQ (value, 0.0f);

    // A 48 kHz ramp lasts 1440 samples.
    s.amount = 50.0f;
    engine.set (s);
    // 1439 samples is one short of 1440, 30 ms at 48 kHz, so the ramp at the new rate is still
    // running.
    processSilence (engine, 1439);
    EXPECT_TRUE (engine.amountRamp.isSmoothing());
    processSilence (engine, 1);
    EXPECT_FALSE (engine.amountRamp.isSmoothing());
}
