#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vexa::harness;

namespace
{

void setParameter (VexaProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A processor away from every neutral setting. */
void colour (VexaProcessor& p)
{
    setParameter (p, vexa::ids::amount, 100.0f);
    setParameter (p, vexa::ids::bitcrush, 40.0f);
    setParameter (p, vexa::ids::output, 6.0f);
    setParameter (p, vexa::ids::lowGain, -5.0f);
    setParameter (p, vexa::ids::highGain, 8.0f);
    setParameter (p, vexa::ids::up, 150.0f);
}

/** Feeds the input through the processor in 512-sample blocks, bypassed where
    bypassed (start) says so. */
template <typename Bypassed>
juce::AudioBuffer<float> play (VexaProcessor& p, const juce::AudioBuffer<float>& input, Bypassed&& bypassed)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += 512)
    {
        const auto length = juce::jmin (512, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);

        if (bypassed (start))
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);

        EXPECT_EQ (p.getLatencySamples(), 256);
    }

    return output;
}

} // namespace

TEST (Bypass, AfterThirtyMillisecondsTheOutputIsTheDelayedInput)
{
    VexaProcessor p;
    colour (p);
    p.prepareToPlay (44100.0, 512);

    const auto input = noise (2, 20 * 512, 51, 0.8f);
    const auto bypassFrom = 4 * 512;
    const auto output = play (p, input, [&] (int start) { return start >= bypassFrom; });

    // Bypass glides: the first bypassed samples are still coloured.
    EXPECT_NE (output.getSample (0, bypassFrom), input.getSample (0, bypassFrom - 256));

    for (int ch = 0; ch < 2; ++ch)
        for (int n = bypassFrom + 1323; n < input.getNumSamples(); ++n)
            ASSERT_EQ (output.getSample (ch, n), input.getSample (ch, n - 256)) << "channel " << ch << ", sample " << n;
}

TEST (Bypass, LeavingBypassGlidesBack)
{
    // One processor passes through a stretch of bypass, the other never does.
    // Bypass keeps the band dynamics running, so 30 ms after leaving it both
    // give the same samples again.
    VexaProcessor bypassing, reference;
    colour (bypassing);
    colour (reference);
    bypassing.prepareToPlay (44100.0, 512);
    reference.prepareToPlay (44100.0, 512);

    const auto input = noise (2, 24 * 512, 52, 0.8f);
    const auto back = 12 * 512;
    const auto output = play (bypassing, input, [&] (int start) { return start >= 4 * 512 && start < back; });
    const auto expected = play (reference, input, [] (int) { return false; });

    // No jump on leaving: the first samples are still almost the delayed input.
    for (int n = back; n < back + 8; ++n)
        EXPECT_NEAR (output.getSample (0, n), input.getSample (0, n - 256), 0.02f) << "sample " << n;

    auto moved = 0.0f;

    for (int n = back + 1000; n < back + 1323; ++n)
        moved = juce::jmax (moved, std::abs (output.getSample (0, n) - input.getSample (0, n - 256)));

    EXPECT_GT (moved, 0.2f);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = back + 1323; n < input.getNumSamples(); ++n)
            ASSERT_EQ (output.getSample (ch, n), expected.getSample (ch, n)) << "channel " << ch << ", sample " << n;
}

TEST (Bypass, GlidesOverTheRampLengthOfThePreparedRate)
{
    // The glide into bypass lasts floor(0.03 x rate) samples of the rate last
    // prepared: at 96 kHz the output is the exact delayed input from the
    // 2880th bypassed sample on, and still coloured at the one before (a
    // ramp at 44.1 kHz would be done after 1323). Also when an earlier run at
    // another rate left the engine coloured and in motion.
    struct Run
    {
        double rate;
        int rampLength;
    };

    const std::vector<Run> cases[] = {
        { { 96000.0, 2880 } },
        { { 44100.0, 1323 }, { 96000.0, 2880 } },
        { { 96000.0, 2880 }, { 44100.0, 1323 } },
    };

    for (const auto& runs : cases)
    {
        VexaProcessor p;
        colour (p);

        for (const auto& run : runs)
        {
            SCOPED_TRACE (run.rate);
            p.prepareToPlay (run.rate, 512);
            EXPECT_EQ (p.getLatencySamples(), 256);

            const auto input = noise (2, 16 * 512, 53, 0.8f);
            const auto bypassFrom = 4 * 512;
            const auto output = play (p, input, [&] (int start) { return start >= bypassFrom; });

            for (int ch = 0; ch < 2; ++ch)
            {
                auto lastDifference = -1;

                for (int n = 256; n < input.getNumSamples(); ++n)
                    if (! juce::exactlyEqual (output.getSample (ch, n), input.getSample (ch, n - 256)))
                        lastDifference = n;

                EXPECT_EQ (lastDifference - bypassFrom, run.rampLength - 2) << "channel " << ch;
            }

            // The next prepare meets a coloured engine with its ramps moving.
            setParameter (p, vexa::ids::amount, 60.0f);
            play (p, noise (2, 1024, 54, 0.8f), [] (int) { return false; });
        }

        EXPECT_EQ (p.getLatencySamples(), 256);
    }
}
