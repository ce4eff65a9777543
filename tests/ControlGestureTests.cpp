// The controls' gestures, heard as a host hears them: through a listener on
// the parameter that records gesture begins, ends and values. The mouse events
// are built directly (a MouseEvent on Desktop's main mouse source, positions
// in canvas units) and handed to the control, so no display is needed; the
// last test drives the built app with the real pointer instead.

#include "AppHarness.h"
#include "ControlHarness.h"

#include <algorithm>
#include <optional>

using namespace controls;

namespace
{

using Heards = std::vector<Heard>;

/** A table-driven test on one control of a fresh editor: each case names the
    control (which) and the value its parameter starts at (start). A host
    listens to that parameter, and a pointer is on the control. */
template <typename Case>
class ControlCase : public testing::TestWithParam<Case>
{
protected:
    const Case c = this->GetParam();
    OpenEditor open { c.which, c.start };
    HostEar ear { open.parameter (c.which) };
    Pointer pointer { open.control (c.which) };
};

/** Counts the lit rows of a gain column from its render: the first dot of
    each row is dark ink when lit. */
int litRowsOf (juce::Component& column)
{
    const auto r = render (column);
    const auto h = (280.0f - 59.0f) / 24.0f;
    int lit = 0;

    for (int i = 0; i < 24; ++i)
    {
        const auto y = 280.0f - (float) (i + 1) * h + (h - 1.0f) / 2.0f - 3.5f;

        if (r.alphaAt (16, (int) y + 2) == litAlpha)
            ++lit;
    }

    return lit;
}

/** Counts the lit segments of a gain bar from its render. */
int litSegmentsOf (juce::Component& bar)
{
    const auto r = render (bar);
    const auto sw = 253.0f / 16.0f;
    int lit = 0;

    for (int i = 0; i < 16; ++i)
        if (r.alphaAt ((int) (43.25f + (float) i * sw) + 1, 15) == litAlpha)
            ++lit;

    return lit;
}

} // namespace

//==============================================================================
struct PressCase
{
    Which which;
    float start;
    float x;
    float expected;
};

void PrintTo (const PressCase& c, std::ostream* os)
{
    *os << c.which << " from " << c.start << ", pressed at x " << c.x;
}

class BarPress : public ControlCase<PressCase>
{
};

// A press without shift jumps to the pressed point on the track, and the
// release closes the gesture that the press opened.
TEST_P (BarPress, JumpsToThePressedPointOfTheTrack)
{
    pointer.down ({ c.x, 20.0f });
    EXPECT_EQ (ear.heard, (Heards { began(), setTo (onGrid (open.parameter (c.which), c.expected)) }));
    EXPECT_EQ (open.valueOf (c.which), onGrid (open.parameter (c.which), c.expected));

    pointer.up ({ c.x, 20.0f });
    EXPECT_EQ (ear.heard.back(), ended());
    EXPECT_EQ (ear.heard.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          BarPress,
                          testing::Values (PressCase { Which::up, 37.0f, 94.0f, 0.0f },
                                           PressCase { Which::up, 37.0f, 20.0f, 0.0f },
                                           PressCase { Which::up, 37.0f, 340.0f, 100.0f },
                                           PressCase { Which::up, 37.0f, 586.0f, 200.0f },
                                           PressCase { Which::up, 37.0f, 690.0f, 200.0f },
                                           PressCase { Which::down, 37.0f, 217.0f, 50.0f },
                                           // The pointer's fractional position counts: 168 would miss 0 dB.
                                           PressCase { Which::lowBar, 6.0f, 168.5f, 0.0f },
                                           PressCase { Which::midBar, -6.0f, 168.5f, 0.0f },
                                           PressCase { Which::highBar, 6.0f, 168.5f, 0.0f },
                                           PressCase { Which::lowBar, 6.0f, 42.0f, -12.0f },
                                           PressCase { Which::lowBar, 6.0f, 295.0f, 12.0f },
                                           PressCase { Which::lowBar, 6.0f, 360.0f, 12.0f }));

TEST (ControlGestures, ABarPressOnItsCurrentValueOpensAGestureButSendsNoValue)
{
    OpenEditor open;
    HostEar ear (open.parameter (Which::up));
    Pointer pointer (open.control (Which::up));

    pointer.down ({ 340.0f, 20.0f });
    pointer.up ({ 340.0f, 20.0f });

    EXPECT_EQ (ear.heard, (Heards { began(), ended() }));
}

//==============================================================================
struct ShiftCase
{
    Which which;
    float start;
    float expected;
};

void PrintTo (const ShiftCase& c, std::ostream* os)
{
    *os << c.which << " from " << c.start;
}

class ShiftDrag : public ControlCase<ShiftCase>
{
};

// With shift a bar press moves nothing, and a drag moves relative to the
// press: 200 units to the right raise the normalised value by 0.1.
TEST_P (ShiftDrag, PressMovesNothingAndTwoHundredUnitsRaiseATenth)
{
    pointer.down ({ 150.0f, 20.0f }, true);
    EXPECT_EQ (ear.heard, (Heards { began() }));
    EXPECT_EQ (open.valueOf (c.which), onGrid (open.parameter (c.which), c.start));

    pointer.drag ({ 350.0f, 20.0f }, true);
    pointer.up ({ 350.0f, 20.0f }, true);

    EXPECT_EQ (ear.heard, (Heards { began(), setTo (onGrid (open.parameter (c.which), c.expected)), ended() }));
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          ShiftDrag,
                          testing::Values (ShiftCase { Which::up, 100.0f, 120.0f },
                                           ShiftCase { Which::down, 0.0f, 20.0f },
                                           ShiftCase { Which::lowBar, 0.0f, 2.4f },
                                           ShiftCase { Which::highBar, 11.0f, 12.0f }));

//==============================================================================
struct VerticalCase
{
    Which which;
    float start;
    bool shift;
    std::vector<float> rises; // pointer travel upwards from the press, one drag step each
    std::vector<float> heard; // the values the host hears, in order
};

void PrintTo (const VerticalCase& c, std::ostream* os)
{
    *os << c.which << " from " << c.start << (c.shift ? " with shift" : "");
}

class VerticalDrag : public ControlCase<VerticalCase>
{
};

// Knobs and columns follow the pointer's travel up from the press: 250 units
// cover the range (2000 with shift); past either end the value holds.
TEST_P (VerticalDrag, FollowsTheTravelFromThePress)
{
    constexpr auto pressY = 150.0f;
    pointer.down ({ 40.0f, pressY }, c.shift);
    EXPECT_EQ (ear.heard, (Heards { began() }));

    for (auto rise : c.rises)
        pointer.drag ({ 40.0f, pressY - rise }, c.shift);

    pointer.up ({ 40.0f, pressY }, c.shift);

    Heards expected { began() };

    for (auto v : c.heard)
        expected.push_back (setTo (onGrid (open.parameter (c.which), v)));

    expected.push_back (ended());
    EXPECT_EQ (ear.heard, expected);
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          VerticalDrag,
                          testing::Values (
                              // 125 units make half, 250 the whole; further up holds, below the press holds at 0.
                              VerticalCase { Which::amount, 0.0f, false, { 125.0f, 250.0f, 400.0f, -60.0f, -300.0f }, { 50.0f, 100.0f, 0.0f } },
                              VerticalCase { Which::output, 0.0f, false, { -125.0f, -200.0f }, { -24.0f } },
                              VerticalCase { Which::amount, 0.0f, true, { 200.0f, 2000.0f, 2500.0f }, { 10.0f, 100.0f } },
                              VerticalCase { Which::lowColumn, -12.0f, false, { 125.0f }, { 0.0f } },
                              VerticalCase { Which::highColumn, 0.0f, true, { 200.0f, -200.0f }, { 2.4f, -2.4f } }));

// The shift state is read at every event; the press point and the value from
// before the jump stay as the press stored them.
TEST (ControlGestures, APressWithoutShiftContinuedWithShiftMovesFromTheValueBeforeTheJump)
{
    OpenEditor open;
    HostEar ear (open.parameter (Which::up));
    Pointer pointer (open.control (Which::up));

    pointer.down ({ 463.0f, 20.0f });          // jumps from 100 % to 150 %
    pointer.drag ({ 463.0f, 20.0f }, true);    // relative to 100 % at the press point
    pointer.drag ({ 263.0f, 20.0f }, true);    // 200 units left: a tenth lower
    pointer.drag ({ 217.0f, 20.0f }, false);   // without shift, back on the track
    pointer.up ({ 217.0f, 20.0f });

    const auto& up = open.parameter (Which::up);
    EXPECT_EQ (ear.heard,
               (Heards { began(), setTo (onGrid (up, 150.0f)), setTo (onGrid (up, 100.0f)), setTo (onGrid (up, 80.0f)),
                         setTo (onGrid (up, 50.0f)), ended() }));
}

TEST (ControlGestures, DragsAndReleasesWithoutAPressSendNothing)
{
    OpenEditor open;
    HostEar ear (open.parameter (Which::amount));
    Pointer pointer (open.control (Which::amount));

    pointer.drag ({ 40.0f, 10.0f });
    pointer.up ({ 40.0f, 10.0f });

    EXPECT_TRUE (ear.heard.empty());
    EXPECT_EQ (open.valueOf (Which::amount), 70.0f);
}

//==============================================================================
// The first press opens a gesture (and on a bar jumps), its release closes it,
// the second press does nothing, and the reset is one complete gesture.
TEST (ControlGestures, ADoubleClickResetsToTheDefaultAsOneCompleteGesture)
{
    OpenEditor open (Which::up, 150.0f);
    HostEar ear (open.parameter (Which::up));
    Pointer pointer (open.control (Which::up));

    pointer.down ({ 217.0f, 20.0f });
    pointer.up ({ 217.0f, 20.0f });
    pointer.down ({ 300.0f, 20.0f }, false, 2); // would jump to 83.74 % if it counted
    pointer.up ({ 300.0f, 20.0f }, false, 2);
    pointer.target.mouseDoubleClick (pointer.event ({ 300.0f, 20.0f }, false, 2));

    EXPECT_EQ (ear.heard, (Heards { began(), setTo (50.0f), ended(), began(), setTo (100.0f), ended() }));
}

TEST (ControlGestures, ADoubleClickResetsEveryKindToItsOwnDefault)
{
    const std::vector<std::pair<Which, float>> cases { { Which::amount, 70.0f },  { Which::bitcrush, 0.0f },
                                                       { Which::output, 0.0f },   { Which::down, 100.0f },
                                                       { Which::midBar, 0.0f },   { Which::lowColumn, 0.0f } };

    for (auto [which, byDefault] : cases)
    {
        OpenEditor open;
        open.set (which, open.parameter (which).convertFrom0to1 (0.13f));
        Pointer pointer (open.control (which));
        pointer.doubleClick ({ 30.0f, 20.0f });

        EXPECT_EQ (open.valueOf (which), byDefault) << placeOf (which).parameterName;
    }
}

TEST (ControlGestures, ADoubleClickOnTheDefaultSendsOnlyThePressesGesture)
{
    OpenEditor open;
    HostEar ear (open.parameter (Which::amount));
    Pointer pointer (open.control (Which::amount));

    pointer.doubleClick ({ 110.0f, 100.0f });

    EXPECT_EQ (ear.heard, (Heards { began(), ended() }));
}

//==============================================================================
struct WheelCase
{
    Which which;
    float start;
    float deltaY;
    bool shift;
    std::optional<float> expected; // nothing when the host hears nothing
    float deltaX = 0.0f;
};

void PrintTo (const WheelCase& c, std::ostream* os)
{
    *os << c.which << " from " << c.start << ", wheel " << c.deltaX << ", " << c.deltaY << (c.shift ? " with shift" : "");
}

class Wheel : public ControlCase<WheelCase>
{
};

// One wheel unit moves a tenth of the range (a hundredth with shift) as one
// complete gesture; at either end a further step sends nothing.
TEST_P (Wheel, StepsATenthOfTheRangeAsOneGesture)
{
    pointer.wheel (c.deltaY, c.shift, c.deltaX);

    if (c.expected.has_value())
        EXPECT_EQ (ear.heard, (Heards { began(), setTo (onGrid (open.parameter (c.which), *c.expected)), ended() }));
    else
        EXPECT_EQ (ear.heard, Heards {});
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          Wheel,
                          testing::Values (WheelCase { Which::amount, 70.0f, 1.0f, false, 80.0f },
                                           WheelCase { Which::amount, 70.0f, -1.0f, false, 60.0f },
                                           WheelCase { Which::amount, 70.0f, 1.0f, true, 71.0f },
                                           WheelCase { Which::amount, 70.0f, 0.5f, false, 75.0f },
                                           WheelCase { Which::up, 100.0f, 1.0f, false, 120.0f },
                                           WheelCase { Which::output, 0.0f, 1.0f, false, 4.8f },
                                           WheelCase { Which::output, 0.0f, -1.0f, true, -0.48f },
                                           WheelCase { Which::lowBar, 0.0f, 1.0f, false, 2.4f },
                                           WheelCase { Which::midColumn, 0.0f, -1.0f, false, -2.4f },
                                           WheelCase { Which::amount, 95.0f, 1.0f, false, 100.0f },
                                           WheelCase { Which::amount, 100.0f, 1.0f, false, std::nullopt },
                                           WheelCase { Which::amount, 0.0f, -1.0f, false, std::nullopt },
                                           WheelCase { Which::up, 200.0f, 3.0f, false, std::nullopt },
                                           WheelCase { Which::highColumn, -12.0f, -1.0f, true, std::nullopt },
                                           // Sideways wheel movement is not read.
                                           WheelCase { Which::amount, 70.0f, 0.0f, false, std::nullopt, 1.0f }));

TEST (ControlGestures, AWheelStepDuringADragIsAGestureOfItsOwn)
{
    OpenEditor open (Which::amount, 0.0f);
    HostEar ear (open.parameter (Which::amount));
    Pointer pointer (open.control (Which::amount));

    pointer.down ({ 40.0f, 150.0f });
    pointer.drag ({ 40.0f, 25.0f });
    pointer.wheel (1.0f);
    pointer.up ({ 40.0f, 25.0f });

    EXPECT_EQ (ear.heard, (Heards { began(), setTo (50.0f), began(), setTo (60.0f), ended(), ended() }));
}

//==============================================================================
// Both controls of a band are bound to the same parameter, each through its
// own attachment: a drag on one shows on the other at once.
TEST (ControlGestures, TheTwoControlsOfABandMoveTogether)
{
    OpenEditor open;
    EXPECT_EQ (litRowsOf (open.control (Which::lowColumn)), 12);
    EXPECT_EQ (litSegmentsOf (open.control (Which::lowBar)), 8);

    Pointer bar (open.control (Which::lowBar));
    bar.down ({ 295.0f, 20.0f }); // +12 dB
    EXPECT_EQ (litRowsOf (open.control (Which::lowColumn)), 24);
    bar.drag ({ 42.0f, 20.0f });  // -12 dB
    EXPECT_EQ (litRowsOf (open.control (Which::lowColumn)), 0);
    bar.up ({ 42.0f, 20.0f });

    Pointer column (open.control (Which::lowColumn));
    column.down ({ 40.0f, 200.0f });
    column.drag ({ 40.0f, 75.0f }); // half the range up: 0 dB
    EXPECT_EQ (litSegmentsOf (open.control (Which::lowBar)), 8);
    column.drag ({ 40.0f, -100.0f });
    EXPECT_EQ (litSegmentsOf (open.control (Which::lowBar)), 16);
    column.up ({ 40.0f, -100.0f });

    // The other bands did not move.
    EXPECT_EQ (litRowsOf (open.control (Which::midColumn)), 12);
    EXPECT_EQ (litSegmentsOf (open.control (Which::highBar)), 8);
}

//==============================================================================
TEST (ControlGestures, EveryControlShowsTheUpDownCursorAndIsNamedAfterItsParameter)
{
    OpenEditor open;

    for (auto& place : places())
    {
        auto& c = open.control (place.which);
        EXPECT_EQ (c.getName(), juce::String (place.parameterName));
        EXPECT_EQ (c.getTitle(), juce::String (place.parameterName));
        EXPECT_TRUE (c.getMouseCursor() == juce::MouseCursor::UpDownResizeCursor) << place.parameterName;
    }
}

// The host must never be left with an open gesture: deleting the editor in
// the middle of a drag ends it.
TEST (ControlGestures, ClosingTheEditorDuringADragEndsTheGesture)
{
    for (auto which : { Which::amount, Which::up, Which::midBar, Which::highColumn })
    {
        OpenEditor open;
        open.set (which, open.parameter (which).convertFrom0to1 (0.2f));
        HostEar ear (open.parameter (which));
        Pointer pointer (open.control (which));

        pointer.down ({ 100.0f, 150.0f });
        pointer.drag ({ 110.0f, 140.0f });
        const auto beforeClosing = ear.heard.size();

        open.editor.reset();

        ASSERT_EQ (ear.heard.size(), beforeClosing + 1) << placeOf (which).parameterName;
        EXPECT_EQ (ear.heard.back(), ended());
        EXPECT_EQ (std::count (ear.heard.begin(), ear.heard.end(), began()), 1);
    }
}

TEST (ControlGestures, ClosingTheEditorWithNoDragSendsNothing)
{
    OpenEditor open;
    HostEar ear (open.parameter (Which::amount));
    Pointer pointer (open.control (Which::amount));

    pointer.down ({ 100.0f, 150.0f });
    pointer.up ({ 100.0f, 150.0f });
    open.editor.reset();

    EXPECT_EQ (ear.heard, (Heards { began(), ended() }));
}

//==============================================================================
// The built app under the X server in $DISPLAY, driven with the real pointer
// (xdotool): what a user does with the controls ends up in the state the app
// saves when its window closes.

class ControlApp : public vexa::test::EditorInApp
{
};

TEST_F (ControlApp, DragsAndADoubleClickInTheRunningAppEndUpInItsSavedState)
{
    using namespace vexa::test;

    const auto shot = [&]
    {
        auto image = screenshot (window);
        EXPECT_TRUE (image.has_value());
        return image.value_or (juce::Image());
    };

    // The knobs' centres and the middle gain bar's 0 dB point, on the canvas.
    const auto amount = canvas.toWindow (175.0f, 623.0f);
    const auto bitcrush = canvas.toWindow (450.0f, 623.0f);
    const auto output = canvas.toWindow (725.0f, 623.0f);
    const auto midZero = canvas.toWindow (268.5f, 432.0f);
    const auto bitcrushArea = canvas.toWindow (juce::Rectangle<int> (340, 535, 220, 290)).reduced (2);

    const auto before = shot();

    // 40 pixels down on the amount knob: 40 / 0.45 canvas units, 0.004 of the range each.
    ASSERT_TRUE (drag (window, amount, amount + juce::Point<int> (0, 40)));
    // 30 pixels up on the output knob.
    ASSERT_TRUE (drag (window, output, output - juce::Point<int> (0, 30)));

    // Bitcrush moved, then a double-click puts it back to its default.
    ASSERT_TRUE (drag (window, bitcrush, bitcrush - juce::Point<int> (0, 30)));
    juce::Thread::sleep (300);
    const auto moved = shot();
    EXPECT_FALSE (sameArea (before, moved, bitcrushArea)) << "the bitcrush drag showed nothing";

    juce::Thread::sleep (600); // apart from the drag's release, so not a triple click
    ASSERT_TRUE (runTool ({ "xdotool", "mousemove", "--window", std::to_string (window), std::to_string (bitcrush.x),
                            std::to_string (bitcrush.y), "click", "--repeat", "2", "--delay", "80", "1" })
                     .ok());
    juce::Thread::sleep (300);
    const auto reset = shot();
    EXPECT_TRUE (sameArea (before, reset, bitcrushArea)) << "the double-click did not bring the knob back";

    // The middle band's gain bar, pressed at its 0 dB point and dragged right;
    // the pointer stays over it, so its readout shows in the screenshot.
    const auto midTo = midZero + juce::Point<int> (28, 0);
    ASSERT_TRUE (drag (window, midZero, midTo));
    juce::Thread::sleep (300);

    ASSERT_TRUE (keepForALook (shot(), "controls-app.png"));
    ASSERT_TRUE (closeApp());

    VexaProcessor check;
    ASSERT_TRUE (loadSavedState (check));
    const auto valueOf = [&] (const char* id)
    { return dynamic_cast<juce::AudioParameterFloat&> (*check.parameters.getParameter (id)).get(); };

    // What each gesture gives for the pixels the pointer really travelled;
    // one grid step of slack for the window's float scale.
    const auto travel = 40.0f / AppCanvas::scale;
    EXPECT_NEAR (valueOf (vexa::ids::amount), 100.0f * (0.7f - 0.004f * travel), 0.011f);
    EXPECT_NEAR (valueOf (vexa::ids::output), -24.0f + 48.0f * (0.5f + 0.004f * 30.0f / AppCanvas::scale), 0.011f);
    EXPECT_EQ (valueOf (vexa::ids::bitcrush), 0.0f);

    const auto midX = canvas.toCanvas (midTo).x - 100.0f; // in the gain bar
    EXPECT_NEAR (valueOf (vexa::ids::midGain), -12.0f + 24.0f * (midX - 42.0f) / 253.0f, 0.011f);

    // Nothing else moved.
    EXPECT_EQ (valueOf (vexa::ids::up), 100.0f);
    EXPECT_EQ (valueOf (vexa::ids::down), 100.0f);
    EXPECT_EQ (valueOf (vexa::ids::lowGain), 0.0f);
    EXPECT_EQ (valueOf (vexa::ids::highGain), 0.0f);
}
