#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

// Saved states must bring every parameter back exactly, in a fresh
// processor as in a running one, and saving what was loaded must give the
// same bytes again.

namespace
{

juce::MemoryBlock save (VexaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (VexaProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

std::array<float, 11> rawValues (VexaProcessor& p)
{
    std::array<float, 11> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = p.parameters.getRawParameterValue (vexa::ids::hostOrder[i])->load();
    return values;
}

juce::uint32 bitsOf (float x)
{
    juce::uint32 bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

void expectSameValues (VexaProcessor& expected, VexaProcessor& actual)
{
    const auto a = rawValues (expected);
    const auto b = rawValues (actual);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (bitsOf (a[i]), bitsOf (b[i])) << vexa::ids::hostOrder[i] << ": " << a[i] << " became " << b[i];

    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (expected.getParameters()[(int) i]->getValue(), actual.getParameters()[(int) i]->getValue())
            << vexa::ids::hostOrder[i];
}

/** Randomises every parameter through the host interface; the ends of each
    range come up now and then. */
void randomise (VexaProcessor& p, juce::Random& random)
{
    for (auto* parameter : p.getParameters())
    {
        const auto pick = random.nextInt (12);
        parameter->setValueNotifyingHost (pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat()));
    }
}

void expectRoundTrip (VexaProcessor& source)
{
    const auto saved = save (source);

    VexaProcessor fresh;
    load (fresh, saved);
    expectSameValues (source, fresh);
    EXPECT_EQ (save (fresh), saved) << "save, load and save again differ";

    // A running processor with other values takes the state just the same.
    VexaProcessor other;
    juce::Random scramble (7);
    randomise (other, scramble);
    load (other, saved);
    expectSameValues (source, other);
    EXPECT_EQ (save (other), saved);
}

} // namespace

TEST (StateRoundTrip, RandomisedStatesRestoreExactly)
{
    juce::Random random (20240611);

    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        VexaProcessor p;
        randomise (p, random);
        expectRoundTrip (p);
    }
}

// Each parameter alone at the values whose text is longest or whose float
// sits awkwardly: the ends of its range, one step in from each end and a
// value off any short decimal.
TEST (StateRoundTrip, EachParameterAtItsAwkwardValues)
{
    for (const auto& definition : vexa::floatParameters)
    {
        for (auto value : { definition.minimum, definition.minimum + definition.interval, definition.maximum - definition.interval, definition.maximum,
                            definition.defaultValue, definition.minimum + (definition.maximum - definition.minimum) / 3.0f })
        {
            SCOPED_TRACE (std::string (definition.id) + " = " + std::to_string (value));
            VexaProcessor p;
            auto* parameter = p.parameters.getParameter (definition.id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            expectRoundTrip (p);
        }
    }

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE ("mode " + std::to_string (mode));
        VexaProcessor p;
        p.parameters.getParameter (vexa::ids::mode)->setValueNotifyingHost ((float) mode / 2.0f);
        expectRoundTrip (p);
    }
}

// Ten states loaded on the message thread while the audio thread processes
// 32-sample blocks without pause: each load is complete at once on the
// message thread, and the audio never sees anything it cannot handle.
TEST (StateRoundTrip, LoadsWhileAudioRuns)
{
    std::vector<juce::MemoryBlock> states;
    juce::Random random (99);
    for (int i = 0; i < 10; ++i)
    {
        VexaProcessor source;
        randomise (source, random);
        states.push_back (save (source));
    }

    VexaProcessor p;
    p.prepareToPlay (44100.0, 32);

    std::atomic<bool> stop { false };
    std::atomic<juce::int64> blocks { 0 };
    std::atomic<juce::int64> badSamples { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        juce::Random noise (3);

        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    buffer.setSample (ch, i, noise.nextFloat() - 0.5f);

            p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)) || std::fpclassify (buffer.getSample (ch, i)) == FP_SUBNORMAL)
                        badSamples.fetch_add (1);

            blocks.fetch_add (1);
        }
    });

    auto waitForBlocks = [&blocks] (juce::int64 count)
    {
        const auto target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    };

    for (const auto& state : states)
    {
        waitForBlocks (20);
        load (p, state);

        VexaProcessor expected;
        load (expected, state);
        expectSameValues (expected, p);
        EXPECT_EQ (save (p), state);
    }

    waitForBlocks (20);
    stop.store (true);
    audio.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GE (blocks.load(), 220);
}

// A loaded state whose children do not say what their parameters end up
// holding (left out, or a value that the range holds to what the parameter
// already had) is saved with what they hold: the next save writes every
// parameter with its value, and saving, loading and saving again gives the
// same bytes whether or not the receiving processor had just been made.
TEST (StateRoundTrip, SavedChildrenSayWhatTheParametersHold)
{
    struct Case
    {
        const char* name;
        const char* children;
        const char* id;
        const char* savedValue;
    };

    const Case cases[] {
        { "left out at its default", R"(<PARAM id="amount" value="20.0"/>)", "bitcrush", "0.0" },
        { "held to the value it had", R"(<PARAM id="bitcrush" value="-1.0"/>)", "bitcrush", "0.0" },
        { "held to the top it had", R"(<PARAM id="up" value="100.0"/><PARAM id="amount" value="250"/>)", "amount", "100.0" },
        { "mode rounded to the index it had", R"(<PARAM id="mode" value="1.2"/>)", "mode", "1.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <VEXA_STATE>)") + c.children + "</VEXA_STATE>";
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);

        VexaProcessor p;
        if (juce::String (c.name).contains ("top"))
            p.parameters.getParameter (vexa::ids::amount)->setValueNotifyingHost (1.0f);
        save (p); // as the tree's timer would have, long ago
        load (p, block);

        const auto saved = save (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getNumChildElements(), 11);
        for (auto* child : xml->getChildIterator())
            EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");

        auto* child = xml->getChildByAttribute ("id", c.id);
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getStringAttribute ("value"), juce::String (c.savedValue));

        VexaProcessor fresh;
        load (fresh, saved);
        EXPECT_EQ (save (fresh), saved);
        expectSameValues (p, fresh);
    }
}
