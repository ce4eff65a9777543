#pragma once

// What the editor's tests share: finding a view by name, comparing and keeping
// pictures, mouse events built by hand, and the running app's editor for the
// tests that drive it with the real pointer.

#include "AppHarness.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace vexa::test
{

/** The first component below the parent with the name, depth first. */
inline juce::Component* findByName (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;

        if (auto* found = findByName (*child, name))
            return found;
    }

    return nullptr;
}

/** True when two pictures are the same size and alike in every pixel. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

/** Writes a picture as a PNG file into the build folder, for a look by eye
    after the run. */
inline bool keepForALook (const juce::Image& picture, const juce::String& fileName)
{
    const auto file = juce::File (VEXA_BUILD_DIR).getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
}

/** A left-button mouse event as JUCE's dispatch would hand it to a component,
    positions in the component's own units. Only the main mouse source is
    named; nothing goes through it. */
inline juce::MouseEvent mouseEvent (juce::Component& target,
                                    juce::Point<float> position,
                                    juce::Point<float> downPosition,
                                    bool shift,
                                    int clicks)
{
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                          | (shift ? juce::ModifierKeys::shiftModifier : 0));
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             mods,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &target,
                             &target,
                             now,
                             downPosition,
                             now,
                             clicks,
                             false);
}

/** The case's grain as the background art starts it, one draw of a
    juce::Random seeded 3247 per pixel, row by row from the top left, over the
    given number of rows (the rest left black): near-black, faintly green, up
    to four levels lighter to the left. Worked out here from the seed, apart
    from the editor's drawing code. */
inline juce::Image caseGrain (int rows)
{
    constexpr int width = 900;
    juce::Image image (juce::Image::RGB, width, 1400, true, juce::SoftwareImageType());
    juce::Random random (3247);

    for (int y = 0; y < rows; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto level = random.nextInt (14) + 14 + (int) (4.0 * (1.0 - x / 900.0));
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) level, (juce::uint8) (level + 1), (juce::uint8) level));
        }
    }

    return image;
}

//==============================================================================
/** The same picture in the area, give or take the antialiasing at the
    controls' fractional edges, which differs between a whole-window paint and
    a repaint of one control at scale 0.45. */
inline bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);

            if (std::abs (p.getRed() - q.getRed()) > 16 || std::abs (p.getGreen() - q.getGreen()) > 16
                || std::abs (p.getBlue() - q.getBlue()) > 16)
                return false;
        }
    }

    return true;
}

//==============================================================================
/** Where a window pixel lies in the app's window, for a canvas point: the
    editor fills the window inside its border, below the title bar and the
    shell's notice, at its first size (405 x 630, scale 0.45). */
struct AppCanvas
{
    AppCanvas() = default;

    explicit AppCanvas (juce::Rectangle<int> window)
        : border ((window.getWidth() - 405) / 2), origin (border, window.getHeight() - border - 630)
    {
    }

    juce::Point<int> toWindow (float x, float y) const
    {
        return origin + juce::Point<int> (juce::roundToInt (x * scale), juce::roundToInt (y * scale));
    }

    juce::Point<float> toCanvas (juce::Point<int> p) const { return (p - origin).toFloat() / scale; }

    juce::Rectangle<int> toWindow (juce::Rectangle<int> r) const
    {
        return { toWindow ((float) r.getX(), (float) r.getY()), toWindow ((float) r.getRight(), (float) r.getBottom()) };
    }

    static constexpr float scale = 0.45f;
    int border = 0;
    juce::Point<int> origin;
};

/** The built app under the X server in $DISPLAY, with a HOME of its own and
    its window shown, for tests that drive the editor in it with the real
    pointer. Skips without a display. Name the suites that use it *App: they
    run one at a time. */
class EditorInApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "DISPLAY is not set: the app tests need an X server (tools/test starts one)";

        app = std::make_unique<App> (home.get());
        ASSERT_TRUE (app->process().started()) << App::executable().getFullPathName();

        const auto shown = app->waitForWindow();
        ASSERT_TRUE (shown.has_value()) << "no window; app log:\n" << app->process().log();
        window = *shown;

        const auto geometry = windowGeometry (window);
        ASSERT_TRUE (geometry.has_value());
        canvas = AppCanvas (*geometry);
        ASSERT_GE (canvas.border, 0);
        ASSERT_GT (canvas.origin.y, 0);
    }

    /** Closes the window as a user does; the app must end cleanly. */
    ::testing::AssertionResult closeApp()
    {
        if (! requestClose (window))
            return ::testing::AssertionFailure() << "the close request could not be sent";

        const auto exit = app->process().waitForExit (30000);

        if (! exit.has_value())
            return ::testing::AssertionFailure() << "the app did not end; its log:\n" << app->process().log();

        if (*exit != 0)
            return ::testing::AssertionFailure() << "the app ended with " << *exit << "; its log:\n" << app->process().log();

        return ::testing::AssertionSuccess();
    }

    /** Loads the processor state that the app saved in its settings at its
        close; false, with the reason, when there is none to load. */
    ::testing::AssertionResult loadSavedState (VexaProcessor& into) const
    {
        const auto text = readSetting (app->settingsFile(), "filterState");

        if (! text.has_value())
            return ::testing::AssertionFailure() << "no state in " << app->settingsFile().getFullPathName();

        juce::MemoryBlock block;

        if (! block.fromBase64Encoding (*text))
            return ::testing::AssertionFailure() << "the saved state is not base64: " << *text;

        into.setStateInformation (block.getData(), (int) block.getSize());
        return ::testing::AssertionSuccess();
    }

    TemporaryFolder home;
    std::unique_ptr<App> app;
    WindowId window = 0;
    AppCanvas canvas;
};

} // namespace vexa::test
