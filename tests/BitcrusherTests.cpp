#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vexa::Engine;
using vexa::Settings;
using namespace vexa::harness;

namespace
{

/** An engine at amount 0 % whose delayed input, from the very first sample,
    is a rising staircase of eighths: sample n of channel ch delays
    (n + 1) / 8 times scale[ch]. Every value lies on the grid of 8 steps, so
    the crushed output is exactly the value captured last. */
struct Staircase
{
    Engine engine;
    std::array<float, 2> scale { 1.0f, -2.0f };
    juce::AudioBuffer<float> input;

    Staircase (float bitcrush, int channels, int samples)
        : input (channels, samples)
    {
        Settings s;
        s.amount = 0.0f;
        s.bitcrush = bitcrush;
        engine.prepare (44100.0, s);

        for (int ch = 0; ch < channels; ++ch)
        {
            // The ring's slots that the first 256 samples read as delayed input.
            for (int n = 0; n < 256; ++n)
                engine.history[(size_t) ch][(size_t) (768 + n)] = delayed (ch, n);

            for (int n = 0; n < samples; ++n)
                input.setSample (ch, n, delayed (ch, n + 256));
        }
    }

    float delayed (int ch, int n) const { return (float) (n + 1) / 8.0f * scale[(size_t) ch]; }

    /** Samples on which the output takes up the present delayed input. */
    std::vector<int> captures (int blockSize)
    {
        const auto output = run (engine, input, blockSize);
        std::vector<int> result;

        for (int n = 0; n < output.getNumSamples(); ++n)
        {
            const auto held = output.getSample (0, n);

            const auto captured = juce::exactlyEqual (held, delayed (0, n));

            if (captured)
            {
                result.push_back (n);
            }
            else if (n > 0)
            {
                EXPECT_EQ (held, output.getSample (0, n - 1)) << "sample " << n;
            }

            // Every channel captures on the same samples.
            for (int ch = 1; ch < output.getNumChannels(); ++ch)
            {
                EXPECT_EQ (juce::exactlyEqual (output.getSample (ch, n), delayed (ch, n)), captured) << "channel " << ch << ", sample " << n;
            }
        }

        return result;
    }
};

} // namespace

//==============================================================================
TEST (Bitcrusher, ControlValues)
{
    struct Case
    {
        float crush, log2Steps, holdLength, mix;
    };

    const Case cases[] = {
        { 0.0f, 15.0f, 1.0f, 0.0f },
        { 0.01f, 14.76f, 1.0f, 0.2f },
        { 0.05f, 13.8f, 1.0f, 1.0f },
        { 0.25f, 9.0f, 1.0f, 1.0f },
        { 0.5f, 3.0f, 1.0f, 1.0f },
        { 0.75f, 3.0f, 8.5f, 1.0f },
        { 1.0f, 3.0f, 16.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.crush);
        const auto controls = Engine::crushControls (c.crush);
        EXPECT_NEAR (std::log2 (controls.steps), c.log2Steps, 1.0e-5f);
        EXPECT_EQ (controls.holdLength, c.holdLength);
        EXPECT_EQ (controls.inc, 1.0f / c.holdLength);
        EXPECT_NEAR (controls.mix, c.mix, 1.0e-7f);
    }

    EXPECT_EQ (Engine::crushControls (0.0f).steps, 32768.0f);
    EXPECT_EQ (Engine::crushControls (0.25f).steps, 512.0f);
    EXPECT_EQ (Engine::crushControls (0.5f).steps, 8.0f);
    EXPECT_EQ (Engine::crushControls (1.0f).steps, 8.0f);
    EXPECT_EQ (Engine::crushControls (1.0f).inc, 0.0625f);
    EXPECT_EQ (Engine::crushControls (0.05f).mix, 1.0f);
}

TEST (Bitcrusher, RoundsToTheNearestStepWithHalvesAwayFromZero)
{
    const std::pair<float, float> cases[] = {
        { 0.3f, 0.25f }, { 0.3125f, 0.375f }, { -0.3125f, -0.375f }, { 0.99f, 1.0f }, { 1.3f, 1.25f }, { -0.3f, -0.25f }, { 0.0f, 0.0f },
    };

    for (auto [in, out] : cases)
        EXPECT_EQ (Engine::quantise (in, 8.0f), out) << in;
}

TEST (Bitcrusher, FractionalHoldAlternatesItsGaps)
{
    // 75 %: a hold of 8.5 samples, captured on 0, 9, 17, 26, 34, 43...
    Staircase stairs (75.0f, 2, 400);
    const auto captured = stairs.captures (64);

    ASSERT_GE (captured.size(), 6u);
    EXPECT_EQ (std::vector<int> (captured.begin(), captured.begin() + 6), (std::vector<int> { 0, 9, 17, 26, 34, 43 }));

    for (size_t i = 1; i < captured.size(); ++i)
        EXPECT_EQ (captured[i] - captured[i - 1], i % 2 == 1 ? 9 : 8) << "capture " << i;
}

TEST (Bitcrusher, FullCrushCapturesEverySixteenthSample)
{
    Staircase stairs (100.0f, 2, 400);
    const auto captured = stairs.captures (37);

    ASSERT_FALSE (captured.empty());

    for (size_t i = 0; i < captured.size(); ++i)
        EXPECT_EQ (captured[i], (int) i * 16);

    EXPECT_EQ (captured.size(), 25u);
}

TEST (Bitcrusher, MonoNeverWritesTheSecondHeldValue)
{
    Staircase stairs (100.0f, 1, 300);
    stairs.engine.held[1] = 123.0f;
    const auto captured = stairs.captures (300);

    EXPECT_EQ (captured.size(), 19u);
    EXPECT_EQ (stairs.engine.held[1], 123.0f);
    EXPECT_EQ (stairs.engine.held[0], stairs.delayed (0, 288));
}

TEST (Bitcrusher, AtZeroPercentTheSignalPassesBitForBit)
{
    // Whatever the stage holds, at 0 % none of it reaches the output, and the
    // output is not put on the quantiser's grid.
    Settings s;
    s.amount = 70.0f;
    s.lowGain = 4.0f;
    Engine engine, disturbed;
    engine.prepare (44100.0, s);
    disturbed.prepare (44100.0, s);
    disturbed.crushPhase = 0.37f;
    disturbed.held = { 5.0f, -5.0f };

    const auto input = noise (2, 4000, 31, 0.7f);
    const auto output = run (engine, input, 300);
    const auto other = run (disturbed, input, 300);
    auto offGrid = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 4000; ++n)
        {
            ASSERT_EQ (output.getSample (ch, n), other.getSample (ch, n));
            offGrid += juce::exactlyEqual (Engine::quantise (output.getSample (ch, n), 32768.0f), output.getSample (ch, n)) ? 0 : 1;
        }

    EXPECT_GT (offGrid, 7000);
}

TEST (Bitcrusher, CrushesTheMixedSignalAtAnyAmount)
{
    // At 50 %: 8 steps, every sample captured, the crushed signal alone, on
    // top of the delayed input at amount 0 %.
    Settings s;
    s.amount = 0.0f;
    s.bitcrush = 50.0f;
    Engine engine;
    engine.prepare (44100.0, s);

    const auto input = noise (2, 2000, 41, 0.9f);
    const auto output = run (engine, input, 128);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 256; n < 2000; ++n)
            ASSERT_EQ (output.getSample (ch, n), Engine::quantise (input.getSample (ch, n - 256), 8.0f)) << "sample " << n;
}
