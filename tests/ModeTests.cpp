#include <gtest/gtest.h>

// The stand-in window below makes one X window of its own. The X headers
// come after GoogleTest's, whose names they would clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EditorHarness.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RecordingRenderer.h"

#include <algorithm>
#include <vector>

namespace
{

using vexa::test::findByName;
using vexa::test::samePixels;

// The colour printed and lit on the case.
const juce::Colour caseCream { 0xffe5ddc5 };

/** One paint of a key: its pixels and what it drew. The filled rounded
    rectangles come in the order shadow, well, side, top of the cap. */
struct KeyPaint
{
    juce::Image image;
    std::vector<RecordingRenderer::Shape> filled, outlines, ellipses;

    juce::Rectangle<float> cap() const { return filled.at (3).area; }
    bool lit() const { return juce::exactlyEqual (cap().getY(), 13.0f); }

    bool hasFocusRing() const
    {
        return std::any_of (outlines.begin(), outlines.end(), [] (const auto& s) { return juce::exactlyEqual (s.cornerSize, 4.0f); });
    }
};

KeyPaint paintKey (juce::Component& key)
{
    juce::Image image (juce::Image::ARGB, key.getWidth(), key.getHeight(), true, juce::SoftwareImageType());
    RecordingRenderer recorder (image);

    {
        juce::Graphics g (recorder);
        key.paintEntireComponent (g, true);
    }

    return { image, recorder.filledShapes, recorder.outlines, recorder.ellipses };
}

/** What the host hears from the "mode" parameter. */
struct HostLog final : public juce::AudioProcessorParameter::Listener
{
    std::vector<juce::String> events;

    void parameterValueChanged (int, float newValue) override { events.push_back ("value " + juce::String (newValue, 2)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};

using Events = std::vector<juce::String>;

/** A window that exists only for JUCE: events reach the components through
    it as they would through a real one, and it always holds the focus. JUCE
    sets the pointer's shape on the peer's native window, so it gets an
    invisible one of its own. */
class StandInPeer final : public juce::ComponentPeer
{
public:
    StandInPeer (juce::Component& c, int flags)
        : juce::ComponentPeer (c, flags)
    {
        if (display != nullptr)
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            auto* x11 = juce::X11Symbols::getInstance();
            window = x11->xCreateWindow (display, x11->xDefaultRootWindow (display), 0, 0, 1, 1, 0, CopyFromParent,
                                         InputOnly, nullptr, 0, nullptr);
        }
    }

    ~StandInPeer() override
    {
        if (window != 0)
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xDestroyWindow (display, window);
        }
    }

    void* getNativeHandle() const override { return (void*) window; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    bool isShowing() const override { return true; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    ::Display* const display = juce::XWindowSystem::getInstance()->getDisplay();
    ::Window window = 0;
    juce::Rectangle<int> bounds;
};

/** The top-level component that holds the editor, as the app's window does.
    It stands at negative screen coordinates, where the system's real pointer
    can never be: JUCE asks where that is when a button updates its state on
    a drag or a focus change, and the answer must be "not over any key". */
class Stage final : public juce::Component
{
public:
    explicit Stage (juce::Component& content)
    {
        addAndMakeVisible (content);
        setBounds (-5000, -5000, content.getWidth(), content.getHeight());
        setVisible (true);
        addToDesktop (0);
    }

    ~Stage() override { removeFromDesktop(); }

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new StandInPeer (*this, styleFlags); }
};

/** The editor on the desktop with its three keys, driven by mouse events sent
    through the window as the system would send them. Runs with or without a
    display. */
class ModeKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.reset (processor.createEditor());
        stage = std::make_unique<Stage> (*editor);
        peer = stage->getPeer();
        ASSERT_NE (peer, nullptr);

        mode = findByName (*editor, "Compression character");
        ASSERT_NE (mode, nullptr);

        for (auto* name : vexa::modeChoices)
        {
            keys.push_back (dynamic_cast<juce::Button*> (findByName (*mode, name)));
            ASSERT_NE (keys.back(), nullptr) << name;
        }

        parameter = processor.parameters.getParameter (vexa::ids::mode);
        parameter->addListener (&host);
    }

    void TearDown() override
    {
        if (parameter != nullptr)
            parameter->removeListener (&host);

        stage.reset();
        editor.reset();
    }

    juce::Point<float> onScreen (juce::Component& c, juce::Point<float> local) const
    {
        return c.localPointToGlobal (local);
    }

    juce::Point<float> centreOf (int key) const
    {
        return onScreen (*keys[(size_t) key], keys[(size_t) key]->getLocalBounds().toFloat().getCentre());
    }

    /** The pointer at a screen position, its button held or not. */
    void pointer (juce::Point<float> screen, bool buttonDown)
    {
        const auto mods = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        time += 1000; // far enough apart that no two clicks make a double-click
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    void click (int key)
    {
        pointer (centreOf (key), true);
        pointer (centreOf (key), false);
    }

    int selectedIndex() const { return (int) parameter->convertFrom0to1 (parameter->getValue()); }

    VexaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<Stage> stage;
    juce::ComponentPeer* peer = nullptr;
    juce::Component* mode = nullptr;
    std::vector<juce::Button*> keys;
    juce::RangedAudioParameter* parameter = nullptr;
    HostLog host;

private:
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F (ModeKeys, KeysAreLaidOutInThreeEqualPartsWithGaps)
{
    EXPECT_EQ (mode->getBounds(), juce::Rectangle<int> (105, 1281, 690, 78));
    EXPECT_EQ (keys[0]->getBounds(), juce::Rectangle<int> (0, 0, 218, 78));
    EXPECT_EQ (keys[1]->getBounds(), juce::Rectangle<int> (236, 0, 218, 78));
    EXPECT_EQ (keys[2]->getBounds(), juce::Rectangle<int> (472, 0, 218, 78));

    for (size_t i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ (keys[i]->getButtonText(), juce::String (vexa::modeChoices[i]));
        EXPECT_TRUE (keys[i]->getWantsKeyboardFocus());
        EXPECT_FALSE (keys[i]->getClickingTogglesState());
        EXPECT_EQ (keys[i]->getRadioGroupId(), 0);
    }
}

TEST_F (ModeKeys, KeyCapGeometryUnlitAndLit)
{
    // Key 0 is unlit at the default mode; key 1 ("PUNCH") is lit.
    struct Case
    {
        int key;
        bool lit;
        juce::Rectangle<float> cap;
        juce::Colour side;
        juce::Colour top;
        juce::Colour topBottom;
        float rimAlpha;
    };

    const Case cases[] {
        { 0, false, { 6, 8, 206, 56 }, juce::Colour (0xff25241f), juce::Colour (0xff51483a), juce::Colour (0xff24231e), 0.28f },
        { 1, true, { 6, 13, 206, 56 }, juce::Colour (0xff6b3319), juce::Colour (0xff9f5b28), juce::Colour (0xff5a2c16), 0.12f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto paint = paintKey (*keys[(size_t) c.key]);
        ASSERT_EQ (paint.filled.size(), 4u);

        EXPECT_EQ (paint.filled[0].area, (juce::Rectangle<float> (1, 5, 216, 74)));
        EXPECT_EQ (paint.filled[0].cornerSize, 11.0f);
        EXPECT_EQ (paint.filled[0].fill.colour, juce::Colours::black.withAlpha (0.66f));

        EXPECT_EQ (paint.filled[1].area, (juce::Rectangle<float> (3, 4, 212, 70)));
        EXPECT_EQ (paint.filled[1].cornerSize, 9.0f);
        EXPECT_EQ (paint.filled[1].fill.colour, juce::Colour (0xff0a0b0a));

        // The side's top is at 14 whether the cap is up or down.
        EXPECT_EQ (paint.filled[2].area, (juce::Rectangle<float> (6, 14, 206, 56)));
        EXPECT_EQ (paint.filled[2].cornerSize, 7.0f);
        EXPECT_EQ (paint.filled[2].fill.colour, c.side);

        EXPECT_EQ (paint.filled[3].area, c.cap);
        EXPECT_EQ (paint.filled[3].cornerSize, 7.0f);
        ASSERT_TRUE (paint.filled[3].fill.isGradient());
        const auto& top = *paint.filled[3].fill.gradient;
        EXPECT_EQ (top.getColour (0), c.top);
        EXPECT_EQ (top.getColour (top.getNumColours() - 1), c.topBottom);
        EXPECT_EQ (top.point1, c.cap.getTopLeft());
        EXPECT_EQ (top.point2, c.cap.getBottomLeft());

        ASSERT_EQ (paint.outlines.size(), 1u); // the rim; no focus ring without focus
        EXPECT_EQ (paint.outlines[0].area, c.cap.reduced (0.7f));
        EXPECT_EQ (paint.outlines[0].cornerSize, 6.0f);
        EXPECT_EQ (paint.outlines[0].thickness, 1.0f);
        EXPECT_EQ (paint.outlines[0].fill.colour, caseCream.withAlpha (c.rimAlpha));

        EXPECT_EQ (paint.lit(), c.lit);
    }

    // Lit means orange: the glow shows beside the caption, where an unlit cap is a dull grey-brown.
    const auto unlit = paintKey (*keys[0]).image.getPixelAt (14, 40);
    const auto lit = paintKey (*keys[1]).image.getPixelAt (14, 40);
    EXPECT_GT (lit.getRed() - lit.getBlue(), 60) << lit.toDisplayString (true);
    EXPECT_LT (unlit.getRed() - unlit.getBlue(), 40) << unlit.toDisplayString (true);
}

TEST_F (ModeKeys, StartsWithTheParametersModeLit)
{
    EXPECT_EQ (selectedIndex(), 1);
    EXPECT_FALSE (keys[0]->getToggleState());
    EXPECT_TRUE (keys[1]->getToggleState());
    EXPECT_FALSE (keys[2]->getToggleState());
    EXPECT_FALSE (paintKey (*keys[0]).lit());
    EXPECT_TRUE (paintKey (*keys[1]).lit());
    EXPECT_FALSE (paintKey (*keys[2]).lit());
}

TEST_F (ModeKeys, StartsLitForAModeSetBeforeTheEditorOpens)
{
    stage.reset();
    editor.reset();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.0f));
    host.events.clear();

    editor.reset (processor.createEditor());
    auto* keyZero = dynamic_cast<juce::Button*> (findByName (*editor, "SMOOTH"));
    auto* keyOne = dynamic_cast<juce::Button*> (findByName (*editor, "PUNCH"));
    ASSERT_NE (keyZero, nullptr);
    ASSERT_NE (keyOne, nullptr);

    EXPECT_TRUE (keyZero->getToggleState());
    EXPECT_FALSE (keyOne->getToggleState());
    EXPECT_TRUE (paintKey (*keyZero).lit());
    EXPECT_TRUE (host.events.empty());
}

TEST_F (ModeKeys, ClickSetsTheModeAsOneCompleteGesture)
{
    struct Case
    {
        int key;
        Events heard;
    };

    const Case cases[] {
        { 0, { "begin", "value 0.00", "end" } },
        { 2, { "begin", "value 1.00", "end" } },
        { 1, { "begin", "value 0.50", "end" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        host.events.clear();

        click (c.key);

        EXPECT_EQ (host.events, c.heard);
        EXPECT_EQ (selectedIndex(), c.key);

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (keys[(size_t) i]->getToggleState(), i == c.key) << i;
            EXPECT_EQ (paintKey (*keys[(size_t) i]).lit(), i == c.key) << i;
        }
    }
}

TEST_F (ModeKeys, ClickOnTheSelectedKeySendsNothing)
{
    // The first click also gives the key the focus; from then on a click changes nothing at all.
    click (1);
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (selectedIndex(), 1);

    const auto before = paintKey (*keys[1]);
    click (1);

    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (selectedIndex(), 1);
    EXPECT_TRUE (keys[1]->getToggleState());
    EXPECT_FALSE (keys[0]->getToggleState());
    EXPECT_FALSE (keys[2]->getToggleState());
    EXPECT_TRUE (samePixels (paintKey (*keys[1]).image, before.image));
}

TEST_F (ModeKeys, HeldKeyIsLitAndGoesDarkWhenReleasedOutside)
{
    const auto dark = paintKey (*keys[0]);
    ASSERT_FALSE (dark.lit());

    pointer (centreOf (0), true);

    const auto held = paintKey (*keys[0]);
    EXPECT_TRUE (keys[0]->isDown());
    EXPECT_TRUE (held.lit());
    EXPECT_FALSE (keys[0]->getToggleState()); // held, not selected
    EXPECT_TRUE (host.events.empty());         // a key acts on release

    // Slide off the key, above it on the panel, and let go there.
    const auto outside = onScreen (*keys[0], { 109.0f, -60.0f });
    pointer (outside, true);
    pointer (outside, false);

    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (selectedIndex(), 1);
    EXPECT_FALSE (keys[0]->isDown());
    EXPECT_FALSE (paintKey (*keys[0]).lit());
    EXPECT_TRUE (keys[1]->getToggleState());
}

TEST_F (ModeKeys, HoverBrightensOnlyAnUnselectedKey)
{
    for (int key : { 0, 1 })
    {
        SCOPED_TRACE (key);
        const bool selected = key == 1;

        pointer (onScreen (*mode, { 345.0f, -40.0f }), false); // above the keys
        const auto away = paintKey (*keys[(size_t) key]);
        ASSERT_FALSE (keys[(size_t) key]->isOver());

        pointer (centreOf (key), false);
        ASSERT_TRUE (keys[(size_t) key]->isOver());
        const auto over = paintKey (*keys[(size_t) key]);

        const auto& topAway = *away.filled.at (3).fill.gradient;
        const auto& topOver = *over.filled.at (3).fill.gradient;

        if (selected)
        {
            EXPECT_EQ (topOver.getColour (0), topAway.getColour (0));
            EXPECT_TRUE (samePixels (over.image, away.image));
        }
        else
        {
            EXPECT_EQ (topOver.getColour (0), juce::Colour (0xff51483a).brighter (0.14f));
            EXPECT_EQ (topAway.getColour (0), juce::Colour (0xff51483a));

            // Brighter in every channel near the cap's top, clear of the caption.
            const auto a = away.image.getPixelAt (14, 12);
            const auto o = over.image.getPixelAt (14, 12);
            EXPECT_GT (o.getRed(), a.getRed());
            EXPECT_GT (o.getGreen(), a.getGreen());
            EXPECT_GT (o.getBlue(), a.getBlue());
        }

        EXPECT_TRUE (host.events.empty());
    }

    pointer (onScreen (*mode, { 345.0f, -40.0f }), false);
}

TEST_F (ModeKeys, ClickedKeyShowsTheFocusRingUntilTheFocusMoves)
{
    for (auto* key : keys)
        EXPECT_FALSE (paintKey (*key).hasFocusRing());

    click (2);
    ASSERT_TRUE (keys[2]->hasKeyboardFocus (false));

    const auto focused = paintKey (*keys[2]);
    ASSERT_EQ (focused.outlines.size(), 2u);
    EXPECT_EQ (focused.outlines[1].area, (juce::Rectangle<float> (9, 16, 200, 50))); // lit: the cap is 5 lower
    EXPECT_EQ (focused.outlines[1].cornerSize, 4.0f);
    EXPECT_EQ (focused.outlines[1].thickness, 1.0f);
    EXPECT_EQ (focused.outlines[1].fill.colour, caseCream.withAlpha (0.65f));

    // The mode moves away from outside: the key goes dark but keeps the focus, and its ring rises with the cap.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.0f));
    const auto unlit = paintKey (*keys[2]);
    ASSERT_FALSE (unlit.lit());
    ASSERT_EQ (unlit.outlines.size(), 2u);
    EXPECT_EQ (unlit.outlines[1].area, (juce::Rectangle<float> (9, 11, 200, 50)));

    click (1);
    EXPECT_FALSE (paintKey (*keys[2]).hasFocusRing());
    EXPECT_TRUE (paintKey (*keys[1]).hasFocusRing());
    EXPECT_FALSE (paintKey (*keys[0]).hasFocusRing());
}

TEST_F (ModeKeys, GrainIsTheSameInEveryPaintAndOnEveryKey)
{
    // The caps where a 218 x 78 key has them: 206 x 56 at (6, 8), 5 lower lit.
    const juce::Rectangle<float> unlitCap { 6.0f, 8.0f, 206.0f, 56.0f };
    const juce::Rectangle<float> litCap { 6.0f, 13.0f, 206.0f, 56.0f };

    // The 420 dots of a generator seeded 491, three draws each: across, down, alpha.
    struct Dot
    {
        float fx, fy, fa;

        juce::Rectangle<float> on (juce::Rectangle<float> cap) const
        {
            return { cap.getX() + fx * cap.getWidth(), cap.getY() + fy * cap.getHeight(), 1.3f, 1.0f };
        }
    };

    std::vector<Dot> dots;
    juce::Random grain (491);

    for (int i = 0; i < 420; ++i)
    {
        const auto fx = grain.nextFloat();
        const auto fy = grain.nextFloat();
        const auto fa = grain.nextFloat();
        dots.push_back ({ fx, fy, fa });
    }

    // "PUNCH" is lit at the default mode, the other two are not. Every key,
    // every paint: the same dots on its cap.
    for (size_t key = 0; key < 3; ++key)
    {
        SCOPED_TRACE (key);
        const auto cap = key == 1 ? litCap : unlitCap;
        const auto paint = paintKey (*keys[key]);
        ASSERT_EQ (paint.ellipses.size(), dots.size());

        for (size_t i = 0; i < dots.size(); ++i)
        {
            ASSERT_EQ (paint.ellipses[i].area, dots[i].on (cap)) << i;
            ASSERT_EQ (paint.ellipses[i].fill.colour, caseCream.withAlpha (dots[i].fa * 0.12f)) << i;
        }

        EXPECT_TRUE (samePixels (paintKey (*keys[key]).image, paint.image));
    }

    // And it shows, over the cap's top and under its sheen: between the rim and
    // the caption, a strong dot makes its pixels lighter than the same pixels a
    // few units to the left, where no dot lies. Both gradients run downwards,
    // so those pixels would otherwise be alike.
    const auto image = paintKey (*keys[0]).image;

    auto brightness = [&image] (juce::Rectangle<int> block)
    {
        int sum = 0;

        for (int y = block.getY(); y < block.getBottom(); ++y)
            for (int x = block.getX(); x < block.getRight(); ++x)
                sum += image.getPixelAt (x, y).getRed() + image.getPixelAt (x, y).getGreen() + image.getPixelAt (x, y).getBlue();

        return sum;
    };

    int compared = 0;

    for (const auto& dot : dots)
    {
        const auto area = dot.on (unlitCap);

        if (dot.fa < 0.5f || area.getX() < 12.0f || area.getRight() > 200.0f || area.getY() < 11.0f || area.getBottom() > 18.0f)
            continue;

        const juce::Rectangle<int> covered ((int) area.getX(), (int) area.getY(), 3, 2);
        const auto beside = covered.translated (-4, 0);

        const auto clear = std::none_of (dots.begin(), dots.end(), [&] (const Dot& other)
                                         { return other.on (unlitCap).intersects (beside.toFloat()); });

        if (! clear)
            continue;

        EXPECT_GT (brightness (covered), brightness (beside) + 8) << area.toString();
        ++compared;
    }

    EXPECT_GE (compared, 5);
}

TEST_F (ModeKeys, ModeChangedFromOutsideLightsItsKeyAtOnce)
{
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (2.0f));

    // No gesture and no second value: the keys only listened.
    EXPECT_EQ (host.events, Events ({ "value 1.00" }));
    EXPECT_FALSE (keys[0]->getToggleState());
    EXPECT_FALSE (keys[1]->getToggleState());
    EXPECT_TRUE (keys[2]->getToggleState());
    EXPECT_TRUE (paintKey (*keys[2]).lit());
    EXPECT_FALSE (paintKey (*keys[1]).lit());

    // A loaded state goes the same way.
    juce::MemoryBlock state;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.0f));
    processor.getStateInformation (state);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f));
    ASSERT_TRUE (keys[1]->getToggleState());

    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (keys[0]->getToggleState());
    EXPECT_FALSE (keys[1]->getToggleState());
}

TEST_F (ModeKeys, TinyKeysGetAnEmptyCapAndNoNegativeSize)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<float> cap;
    };

    const Case cases[] {
        { 12, 78, { 6, 8, 0, 56 } },
        { 218, 22, { 6, 8, 206, 0 } },
        { 2, 3, { 6, 8, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        keys[0]->setSize (c.width, c.height);
        const auto paint = paintKey (*keys[0]);
        ASSERT_EQ (paint.filled.size(), 4u);
        EXPECT_EQ (paint.cap(), c.cap);

        for (const auto& s : paint.filled)
            EXPECT_TRUE (s.area.getWidth() >= 0.0f && s.area.getHeight() >= 0.0f);

        for (const auto& s : paint.outlines)
            EXPECT_TRUE (s.area.getWidth() >= 0.0f && s.area.getHeight() >= 0.0f);
    }
}

} // namespace

//==============================================================================
class ModeApp : public vexa::test::EditorInApp
{
};

TEST_F (ModeApp, AKeyClickedWithTheRealPointerIsSavedAtClose)
{
    using namespace vexa::test;

    // The middle of the "DESTROY" key: the selector at (105, 1281), its third
    // key 472 units in and 218 x 78 large.
    const auto destroy = canvas.toWindow (105.0f + 472.0f + 109.0f, 1281.0f + 39.0f);
    const auto before = screenshot (window);
    ASSERT_TRUE (before.has_value());

    ASSERT_TRUE (click (window, destroy.x, destroy.y));
    juce::Thread::sleep (400); // the badge follows at the panel's next tick

    const auto after = screenshot (window);
    ASSERT_TRUE (after.has_value());
    const auto badge = canvas.toWindow (juce::Rectangle<int> (644, 202, 145, 29));
    EXPECT_FALSE (sameArea (*before, *after, badge)) << "the badge did not follow the click";
    ASSERT_TRUE (keepForALook (*after, "mode-app-first-size.png"));

    // Larger, as a user drags the window's corner: the panel scales with it.
    ASSERT_TRUE (runTool ({ "xdotool", "windowsize", std::to_string (window), "700", "1150" }).ok());
    juce::Thread::sleep (800);
    const auto larger = screenshot (window);
    ASSERT_TRUE (larger.has_value());
    EXPECT_GT (larger->getWidth(), after->getWidth());
    ASSERT_TRUE (keepForALook (*larger, "mode-app-larger.png"));

    ASSERT_TRUE (closeApp());

    VexaProcessor check;
    ASSERT_TRUE (loadSavedState (check));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (*check.parameters.getParameter (vexa::ids::mode)).getIndex(), 2);
}
