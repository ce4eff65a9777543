// The four looks of the controls, on renders: each control of an open editor
// painted alone, at scale 1 (canvas units are pixels), on a transparent image
// with JUCE's software renderer, so every dot and mark can be checked at its
// pixel. The renderer also writes down each text drawn, read back from its
// glyphs, so readouts are checked as texts.

#include "AppHarness.h"
#include "ControlHarness.h"

#include <cmath>

#include <dlfcn.h>

using namespace controls;

namespace
{

constexpr auto inkArgb = 0xff10150du;
constexpr auto creamArgb = 0xffe5ddc5u;

int alphaOf (float alpha)
{
    return juce::Colour (inkArgb).withAlpha (alpha).getAlpha();
}

/** The lit state of every segment of a bar or gain bar, read from all its
    dots; a dot that is neither lit nor unlit fails the test. */
std::vector<bool> segmentsOf (const Render& r, bool gain)
{
    // The layout at the panel's bounds: 5 x 3 dots per segment on a bar,
    // 3 x 3 on a gain bar.
    const auto bx = gain ? 42.0f : 94.0f;
    const auto bw = gain ? 253.0f : 492.0f;
    const auto count = gain ? 16 : 18;
    const auto columns = gain ? 3 : 5;
    const auto pitch = gain ? 4.4375f : 4.9666667f;
    const float rows[] { gain ? 13.34375f : 13.55f, gain ? 17.78125f : 18.516666f, gain ? 22.21875f : 23.483334f };
    const auto first = gain ? 43.25f : 95.25f;
    juce::ignoreUnused (bx);

    std::vector<bool> lit;

    for (int i = 0; i < count; ++i)
    {
        const auto x = first + (float) i * (bw / (float) count);
        const auto a = r.alphaAt ((int) x + 1, (int) rows[0] + 1);
        EXPECT_TRUE (a == litAlpha || a == unlitAlpha) << "segment " << i << " alpha " << a;

        for (auto y : rows)
            for (int c = 0; c < columns; ++c)
                EXPECT_EQ (r.alphaAt ((int) (x + (float) c * pitch) + 1, (int) y + 1), a)
                    << "segment " << i << " dot " << c << " at row " << y;

        lit.push_back (a == litAlpha);
    }

    return lit;
}

int countLit (const std::vector<bool>& lit)
{
    return (int) std::count (lit.begin(), lit.end(), true);
}

/** Rows of a gain column at the panel's bounds: row i's dots, from the bottom. */
float columnRowTop (int i)
{
    const auto h = (280.0f - 59.0f) / 24.0f;
    return 280.0f - (float) (i + 1) * h + (h - 1.0f) / 2.0f - 7.0f / 2.0f;
}

std::vector<bool> rowsOf (const Render& r)
{
    std::vector<bool> lit;

    for (int i = 0; i < 24; ++i)
    {
        const auto y = (int) columnRowTop (i) + 2;
        const auto a = r.alphaAt (16, y);
        EXPECT_TRUE (a == litAlpha || a == unlitAlpha) << "row " << i << " alpha " << a;

        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (r.alphaAt (14 + 7 * k + 2, y), a) << "row " << i << " dot " << k;

        lit.push_back (a == litAlpha);
    }

    return lit;
}

/** One control of a fresh editor, its parameter set first as a host would,
    rendered alone. */
Render renderOf (Which which, float value)
{
    OpenEditor open (which, value);
    return render (open.control (which));
}

/** How much light a pixel gives: its brightest channel, premultiplied, so
    transparent and black pixels both give 0. */
float brightness (juce::Colour c)
{
    return c.getFloatAlpha() * c.getBrightness();
}

/** The brightest pixel around a point of a render, within one pixel. */
float brightestAround (const Render& r, float x, float y)
{
    const auto px = (int) std::floor (x);
    const auto py = (int) std::floor (y);
    auto best = 0.0f;

    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = juce::jmax (best, brightness (r.image.getPixelAt (px + dx, py + dy)));

    return best;
}

} // namespace

//==============================================================================
// Knobs

// The picture turns with the value about (110, 88): its pointer lies on the
// first long tick at 0, stands straight up at half and lies on the last long
// tick at full scale.
TEST (ControlLooks, TheKnobPictureTurnsFromTheFirstToTheLastLongTick)
{
    OpenEditor open;
    const float ticks[] { -2.36f, 0.0f, 2.36f };

    for (int which = 0; which < 3; ++which)
    {
        open.set (Which::amount, 50.0f * (float) which);
        const auto r = render (open.control (Which::amount));

        for (int tick = 0; tick < 3; ++tick)
        {
            const auto a = ticks[tick];
            const auto along = [&] (float radius)
            { return brightestAround (r, 110.0f + std::sin (a) * radius, 88.0f - std::cos (a) * radius); };

            // The long tick itself, cream, always there.
            EXPECT_GT (along (84.0f), 0.45f) << "tick " << tick;
            // The picture's pointer bar runs from about 14 to 54 units out.
            const auto pointer = along (35.0f);

            if (tick == which)
                EXPECT_GT (pointer, 0.6f) << "value " << which << ", tick " << tick;
            else
                EXPECT_LT (pointer, 0.3f) << "value " << which << ", tick " << tick;
        }
    }
}

TEST (ControlLooks, TheKnobTicksAreLongEveryFifthAndShortBetween)
{
    OpenEditor open;
    const auto r = render (open.control (Which::bitcrush));

    for (int i = 0; i <= 20; ++i)
    {
        const auto a = (float) ((double) i * 4.72 / 20.0 - 2.36);
        const auto at = [&] (float radius)
        { return brightestAround (r, 110.0f + std::sin (a) * radius, 88.0f - std::cos (a) * radius); };

        EXPECT_GT (at (82.0f), 0.45f) << "tick " << i;

        // The top of the scale reaches past the control's top edge (y 88 - 91),
        // where the control cannot paint.
        if (88.0f - std::cos (a) * 89.0f < 1.0f)
            continue;

        if (i % 5 == 0)
            EXPECT_GT (at (89.0f), 0.45f) << "long tick " << i;
        else
            EXPECT_LT (at (89.5f), 0.1f) << "short tick " << i;

        // Nothing of the scale reaches inside radius 79, where the picture lies.
        EXPECT_LT (at (76.0f), 0.1f) << "inside tick " << i;
    }
}

struct ReadoutCase
{
    Which which;
    float value;
    const char* text;
};

void PrintTo (const ReadoutCase& c, std::ostream* os)
{
    *os << c.which << " at " << c.value;
}

class KnobReadout : public testing::TestWithParam<ReadoutCase>
{
};

// Integers round halves away from zero; only the knob captioned "OUTPUT"
// reads in decibels, with one decimal.
TEST_P (KnobReadout, ShowsTheValueWithTheUnitOfItsCaption)
{
    const auto c = GetParam();
    const auto r = renderOf (c.which, c.value);

    EXPECT_EQ (r.textsIn ({ 14.0f, 231.0f, 192.0f, 40.0f }), std::vector<juce::String> { c.text });

    for (auto& t : r.texts)
        if (t.text == c.text)
        {
            EXPECT_EQ (t.height, 26.0f);
            EXPECT_EQ (t.colour, juce::Colour (inkArgb));
        }
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          KnobReadout,
                          testing::Values (ReadoutCase { Which::output, 0.0f, "0.0 dB" },
                                           ReadoutCase { Which::output, -3.5f, "-3.5 dB" },
                                           ReadoutCase { Which::output, 24.0f, "24.0 dB" },
                                           ReadoutCase { Which::output, 4.76f, "4.8 dB" },
                                           ReadoutCase { Which::amount, 70.0f, "70 %" },
                                           ReadoutCase { Which::amount, 70.5f, "71 %" },
                                           ReadoutCase { Which::amount, 70.49f, "70 %" },
                                           ReadoutCase { Which::amount, 0.0f, "0 %" },
                                           ReadoutCase { Which::bitcrush, 100.0f, "100 %" },
                                           ReadoutCase { Which::bitcrush, 2.5f, "3 %" }));

TEST (ControlLooks, KnobCaptionsArePrintedOnTheCaseInCream)
{
    OpenEditor open;

    for (auto [which, caption] : { std::pair { Which::amount, "AMOUNT" }, std::pair { Which::bitcrush, "BITCRUSH" },
                                   std::pair { Which::output, "OUTPUT" } })
    {
        const auto r = render (open.control (which));
        EXPECT_EQ (r.textsIn ({ 0.0f, 178.0f, 220.0f, 35.0f }), std::vector<juce::String> { caption });

        for (auto& t : r.texts)
        {
            if (t.text == caption)
            {
                EXPECT_EQ (t.colour, juce::Colour (creamArgb));
            }
        }
    }
}

//==============================================================================
// Percent bars

/** A value, and how many segments or rows it lights. */
struct LitCase
{
    float value;
    int lit;
};

void PrintTo (const LitCase& c, std::ostream* os)
{
    *os << c.value << " lighting " << c.lit;
}

class BarSegments : public testing::TestWithParam<LitCase>
{
};

// A segment lights when the value reaches its upper end, or comes within
// 0.001 of it: 99.9 % (n 0.4995) lights the ninth, 99.7 % does not.
TEST_P (BarSegments, LightFromTheLeftUpToTheValue)
{
    const auto c = GetParam();
    const auto lit = segmentsOf (renderOf (Which::up, c.value), false);

    ASSERT_EQ (lit.size(), 18u);
    EXPECT_EQ (countLit (lit), c.lit);

    for (int i = 0; i < 18; ++i)
        EXPECT_EQ (lit[(size_t) i], i < c.lit) << "segment " << i;
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          BarSegments,
                          testing::Values (LitCase { 100.0f, 9 },
                                           LitCase { 0.0f, 0 },
                                           LitCase { 200.0f, 18 },
                                           LitCase { 99.9f, 9 },
                                           LitCase { 99.7f, 8 },
                                           LitCase { 10.9f, 0 },
                                           LitCase { 10.95f, 1 }));

TEST (ControlLooks, ABarHasItsOutlineCaptionAndPercentReadout)
{
    const auto r = renderOf (Which::down, 34.5f);

    EXPECT_EQ (r.textsIn ({ 0.0f, 0.0f, 92.0f, 39.0f }), std::vector<juce::String> { "DOWN" });
    EXPECT_EQ (r.textsIn ({ 603.0f, 0.0f, 97.0f, 39.0f }), std::vector<juce::String> { "35 %" });

    // The outline (94, 12, 492, 18) with a 1.2 line: full on its edges, and
    // nothing just outside them.
    const auto outline = alphaOf (0.75f);
    EXPECT_EQ (r.alphaAt (300, 12), outline);
    EXPECT_EQ (r.alphaAt (94, 20), outline);
    EXPECT_EQ (r.alphaAt (585, 20), outline);
    EXPECT_EQ (r.alphaAt (300, 11), 0);
    EXPECT_EQ (r.alphaAt (93, 20), 0);
    EXPECT_EQ (r.alphaAt (586, 20), 0);
}

//==============================================================================
// Gain bars

TEST (ControlLooks, AGainBarAtZeroDecibelsLightsHalfWithItsCentreMark)
{
    OpenEditor open;
    const auto r = render (open.control (Which::midBar));
    const auto lit = segmentsOf (r, true);

    ASSERT_EQ (lit.size(), 16u);
    EXPECT_EQ (countLit (lit), 8);
    EXPECT_TRUE (lit[7]);
    EXPECT_FALSE (lit[8]);

    // The mark is a 1-unit line at x 168.5 from y 7 to 33: exactly pixel
    // column 168, drawn over the segments.
    const auto mark = alphaOf (0.7f);

    for (int y : { 7, 8, 10, 32 })
    {
        EXPECT_EQ (r.alphaAt (168, y), mark) << "y " << y;
        EXPECT_EQ (r.alphaAt (167, y), 0) << "y " << y;
        EXPECT_EQ (r.alphaAt (169, y), 0) << "y " << y;
    }

    EXPECT_EQ (r.alphaAt (168, 6), 0);
    EXPECT_EQ (r.alphaAt (168, 33), 0);
}

TEST (ControlLooks, AGainBarShowsNoReadoutWhileThePointerIsElsewhere)
{
    const auto r = renderOf (Which::lowBar, 2.5f);

    EXPECT_EQ (r.textsIn ({ 0.0f, 0.0f, 33.0f, 40.0f }), std::vector<juce::String> { "L" });
    EXPECT_EQ (r.texts.size(), 1u);

    for (int y = 0; y < 40; ++y)
        for (int x = 302; x < 365; ++x)
            ASSERT_EQ (r.alphaAt (x, y), 0) << x << ", " << y;
}

//==============================================================================
// Gain columns

class ColumnRows : public testing::TestWithParam<LitCase>
{
};

// L = the nearest integer to n x 24, halves away from zero: -10.5 dB is
// n x 24 = 1.5 and lights 2 rows.
TEST_P (ColumnRows, LightFromTheBottomUpToTheValue)
{
    const auto c = GetParam();
    const auto lit = rowsOf (renderOf (Which::highColumn, c.value));

    ASSERT_EQ (lit.size(), 24u);

    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (lit[(size_t) i], i < c.lit) << "row " << i;
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          ColumnRows,
                          testing::Values (LitCase { 0.0f, 12 },
                                           LitCase { -10.5f, 2 },
                                           LitCase { -10.51f, 1 },
                                           LitCase { -12.0f, 0 },
                                           LitCase { 12.0f, 24 },
                                           // n x 24 = 4.5: away from zero, not to even.
                                           LitCase { -7.5f, 5 }));

TEST (ControlLooks, AGainColumnsDotsAndCentreLineStandWhereTheLayoutPutsThem)
{
    OpenEditor open;
    const auto r = render (open.control (Which::lowColumn));

    // Row 0 at y 271.39581 and row 23 at y 59.604168, dots 5.46 square on a
    // pitch of 7 from x 14: full pixels inside, nothing in the gaps.
    for (auto [top, lit] : { std::pair { 271.39581f, true }, std::pair { 59.604168f, false } })
    {
        const auto y = (int) top + 1;

        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ (r.alphaAt (14 + 7 * k, y), lit ? litAlpha : unlitAlpha) << "dot " << k;
            EXPECT_EQ (r.alphaAt (18 + 7 * k, y + 3), lit ? litAlpha : unlitAlpha) << "dot " << k;
            EXPECT_EQ (r.alphaAt (20 + 7 * k, y), 0) << "gap after dot " << k;
        }

        EXPECT_EQ (r.alphaAt (13, y), 0);
    }

    EXPECT_EQ (r.alphaAt (30, 58), 0);
    EXPECT_EQ (r.alphaAt (30, 278), 0);

    // The centre line, 1.5 thick at y 169.5 from x 9 to 75.
    const auto line = alphaOf (0.85f);
    EXPECT_EQ (r.alphaAt (9, 169), line);
    EXPECT_EQ (r.alphaAt (10, 169), line);
    EXPECT_EQ (r.alphaAt (74, 169), line);
    EXPECT_EQ (r.alphaAt (8, 169), 0);
    EXPECT_EQ (r.alphaAt (75, 169), 0);
}

struct ColumnTextCase
{
    float gain;
    const char* text;
};

void PrintTo (const ColumnTextCase& c, std::ostream* os)
{
    *os << "gain " << c.gain;
}

class ColumnText : public testing::TestWithParam<ColumnTextCase>
{
};

// A plus sign only above 0.05 dB; the minus comes from the number.
TEST_P (ColumnText, ShowsTheSignedGainAboveItsUnit)
{
    const auto c = GetParam();
    const auto r = renderOf (Which::midColumn, c.gain);

    EXPECT_EQ (r.textsIn ({ 0.0f, 16.0f, 84.0f, 32.0f }), std::vector<juce::String> { "M" });
    EXPECT_EQ (r.textsIn ({ 0.0f, 285.0f, 84.0f, 29.0f }), std::vector<juce::String> { c.text });
    EXPECT_EQ (r.textsIn ({ 0.0f, 311.0f, 84.0f, 23.0f }), std::vector<juce::String> { "dB" });
}

INSTANTIATE_TEST_SUITE_P (Controls,
                          ColumnText,
                          testing::Values (ColumnTextCase { 0.06f, "+0.1" },
                                           ColumnTextCase { 0.04f, "0.0" },
                                           ColumnTextCase { 0.0f, "0.0" },
                                           ColumnTextCase { -3.5f, "-3.5" },
                                           ColumnTextCase { 12.0f, "+12.0" },
                                           ColumnTextCase { -12.0f, "-12.0" }));

// A change made anywhere (here, as a host would) reaches the view at once.
TEST (ControlLooks, AHostChangeShowsOnBothViewsOfABand)
{
    OpenEditor open (Which::highBar, 12.0f);

    EXPECT_EQ (countLit (segmentsOf (render (open.control (Which::highBar)), true)), 16);
    EXPECT_EQ (render (open.control (Which::highColumn)).textsIn ({ 0.0f, 285.0f, 84.0f, 29.0f }),
               std::vector<juce::String> { "+12.0" });
}

//==============================================================================
// The gain bar's readout, which needs the real mouse source to know where the
// pointer is: the editor is put on a desktop window and fed pointer events
// through its peer, as the windowing system would. Needs a display (the test
// run provides one).

namespace
{

struct EditorOnScreen : OpenEditor
{
    EditorOnScreen()
    {
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->setSize (900, 1400); // scale 1: editor units are canvas units
    }

    ~EditorOnScreen()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    void pointerAt (juce::Point<float> p, bool buttonDown)
    {
        time += 50;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                             p,
                                             buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)
                                                        : juce::ModifierKeys(),
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation,
                                             time);
    }

    std::vector<juce::String> gainReadout (Which which)
    {
        return render (control (which)).textsIn ({ 302.0f, 0.0f, 66.0f, 40.0f });
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};

/** JUCE looks the window-manager atoms up once, when it first connects to the
    display, and outside a standalone app it leaves Xlib's error handler in
    place: on a bare X server where no window manager made them, putting a
    window on the desktop would end the test run. Makes every one that a JUCE
    window reads, through a connection kept open so the server keeps them, as
    on any desktop. (The app tests' harness makes only those the shell needs.) */
bool provideWindowAtoms()
{
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using Sync = int (*) (void*, int);

    auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (xlib == nullptr)
        return false;

    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (xlib, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (xlib, "XInternAtom"));
    auto sync = reinterpret_cast<Sync> (dlsym (xlib, "XSync"));

    if (openDisplay == nullptr || internAtom == nullptr || sync == nullptr)
        return false;

    auto* display = openDisplay (nullptr);

    if (display == nullptr)
        return false;

    for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                        "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);

    sync (display, 0);
    return true;
}

// Before main, so before JUCE first connects to the display, whichever test
// comes first; without a display this does nothing.
const bool windowAtomsProvided = provideWindowAtoms();

} // namespace

TEST (ControlLooks, AGainBarShowsItsReadoutWhileHoveredAndWhileDragged)
{
    if (! vexa::test::haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set: this test needs an X server (tools/test starts one)";

    ASSERT_TRUE (windowAtomsProvided);

    // The window must not sit over an app that another test drives.
    vexa::test::ScreenTurn turn;
    ASSERT_TRUE (turn.held());

    EditorOnScreen screen;
    screen.set (Which::lowBar, 2.5f);

    // The low gain bar is at (100, 370) on the panel.
    screen.pointerAt ({ 268.5f, 390.0f }, false);
    ASSERT_TRUE (screen.control (Which::lowBar).isMouseOverOrDragging (false));
    EXPECT_EQ (screen.gainReadout (Which::lowBar), std::vector<juce::String> { "2.5" }); // no plus sign
    EXPECT_TRUE (screen.gainReadout (Which::midBar).empty());

    screen.pointerAt ({ 50.0f, 50.0f }, false);
    EXPECT_TRUE (screen.gainReadout (Which::lowBar).empty());

    // Pressed at the track's middle (0 dB), then dragged straight down off
    // the bar, over the knobs: the readout stays until the release.
    screen.pointerAt ({ 268.5f, 390.0f }, false);
    screen.pointerAt ({ 268.5f, 390.0f }, true);
    EXPECT_EQ (screen.valueOf (Which::lowBar), 0.0f);
    screen.pointerAt ({ 268.5f, 700.0f }, true);
    EXPECT_EQ (screen.gainReadout (Which::lowBar), std::vector<juce::String> { "0.0" });

    screen.pointerAt ({ 268.5f, 700.0f }, false);
    EXPECT_TRUE (screen.gainReadout (Which::lowBar).empty());
    EXPECT_EQ (screen.valueOf (Which::lowBar), 0.0f);
}
