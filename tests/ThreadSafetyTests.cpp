#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The three threads a host runs at once: automation arriving through the
// host interface, the audio callback, and the message thread opening and
// closing the editor. Its real worth is under ThreadSanitizer (the
// thread-sanitised build runs it); in the ordinary build it still checks that
// all three make progress and the audio stays finite.

namespace juce::detail
{
// JUCE's Linux message loop step; the tests' thread is the message thread.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

/** Runs the message loop on this (the message) thread for a while, so that
    timers and async updates of the editor and the parameter tree fire. */
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

} // namespace

TEST (ThreadSafety, AutomationAudioAndEditorAtOnce)
{
    constexpr int automationRounds = 500;

    VexaProcessor p;
    p.setRateAndBufferSizeDetails (44100.0, 32);
    p.prepareToPlay (44100.0, 32);

    std::atomic<bool> automationDone { false };
    std::atomic<bool> stopAudio { false };
    std::atomic<juce::int64> blocks { 0 };
    std::atomic<juce::int64> badSamples { 0 };
    std::atomic<int> rounds { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        juce::Random noise (11);

        while (! stopAudio.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    buffer.setSample (ch, i, noise.nextFloat() - 0.5f);

            if (blocks.load() % 64 < 8)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        badSamples.fetch_add (1);

            blocks.fetch_add (1);
        }
    });

    std::thread automation ([&]
    {
        juce::Random random (12);
        const auto parameters = p.getParameters();

        for (int round = 0; round < automationRounds; ++round)
        {
            // As a host's automation does: values only, no gestures (those
            // come from the editor).
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextFloat());

            rounds.store (round + 1);

            // Paced like automation, so that it spans several editors' lives.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        automationDone.store (true);
    });

    int editorsOpened = 0;
    while (! automationDone.load() || editorsOpened < 3)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ++editorsOpened;

        pumpMessages (15);
        auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        pumpMessages (15);

        editor.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);
        pumpMessages (5);
    }

    automation.join();
    stopAudio.store (true);
    audio.join();
    pumpMessages (20);

    std::cout << "[ threads  ] " << rounds.load() << " automation rounds, " << blocks.load() << " audio blocks, "
              << editorsOpened << " editors opened and closed" << std::endl;

    EXPECT_EQ (rounds.load(), automationRounds);
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (blocks.load(), 100);
}
