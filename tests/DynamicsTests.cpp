/*
 * Checks the engine's dynamics stage, from the character rows up to whole signals. The first tests
 * set the mode directly or let its ramp glide, and compare the engine's character with rows of
 * vexa::characters and their blends. The middle tests call the static gain-computer functions with
 * fixed levels. The last tests run tones and noise through a prepared engine and measure the gain
 * in decibels against the input delayed by 256 samples. The helpers flatten a character into an
 * array, rebuild the blend the engine should reach, and feed it silent blocks.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vexa::Character;
using vexa::Engine;
using vexa::Settings;
using namespace vexa::harness;

namespace
{

// Indices into vexa::characters and into the engine's per-band arrays.
constexpr int smooth = 0, punch = 1, destroy = 2;
constexpr int lowBand = 0, midBand = 1, highBand = 2;

// Fixes one field order so that whole characters compare with a single EXPECT_EQ and blend element
// by element.
std::array<float, 8> fields (const Character& c)
{
    return { c.downAttack, c.downRelease, c.upAttack, c.upRelease, c.knee, c.downRatio, c.upRatio, c.upMax };
}

Character blendOf (float m)
{
    // Neighbouring rows, weighted by the fraction of the mode value.
    const auto lo = m >= 1.0f ? 1 : 0;
    // For m = 1.5, lo is 1 and f is 0.5, halfway between PUNCH and DESTROY. For m = 2, lo stays 1
    // and f is 1, so the result is the DESTROY row and lo + 1 never passes row 2.
    const auto f = m - (float) lo;
    const auto a = fields (vexa::characters[(size_t) lo]);
    const auto b = fields (vexa::characters[(size_t) lo + 1]);
    std::array<float, 8> r {};

    for (size_t i = 0; i < 8; ++i)
        r[i] = a[i] * (1.0f - f) + b[i] * f;

    // Must list the fields in the same order that fields() reads them.
    return { r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7] };
}

// Feeds silent stereo blocks, with a shorter last one: 5 samples in blocks of 2 go as 2, 2, 1.
// Only the engine's internal state moves.
void processSamples (Engine& engine, int samples, int blockSize = 1)
{
    for (int done = 0; done < samples; done += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, juce::jmin (blockSize, samples - done));
        buffer.clear();
        engine.process (buffer);
    }
}

/** Prepares the engine at 44.1 kHz on SMOOTH, then sets DESTROY: the mode
    ramp has its whole way ahead. */
void startModeJump (Engine& engine)
{
    Settings s;
    s.mode = 0.0f;
    engine.prepare (44100.0, s);
    s.mode = 2.0f;
    engine.set (s);
}

// An amplitude ratio in dB; a gain of 0 gives minus infinity.
double decibels (double gain) { return 20.0 * std::log10 (gain); }

} // namespace

//==============================================================================
TEST (Characters, ModeValuesGiveTheRowsAndTheirBlends)
{
    Engine engine;

    for (int row = 0; row < 3; ++row)
    {
        engine.updateCharacter ((float) row, 44100.0);
        EXPECT_EQ (fields (engine.character), fields (vexa::characters[(size_t) row])) << "row " << row;
    }

    engine.updateCharacter (0.5f, 44100.0);
    // Each value is the midpoint of the SMOOTH and PUNCH rows, exact in float at weight 0.5.
    EXPECT_EQ (fields (engine.character), (std::array<float, 8> { 16.0f, 140.0f, 20.0f, 185.0f, 9.0f, 3.75f, 2.5f, 15.0f }));

    engine.updateCharacter (1.5f, 44100.0);
    EXPECT_EQ (fields (engine.character), (std::array<float, 8> { 6.5f, 55.0f, 6.0f, 80.0f, 3.0f, 10.5f, 5.5f, 24.0f }));
}

TEST (Characters, CoefficientsAt48000)
{
    Engine engine;
    Settings s; // "PUNCH"
    engine.prepare (48000.0, s);

    EXPECT_NEAR (engine.detectorAttack, 0.932912, 1.0e-6);
    EXPECT_NEAR (engine.detectorRelease, 0.999479, 1.0e-6);
    EXPECT_NEAR (engine.characterCoefficients[0], 0.998265, 1.0e-6); // 12 ms
    // Each expected value is exp(-1 / (time x rate)): 80 ms at 48 kHz is 3840 samples.
    EXPECT_NEAR (engine.characterCoefficients[1], std::exp (-1.0 / 3840.0), 1.0e-7); // 80 ms
    EXPECT_NEAR (engine.characterCoefficients[2], std::exp (-1.0 / 480.0), 1.0e-7); // 10 ms
    EXPECT_NEAR (engine.characterCoefficients[3], std::exp (-1.0 / 5760.0), 1.0e-7); // 120 ms

    // A time of zero gives a coefficient of exactly 0.
    EXPECT_EQ (Engine::timeCoefficient (0.0f, 48000.0), 0.0f);
}

TEST (Characters, UpdateEveryEighthSampleCountedAcrossBlocks)
{
    Engine engine;
    startModeJump (engine);

    // The mode ramp's value on each sample.
    Engine::Ramp ramp;
    // The same 30 ms ramp the engine uses: 0.03 x 44100 = 1323 steps of 2/1323.
    ramp.reset (44100.0, 0.03);
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.setTargetValue (2.0f);
    std::vector<float> mode;

    for (int n = 0; n < 10; ++n)
        mode.push_back (ramp.getNextValue());

    // After one block of 5, only sample 0 has updated the character.
    processSamples (engine, 5, 5);
    EXPECT_EQ (fields (engine.character), fields (blendOf (mode[0])));

    // If the count restarted with each block, this block's first sample (mode[5]) would update it.
    // Counted across blocks, the update falls on sample 8 and uses mode[8], neither its neighbour.
    processSamples (engine, 5, 5);
    EXPECT_EQ (engine.sampleCounter, 10u);
    EXPECT_EQ (fields (engine.character), fields (blendOf (mode[8])));
    EXPECT_NE (fields (engine.character), fields (blendOf (mode[7])));
    EXPECT_NE (fields (engine.character), fields (blendOf (mode[9])));
    // The coefficients are recomputed in the same update, from the blended character.
    EXPECT_EQ (engine.characterCoefficients[0], Engine::timeCoefficient (engine.character.downAttack, 44100.0));
}

TEST (Characters, AModeJumpGlidesThroughPunch)
{
    Engine engine;
    startModeJump (engine);

    const auto step = 2.0f / 1323.0f;
    auto previousRatio = engine.character.downRatio;
    auto closestToPunch = 1.0e9f;
    auto punchSeen = false;

    for (int n = 0; n < 1340; ++n)
    {
        processSamples (engine, 1);
        const auto m = engine.modeRamp.getCurrentValue();

        // After 661 samples the ramp stands at 661 x 2/1323, about 0.9992, within one step of
        // PUNCH's value 1.
        if (n == 660)
        {
            EXPECT_NEAR (m, 1.0f, step); // half-way through the ramp
        }

        if (n == 1321)
        {
            EXPECT_TRUE (engine.modeRamp.isSmoothing());
        }

        // The 1323rd sample lands exactly on the target and ends the smoothing.
        if (n == 1322)
        {
            EXPECT_FALSE (engine.modeRamp.isSmoothing());
            EXPECT_EQ (m, 2.0f);
        }

        // The updates move the character one way only, and through "PUNCH".
        EXPECT_GE (engine.character.downRatio, previousRatio);
        previousRatio = engine.character.downRatio;

        // How far downRatio is from PUNCH's; at its closest point all eight fields are checked.
        const auto distance = std::abs (engine.character.downRatio - vexa::characters[punch].downRatio);

        if (distance < closestToPunch)
        {
            closestToPunch = distance;
            const auto now = fields (engine.character);
            const auto row = fields (vexa::characters[punch]);
            punchSeen = true;

            for (size_t i = 0; i < 8; ++i)
                punchSeen = punchSeen && std::abs (now[i] - row[i]) <= 0.02f * std::abs (row[i] - fields (vexa::characters[smooth])[i]) + 1.0e-6f;
        }
    }

    EXPECT_LT (closestToPunch, 0.05f);
    EXPECT_TRUE (punchSeen);
    // The last update, at sample 1336, comes after the ramp ends and lands exactly on the DESTROY
    // row.
    EXPECT_EQ (fields (engine.character), fields (vexa::characters[destroy]));
}

//==============================================================================
TEST (GainComputer, KneeAndLevel)
{
    // At the threshold the soft knee gives a eighth of its width.
    EXPECT_EQ (Engine::kneeCurve (0.0f, vexa::characters[smooth].knee), 1.5f);
    EXPECT_EQ (Engine::kneeCurve (0.0f, vexa::characters[punch].knee), 0.75f);
    EXPECT_EQ (Engine::kneeCurve (0.0f, vexa::characters[destroy].knee), 0.0f);

    // With a width of 6 the knee runs from -3 to +3: 0 at the lower edge, the straight line at the
    // upper, and continuous on both sides.
    EXPECT_EQ (Engine::kneeCurve (-3.0f, 6.0f), 0.0f);
    EXPECT_EQ (Engine::kneeCurve (3.0f, 6.0f), 3.0f);
    EXPECT_NEAR (Engine::kneeCurve (2.999f, 6.0f), 3.0f, 1.0e-3f);
    EXPECT_NEAR (Engine::kneeCurve (-2.999f, 6.0f), 0.0f, 1.0e-6f);
    // A zero-width knee is hard and passes the overshoot as it is.
    EXPECT_EQ (Engine::kneeCurve (5.0f, 0.0f), 5.0f);
    EXPECT_EQ (Engine::kneeCurve (-5.0f, 0.0005f), 0.0f);

    // levelOf floors at -120 dB for zero, negative, and tiny input; 1e-7 would be -140 dB.
    EXPECT_EQ (Engine::levelOf (0.0f), -120.0f);
    EXPECT_EQ (Engine::levelOf (-1.0f), -120.0f);
    EXPECT_EQ (Engine::levelOf (1.0e-7f), -120.0f);
    EXPECT_EQ (Engine::levelOf (1.0f), 0.0f);
    EXPECT_NEAR (Engine::levelOf (0.001f), -60.0f, 1.0e-4f);
}

TEST (GainComputer, Targets)
{
    struct Case
    {
        const char* what;
        int row, band;
        float level, up, down;
    };

    // The expected values put the upward gate's factor on a line from 1 at -75 dB to 0 at -90 dB.
    // Punch mid at -82.5 gives 43.5 x 2/3 = 29, capped to 18, then halved to 9.
    const Case cases[] = {
        { "punch mid at -60: 21 x 2/3 under the ceiling", punch, midBand, -60.0f, 14.0f, 0.0f },
        { "punch high at -80: capped at 18, gate 2/3", punch, highBand, -80.0f, 12.0f, 0.0f },
        { "punch low at -6: 12 x 0.8 down", punch, lowBand, -6.0f, 0.0f, -9.6f },
        { "punch mid at -82.5: gate one half", punch, midBand, -82.5f, 9.0f, 0.0f },
        { "punch low at -90: gate shut", punch, lowBand, -90.0f, 0.0f, 0.0f },
        { "destroy high at -120: gate shut", destroy, highBand, -120.0f, 0.0f, 0.0f },
        { "smooth low at its downward threshold", smooth, lowBand, -18.0f, 0.0f, -1.5f * 0.6f },
        { "smooth mid at its upward threshold", smooth, midBand, -39.0f, 1.5f * 0.5f, 0.0f },
        { "destroy mid at its upward threshold", destroy, midBand, -39.0f, 0.0f, 0.0f },
        { "destroy high at 0: hard knee, 24 x 15/16", destroy, highBand, 0.0f, 0.0f, -22.5f },
        { "between the thresholds", punch, lowBand, -27.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto& character = vexa::characters[(size_t) c.row];
        // The tolerance covers float rounding only.
        EXPECT_NEAR (Engine::upwardTarget (character, c.band, c.level), c.up, 2.0e-6f);
        EXPECT_NEAR (Engine::downwardTarget (character, c.band, c.level), c.down, 2.0e-6f);
    }
}

TEST (GainComputer, SilenceLeavesEveryGainAtZero)
{
    Engine engine;
    Settings s;
    s.mode = 0.0f;
    // Up at 200 % makes any stray lift as large as it can be.
    s.up = 200.0f;
    engine.prepare (44100.0, s);

    juce::AudioBuffer<float> buffer (2, 4410);
    buffer.clear();
    engine.process (buffer);

    // The floor of -120 dB lies below the gate, so nothing on silence moves the detectors or the
    // gains off exactly zero.
    EXPECT_EQ (engine.detector, (std::array<float, 3> {}));
    EXPECT_EQ (engine.upGain, (std::array<float, 3> {}));
    EXPECT_EQ (engine.downGain, (std::array<float, 3> {}));
    EXPECT_EQ (buffer.getMagnitude (0, 4410), 0.0f);

    for (int band = 0; band < 3; ++band)
        EXPECT_EQ (engine.bandGainChange (band, 0.0f, 2.0f, 2.0f), 0.0f);
}

//==============================================================================
// The stage in place, with real signals through the whole engine.

TEST (BandDynamics, AQuietMidToneIsLifted)
{
    // A 1 kHz tone at -60 dBFS sits in the mid band: "PUNCH" lifts it by
    // (-39 + 60) x (1 - 1/3) = 14 dB, scaled by "up".
    struct Case
    {
        float up;
        double lift;
    };

    // Up scales the lift linearly: 200 % doubles it, and 0 % removes it.
    for (auto c : { Case { 100.0f, 14.0 }, Case { 200.0f, 28.0 }, Case { 0.0f, 0.0 } })
    {
        SCOPED_TRACE (c.up);
        Settings s;
        s.amount = 100.0f;
        s.up = c.up;
        Engine engine;
        engine.prepare (44100.0, s);

        const auto input = sine (2, 44100, 1000.0, 44100.0, 0.001);
        const auto output = run (engine, input, 512);

        // Compares peaks over the last 0.1 s, 39690 to 44100. The input window sits 256 samples
        // earlier to match the engine's delay.
        const auto measured = decibels (peak (output, 0, 39690, 44100) / peak (input, 0, 39690 - 256, 44100 - 256));
        // The envelope sags a little between the tone's peaks: about 14.2 dB.
        EXPECT_NEAR (measured, c.lift, 0.025 * c.lift + 0.001);
        // upGain holds the unscaled 14 dB whatever "up" is, so the scaling comes after it.
        EXPECT_NEAR (engine.upGain[midBand], 14.0f, 0.35f);
        EXPECT_EQ (engine.downGain[midBand], 0.0f);

        // The other bands hold almost nothing of the tone: at most a trace of
        // its onset.
        EXPECT_LT (engine.upGain[lowBand], 0.01f);
        EXPECT_LT (engine.upGain[highBand], 0.01f);
    }
}

TEST (BandDynamics, ALoudLowToneIsPulledDown)
{
    // A 100 Hz tone at -6 dBFS, all of it in the low band (crossover at
    // 1 kHz): "PUNCH" pulls it down by (-6 + 18) x (1 - 1/5) = 9.6 dB, scaled
    // by "down". The peak detector sags between the tone's peaks, so the
    // measured level and the pull come out a little lower.
    struct Case
    {
        float down;
        double pull;
    };

    for (auto c : { Case { 100.0f, -9.6 }, Case { 200.0f, -19.2 } })
    {
        SCOPED_TRACE (c.down);
        Settings s;
        s.amount = 100.0f;
        s.down = c.down;
        // At a 1 kHz crossover, the 100 Hz tone sits well inside the low band.
        s.lowCrossover = 1000.0f;
        Engine engine;
        engine.prepare (44100.0, s);

        const auto input = sine (2, 44100, 100.0, 44100.0, std::pow (10.0, -6.0 / 20.0));
        const auto output = run (engine, input, 512);

        const auto measured = decibels (peak (output, 1, 39690, 44100) / peak (input, 1, 39690 - 256, 44100 - 256));
        EXPECT_NEAR (measured, c.pull, 0.03 * std::abs (c.pull));
        // Like upGain, downGain stays at the unscaled pull for both values of "down".
        EXPECT_NEAR (engine.downGain[lowBand], -9.6f, 0.3f);
        EXPECT_LT (engine.upGain[midBand], 0.1f);
    }
}

TEST (BandDynamics, UpAndDownAtZeroLeaveTheCoreExact)
{
    // Dynamics busy on a loud signal, then "up" and "down" glide to 0 %: every
    // gain change is 0 dB again and the output is the delayed input.
    Settings s;
    s.amount = 100.0f;
    Engine engine;
    engine.prepare (44100.0, s);

    const auto input = noise (2, 6000, 21, 0.9f);
    // The callback runs at each 500-sample block's start and pushes the settings. From sample 2000
    // on, the settings hold up and down at 0.
    const auto output = run (engine, input, 500, [&] (int start)
    {
        if (start == 2000)
        {
            s.up = 0.0f;
            s.down = 0.0f;
        }

        engine.set (s);
    });

    // The detectors are still busy.
    EXPECT_LT (engine.downGain[midBand], -10.0f);
    EXPECT_LT (engine.downGain[highBand], -10.0f);
    auto differed = false;

    // Before the switch, at least one sample must differ from the delayed input, which shows the
    // dynamics were acting.
    for (int n = 256; n < 2000; ++n)
        differed = differed || ! juce::exactlyEqual (output.getSample (0, n), input.getSample (0, n - 256));

    EXPECT_TRUE (differed);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 2000 + 1323; n < 6000; ++n)
            ASSERT_EQ (output.getSample (ch, n), input.getSample (ch, n - 256)) << "sample " << n;
}
