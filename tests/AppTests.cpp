#include "AppHarness.h"
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <set>

using namespace vexa::test;

// The built app as a user meets it: started with a HOME of its own on a
// machine without a sound card, shown on the X server in $DISPLAY, closed
// from its window, its state kept in its settings file.

namespace
{
    juce::MemoryBlock decodedState (const juce::File& settings)
    {
        juce::MemoryBlock block;
        if (auto text = readSetting (settings, "filterState"))
            block.fromBase64Encoding (*text);
        return block;
    }

    /** Starts the app, waits for its window, and closes it again with the given close. */
    template <typename Close>
    void runOnce (const juce::File& home, Close&& close, const char* how)
    {
        SCOPED_TRACE (how);
        App app (home);
        ASSERT_TRUE (app.process().started()) << App::executable().getFullPathName();

        const auto window = app.waitForWindow();
        ASSERT_TRUE (window.has_value()) << "no window titled \"QUAB VEXA!\"; app log:\n" << app.process().log();
        EXPECT_EQ (windowTitle (*window), "QUAB VEXA!");

        const auto geometry = windowGeometry (*window);
        ASSERT_TRUE (geometry.has_value());
        EXPECT_GT (geometry->getWidth(), 100);
        EXPECT_GT (geometry->getHeight(), 100);

        // Drawn, not a blank rectangle. Under load the first paint may come
        // a little after the window is mapped, so look again for a while.
        std::set<juce::uint32> colours;
        for (auto deadline = juce::Time::getMillisecondCounter() + 10000;;)
        {
            const auto shot = screenshot (*window);
            ASSERT_TRUE (shot.has_value());
            EXPECT_EQ (shot->getBounds(), geometry->withZeroOrigin());
            colours.clear();
            for (int y = 0; y < shot->getHeight(); y += 4)
                for (int x = 0; x < shot->getWidth(); x += 4)
                    colours.insert (shot->getPixelAt (x, y).getARGB());

            if (colours.size() > 10u || juce::Time::getMillisecondCounter() > deadline)
                break;

            juce::Thread::sleep (100);
        }
        EXPECT_GT (colours.size(), 10u);

        // Still running while shown: it did not give up for want of a sound card.
        EXPECT_TRUE (app.process().isRunning());

        close (app, *window, *geometry);

        const auto exit = app.process().waitForExit (30000);
        ASSERT_TRUE (exit.has_value()) << "the app did not quit after its window was closed; its window:\n"
                                       << runTool ({ "xprop", "-id", std::to_string (*window) }).output
                                       << "its log:\n" << app.process().log();
        EXPECT_EQ (*exit, 0) << app.process().log();
    }

    void closeAsWindowManager (App&, WindowId window, juce::Rectangle<int>)
    {
        ASSERT_TRUE (requestClose (window));
    }

    void clickCloseButton (App&, WindowId window, juce::Rectangle<int> geometry)
    {
        // The shell draws its own title bar with the close button at its right end.
        ASSERT_TRUE (click (window, geometry.getWidth() - 14, 13));
    }
}

TEST (App, StartsShowsItsWindowAndSavesTheDefaultStateOnClose)
{
    if (! haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set: the app tests need an X server (tools/test starts one)";

    TemporaryFolder home;
    runOnce (home.get(), closeAsWindowManager, "closed by the window manager");
    if (HasFatalFailure())
        return;

    const auto settings = home.get().getChildFile (".config").getChildFile ("QUAB VEXA!.settings");
    ASSERT_TRUE (settings.existsAsFile());

    VexaProcessor fresh;
    const auto saved = decodedState (settings);
    EXPECT_EQ (saved.getSize(), 446u);
    EXPECT_EQ (saved, stateOf (fresh));
}

TEST (App, RestoresASavedStateAndWritesItBackUnchanged)
{
    if (! haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set: the app tests need an X server (tools/test starts one)";

    TemporaryFolder home;
    const auto settings = home.get().getChildFile (".config").getChildFile ("QUAB VEXA!.settings");

    VexaProcessor changed;
    setValues (changed, offDefaultValues());
    setValue (changed, "amount", 33.33f);
    const auto block = stateOf (changed);
    const auto encoded = block.toBase64Encoding();
    ASSERT_TRUE (writeSettings (settings, { { "filterState", encoded } }));

    // Twice, with both ways a user closes the window.
    runOnce (home.get(), clickCloseButton, "closed with the title bar's close button");
    if (HasFatalFailure())
        return;

    EXPECT_EQ (readSetting (settings, "filterState"), std::optional<juce::String> (encoded));

    runOnce (home.get(), closeAsWindowManager, "closed by the window manager");
    if (HasFatalFailure())
        return;

    EXPECT_EQ (readSetting (settings, "filterState"), std::optional<juce::String> (encoded));

    // What came back is the changed state, not a default one written over it.
    VexaProcessor check, fresh;
    load (check, decodedState (settings));
    EXPECT_EQ (rawValues (check), rawValues (changed));
    EXPECT_NE (rawValues (check), rawValues (fresh));
}

// A settings file whose state the processor refuses (here one that JUCE
// would decode into a binary value of (size_t) -1 bytes): the app starts
// as ever, with the default state, and saves that on close.
TEST (App, StartsOnAStateItRefusesAndSavesTheDefaultOnClose)
{
    if (! haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set: the app tests need an X server (tools/test starts one)";

    TemporaryFolder home;
    const auto settings = home.get().getChildFile (".config").getChildFile ("QUAB VEXA!.settings");

    juce::MemoryBlock refused;
    ASSERT_TRUE (juce::File (juce::String (VEXA_SOURCE_DIR) + "/tests/fuzz/corpus/binary-property").loadFileAsData (refused));
    ASSERT_TRUE (writeSettings (settings, { { "filterState", refused.toBase64Encoding() } }));

    runOnce (home.get(), closeAsWindowManager, "closed by the window manager");
    if (HasFatalFailure())
        return;

    VexaProcessor fresh;
    EXPECT_EQ (decodedState (settings), stateOf (fresh));
}
