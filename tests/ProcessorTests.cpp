/*
 * Checks VexaProcessor's host-facing behaviour: identity and flags, the editor, bus layouts, tail
 * length, programs, and prepare and release state. It also covers blocks that are unprepared, that
 * carry extra channels, or that run with non-finite parameter values. The local helpers fill
 * buffers with seeded noise, build MIDI and layouts, and compare channels. run() selects
 * processBlock or processBlockBypassed, so one loop can cover both paths.
 */
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace vexa::test;

namespace
{
    // The seed makes the noise repeatable, with samples in [−1, 1).
    void fillNoise (juce::AudioBuffer<float>& buffer, int seed)
    {
        juce::Random r (seed);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);
    }

    // Two events at sample offsets 3 and 17 give the tests MIDI whose removal they can observe.
    juce::MidiBuffer someMidi()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 3);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 17);
        return midi;
    }

    // The check uses ==, so −0.0 also counts as zero.
    bool allZero (const juce::AudioBuffer<float>& buffer, int channel)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! juce::exactlyEqual (buffer.getSample (channel, i), 0.0f))
                return false;

        return true;
    }

    // A bytewise comparison of one channel. It reads a's sample count from both buffers, so b must
    // be at least as long.
    bool sameChannel (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        return std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                            sizeof (float) * (size_t) a.getNumSamples())
               == 0;
    }

    // nullopt leaves the bus list empty, which differs from a disabled set, where the bus is
    // present but has no channels.
    juce::AudioProcessor::BusesLayout layoutOf (std::optional<juce::AudioChannelSet> in,
                                                std::optional<juce::AudioChannelSet> out)
    {
        juce::AudioProcessor::BusesLayout l;
        if (in)
            l.inputBuses.add (*in);
        if (out)
            l.outputBuses.add (*out);
        return l;
    }

    enum class Call
    {
        processed,
        bypassed
    };

    void run (VexaProcessor& p, Call call, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        if (call == Call::processed)
            p.processBlock (buffer, midi);
        else
            p.processBlockBypassed (buffer, midi);
    }
}

TEST (Processor, Identity)
{
    VexaProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("QUAB VEXA!"));
    // A fixed latency of 256 samples is reported whatever the rate.
    EXPECT_EQ (p.getLatencySamples(), 256);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    // With no bypass parameter, hosts bypass by calling processBlockBypassed, which the later
    // tests exercise.
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, &p);
}

TEST (Processor, EntryPointMakesANewProcessor)
{
    std::unique_ptr<juce::AudioProcessor> a (createPluginFilter());
    std::unique_ptr<juce::AudioProcessor> b (createPluginFilter());
    ASSERT_NE (dynamic_cast<VexaProcessor*> (a.get()), nullptr);
    // Each call returns a distinct processor, owned here by its unique_ptr.
    EXPECT_NE (a.get(), b.get());
    EXPECT_EQ (a->getParameters().size(), 11);
}

TEST (Processor, StereoBusesByDefault)
{
    VexaProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (Processor, BusRule)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        std::optional<Set> in, out;
        bool supported;
    };
    // Only matching mono/mono or stereo/stereo layouts are accepted. Mismatched, missing,
    // disabled, surround and discrete layouts are all refused.
    const Case cases[] {
        { "mono / mono", Set::mono(), Set::mono(), true },
        { "stereo / stereo", Set::stereo(), Set::stereo(), true },
        { "mono / stereo", Set::mono(), Set::stereo(), false },
        { "stereo / mono", Set::stereo(), Set::mono(), false },
        { "disabled / disabled", Set::disabled(), Set::disabled(), false },
        { "absent / absent", std::nullopt, std::nullopt, false },
        { "absent / stereo", std::nullopt, Set::stereo(), false },
        { "stereo / absent", Set::stereo(), std::nullopt, false },
        { "disabled / stereo", Set::disabled(), Set::stereo(), false },
        { "LCR / LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic / quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1 / 5.1", Set::create5point1(), Set::create5point1(), false },
        { "two discrete / two discrete", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "one discrete / one discrete", Set::discreteChannels (1), Set::discreteChannels (1), false },
    };

    VexaProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.supported) << c.what;

    // JUCE keeps the last accepted layout when one is refused.
    EXPECT_TRUE (p.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_FALSE (p.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p.setBusesLayout (layoutOf (Set::quadraphonic(), Set::quadraphonic())));
    // The two refusals above left the mono layout in place.
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
    EXPECT_TRUE (p.setBusesLayout (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (Processor, TailFollowsTheHostRate)
{
    struct Case
    {
        double rate, tail;
    };
    // The tail is 513 samples divided by the rate, for example 513 / 48000 = 0.0106875 s. Rates of
    // 1 or less, negative rates and NaN all give 513 s.
    const Case cases[] {
        { 44100.0, 513.0 / 44100.0 },
        { 48000.0, 0.0106875 },
        { 96000.0, 513.0 / 96000.0 },
        { 2.0, 256.5 },
        { 1.0, 513.0 },
        { 0.5, 513.0 },
        { -48000.0, 513.0 },
        { std::numeric_limits<double>::quiet_NaN(), 513.0 },
    };

    VexaProcessor p;
    // Before any rate is set, the tail is 513 s.
    EXPECT_EQ (p.getTailLengthSeconds(), 513.0);

    // 513 / 44100 to the last digit that a double holds.
    p.setRateAndBufferSizeDetails (44100.0, 512);
    EXPECT_NEAR (p.getTailLengthSeconds(), 0.011632653061224489, 2.0e-18);

    for (const auto& c : cases)
    {
        p.setRateAndBufferSizeDetails (c.rate, 512);
        EXPECT_EQ (p.getTailLengthSeconds(), c.tail) << c.rate;
    }

    // The host's rate counts, not the one of the last prepare.
    VexaProcessor q;
    q.prepareToPlay (48000.0, 512);
    // prepareToPlay alone does not change the rate the tail is computed from.
    EXPECT_EQ (q.getTailLengthSeconds(), 513.0);
}

TEST (Processor, OneProgramThatNothingChanges)
{
    VexaProcessor p;
    setValue (p, "amount", 12.0f);
    const auto state = stateOf (p);

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    // −1 and 7 lie outside the single program, yet they read and behave exactly like index 0.
    for (int index : { -1, 0, 1, 7 })
    {
        EXPECT_EQ (p.getProgramName (index), juce::String ("Default")) << index;
        p.setCurrentProgram (index);
        p.changeProgramName (index, "Renamed");
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.getProgramName (index), juce::String ("Default"));
    }

    // Setting and renaming programs left the saved state byte for byte unchanged.
    EXPECT_EQ (stateOf (p), state);
}

TEST (Processor, SampleRateIsTheLastPreparedOne)
{
    VexaProcessor p;
    // The sample rate defaults to 44100 before any prepare.
    EXPECT_EQ (p.sampleRate.load(), 44100.0);
    EXPECT_FALSE (p.prepared);

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.sampleRate.load(), 48000.0);
    EXPECT_TRUE (p.prepared);

    p.releaseResources();
    // Release clears prepared but keeps the last rate.
    EXPECT_EQ (p.sampleRate.load(), 48000.0);
    EXPECT_FALSE (p.prepared);

    p.prepareToPlay (96000.0, 64);
    // Each prepare overwrites the rate, so only the last one counts.
    p.prepareToPlay (22050.0, 64);
    EXPECT_EQ (p.sampleRate.load(), 22050.0);
    EXPECT_TRUE (p.prepared);
}

//==============================================================================
TEST (Processor, UnpreparedBlocksAreSilentAndDropMidi)
{
    // 2 × 2 × 3 = 12 combinations, each on a fresh processor.
    for (auto call : { Call::processed, Call::bypassed })
    {
        for (bool released : { false, true })
        {
            for (int channels : { 1, 2, 3 })
            {
                SCOPED_TRACE ((call == Call::processed ? "processed, " : "bypassed, ")
                              + std::string (released ? "released, " : "never prepared, ")
                              + std::to_string (channels) + " channels");
                VexaProcessor p;
                if (released)
                {
                    p.prepareToPlay (44100.0, 512);
                    p.releaseResources();
                }

                // 300 samples, which differs from the 512 used in the prepare, covering the
                // released case.
                juce::AudioBuffer<float> buffer (channels, 300);
                fillNoise (buffer, channels);
                auto midi = someMidi();

                run (p, call, buffer, midi);

                for (int ch = 0; ch < channels; ++ch)
                    EXPECT_TRUE (allZero (buffer, ch)) << ch;
                // The buffer must be cleared through its clear call, not just have its samples
                // zeroed.
                EXPECT_TRUE (buffer.hasBeenCleared());
                // MIDI is emptied even though the processor does not accept MIDI.
                EXPECT_TRUE (midi.isEmpty());
            }
        }
    }
}

TEST (Processor, ChannelsAboveTheInputsAreClearedOnlyWhenProcessing)
{
    VexaProcessor p;
    p.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (3, 512);
    fillNoise (buffer, 7);
    juce::AudioBuffer<float> original (buffer);
    auto midi = someMidi();

    p.processBlockBypassed (buffer, midi);
    // Bypass leaves channel 2, above the two inputs, untouched.
    EXPECT_TRUE (sameChannel (buffer, original, 2));
    EXPECT_TRUE (midi.isEmpty());

    midi = someMidi();
    p.processBlock (buffer, midi);
    // Processing zeroes the same channel.
    EXPECT_TRUE (allZero (buffer, 2));
    EXPECT_TRUE (midi.isEmpty());

    // With a mono layout the second channel is above the inputs.
    VexaProcessor mono;
    ASSERT_TRUE (mono.setBusesLayout (layoutOf (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    mono.prepareToPlay (44100.0, 512);
    // The buffer is reused and refilled, so channels 1 and 2 hold noise again before the mono
    // block.
    fillNoise (buffer, 8);
    mono.processBlock (buffer, midi);
    EXPECT_TRUE (allZero (buffer, 1));
    EXPECT_TRUE (allZero (buffer, 2));
}

TEST (Processor, NonFiniteParametersNeverReachTheOutput)
{
    // Every parameter broken at once, before the prepare and during blocks,
    // processed and bypassed: the engine sees zeros and stays finite.
    const float broken[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };

    // Each non-finite value is stored into all eleven parameters at once.
    for (auto bad : broken)
    {
        VexaProcessor p;
        for (auto* id : vexa::ids::hostOrder)
            p.parameters.getRawParameterValue (id)->store (bad);

        // The values are broken before the prepare, so the prepare must cope with them too.
        p.prepareToPlay (44100.0, 512);
        juce::MidiBuffer midi;

        for (int block = 0; block < 20; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            fillNoise (buffer, block);
            // Even blocks are processed and odd blocks are bypassed, giving 20 blocks across both
            // paths.
            run (p, block % 2 == 0 ? Call::processed : Call::bypassed, buffer, midi);

            // ASSERT stops at the first non-finite sample, rather than reporting thousands of
            // failures.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << bad << " block " << block;
        }
    }
}
