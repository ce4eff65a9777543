// The screen kit lives in the unnamed namespace of the editor's source, so this
// file compiles that source itself. The editor class is renamed here so that
// its definitions cannot collide with the app's own.
#define VexaEditor ScreenKitTestEditor
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#include "PluginEditor.cpp"
#pragma GCC diagnostic pop
#undef VexaEditor

#include "RecordingRenderer.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{

ScreenText makeScreenText()
{
    return { juce::Typeface::createSystemTypefaceFor (BinaryData::newtetris_ttf, (size_t) BinaryData::newtetris_ttfSize),
             juce::Typeface::createSystemTypefaceFor (BinaryData::oldblock_TTF, (size_t) BinaryData::oldblock_TTFSize) };
}

// A transparent ARGB software image, so getPixelAt reads back exactly what was drawn and anyInk
// can treat alpha 0 as untouched. The default 900 x 1400 holds every screen used below; the lowest
// bezel reaches 873 + 350 + 12 = 1235.
juce::Image blankImage (int w = 900, int h = 1400)
{
    return { juce::Image::ARGB, w, h, true, juce::SoftwareImageType() };
}

// Compares pixel by pixel. Images with different bounds differ outright, and the first pixel that
// differs ends the scan.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// Returns true at the first pixel in the area whose alpha is non-zero. An empty area reads no
// pixels and gives false.
bool anyInk (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;

    return false;
}

// Turns a 0..1 alpha into the byte the tests expect by rounding to nearest. For example, 0.09 ×
// 255 = 22.95 gives 23.
juce::uint8 expectedAlphaByte (float alpha)
{
    return (juce::uint8) juce::roundToInt (alpha * 255.0f);
}

/** One screen painted by lcd into a recording context. */
struct PaintedScreen
{
    // image is declared before renderer because members initialise in declaration order, and
    // renderer is built on image.
    PaintedScreen (juce::Rectangle<float> area, float radius, bool bezel)
        : image (blankImage()), renderer (image)
    {
        // This Graphics lives only for the constructor, so everything lcd draws is recorded before
        // any test reads the members.
        juce::Graphics g (renderer);
        // The clip bounds are read on both sides of lcd so the tests can check that lcd hands the
        // clip back as it found it.
        clipBefore = g.getClipBounds();
        lcd (g, area, radius, bezel);
        clipAfter = g.getClipBounds();
    }

    juce::Image image;
    RecordingRenderer renderer;
    juce::Rectangle<int> clipBefore, clipAfter;
};

} // namespace

//==============================================================================
TEST (ScreenKit, PaletteColours)
{
    // Pins the two palette colours that later tests use by name.
    EXPECT_EQ (ink.getARGB(), 0xff10150du);
    EXPECT_EQ (cream.getARGB(), 0xffe5ddc5u);
}

TEST (ScreenKit, DotMatrixCellsFillOneListOnTheCellGrid)
{
    // Each case gives an area, its corner radius and the rows and columns of cells expected.
    struct Case
    {
        juce::Rectangle<float> area;
        float radius;
        int rows, columns;
    };

    // The counts match a cell fitting when its far edge, 3 + 6k + 4.5, stays within the side. For
    // a side of 30, k runs from 0 to 3, giving four cells; for 770, k runs to 127, giving 128. A
    // side of 7.5 fits exactly one cell and 7.4 fits none.
    const Case cases[] = {
        { { 0.0f, 0.0f, 30.0f, 30.0f }, 6.0f, 4, 4 },
        { { 65.0f, 166.0f, 770.0f, 344.0f }, 23.0f, 57, 128 },   // top screen: 7296 cells
        { { 306.0f, 873.0f, 288.0f, 350.0f }, 23.0f, 58, 47 },   // lower screen: 2726 cells
        { { 14.0f, 231.0f, 192.0f, 40.0f }, 6.0f, 6, 31 },       // a knob's readout
        { { 10.0f, 10.0f, 7.5f, 30.0f }, 2.0f, 4, 1 },           // exactly one column fits
        { { 10.0f, 10.0f, 30.0f, 7.5f }, 2.0f, 1, 4 },
        { { 10.0f, 10.0f, 7.4f, 30.0f }, 2.0f, 0, 0 },           // too narrow for a cell
        { { 10.0f, 10.0f, 30.0f, 7.0f }, 2.0f, 0, 0 },
        { { 10.0f, 10.0f, 0.0f, 0.0f }, 6.0f, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString());

        // Each case is painted with and without a bezel, and the matrix must come out the same
        // either way.
        for (auto bezel : { false, true })
        {
            PaintedScreen screen (c.area, c.radius, bezel);
            const auto& lists = screen.renderer.cellLists;

            // One fill for the whole matrix, even when it is empty.
            ASSERT_EQ (lists.size(), 1u);

            const auto& cells = lists[0].cells;
            // The one rectangle list holds exactly rows × columns cells. For an empty matrix, the
            // list is still recorded but holds no rectangles.
            ASSERT_EQ (cells.getNumRectangles(), c.rows * c.columns);

            std::set<float> xs, ys;

            for (int i = 0; i < cells.getNumRectangles(); ++i)
            {
                const auto cell = cells.getRectangle (i);
                // jmax keeps the division defined when a case has no columns. Such cases have no
                // cells, so the loop body never runs for them.
                const auto row = i / juce::jmax (1, c.columns);
                const auto column = i % juce::jmax (1, c.columns);

                // Row by row from the top, left to right, on a pitch of 6.
                EXPECT_EQ (cell, juce::Rectangle<float> (c.area.getX() + 3.0f + 6.0f * (float) column,
                                                         c.area.getY() + 3.0f + 6.0f * (float) row,
                                                         4.5f,
                                                         4.5f));
                // Collecting the distinct left and top edges checks the grid's shape independently
                // of the order check: each column and each row must have its own coordinate.
                xs.insert (cell.getX());
                ys.insert (cell.getY());
            }

            EXPECT_EQ ((int) xs.size(), c.columns);
            EXPECT_EQ ((int) ys.size(), c.rows);

            EXPECT_EQ (lists[0].fill.colour.getARGB(), 0x17a6b283u); // 0xffa6b283 at 0.09: alpha byte 23

            // The matrix is clipped to the glass 2 units in, and the clip ends with it.
            ASSERT_EQ (screen.renderer.pathClips.size(), 1u);
            const auto clip = screen.renderer.pathClips[0];
            EXPECT_FLOAT_EQ (clip.getX(), c.area.getX() + 2.0f);
            EXPECT_FLOAT_EQ (clip.getY(), c.area.getY() + 2.0f);
            // jmax covers areas narrower than 4. The 0 x 0 screen's clip is expected to have zero
            // width and height, not -4.
            EXPECT_NEAR (clip.getWidth(), juce::jmax (0.0f, c.area.getWidth() - 4.0f), 1.0e-4f);
            EXPECT_NEAR (clip.getHeight(), juce::jmax (0.0f, c.area.getHeight() - 4.0f), 1.0e-4f);
            EXPECT_EQ (screen.clipAfter, screen.clipBefore);
        }
    }

    // The 30 x 30 screen's cells start at offsets 3, 9, 15 and 21 in both directions.
    PaintedScreen small ({ 0.0f, 0.0f, 30.0f, 30.0f }, 6.0f, false);
    std::set<float> offsets;

    // Only x offsets are gathered here. The screen is square, and the case loop has already
    // checked y on the same pitch.
    for (auto cell : small.renderer.cellLists[0].cells)
        offsets.insert (cell.getX());

    EXPECT_EQ (offsets, (std::set<float> { 3.0f, 9.0f, 15.0f, 21.0f }));
}

TEST (ScreenKit, BezelBodyShadowRingsAndRim)
{
    // Each case gives the number of shadow rings and the shadow's strength at the first and last
    // ring. With a bezel there are 30 rings; without one there are 16.
    struct Case
    {
        juce::Rectangle<float> area;
        float radius;
        bool bezel;
        int rings;
        float firstA, lastA; // the shadow's A at the first and the last ring
    };

    const Case cases[] = {
        { { 65.0f, 166.0f, 770.0f, 344.0f }, 23.0f, true, 30, 0.9989f, 0.0209f },
        { { 306.0f, 873.0f, 288.0f, 350.0f }, 23.0f, true, 30, 0.9989f, 0.0209f },
        { { 14.0f, 231.0f, 192.0f, 40.0f }, 6.0f, false, 16, 0.9961f, 0.0234f },
        { { 65.0f, 166.0f, 770.0f, 344.0f }, 23.0f, false, 16, 0.9961f, 0.0234f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString() + (c.bezel ? " with bezel" : " without bezel"));

        PaintedScreen screen (c.area, c.radius, c.bezel);
        const auto& outlines = screen.renderer.outlines;
        const auto& filled = screen.renderer.filledShapes;
        const auto x = c.area.getX(), y = c.area.getY(), w = c.area.getWidth(), h = c.area.getHeight();
        const auto r = c.radius;

        // Outlines come in this order: the two bezel rings (bezel only), then one per shadow ring,
        // then the rim last. Filled shapes are the plate (bezel only) and then the body.
        const auto bezelOutlines = c.bezel ? 2u : 0u;
        ASSERT_EQ (outlines.size(), bezelOutlines + (size_t) c.rings + 1u);
        ASSERT_EQ (filled.size(), c.bezel ? 2u : 1u);

        if (c.bezel)
        {
            // The plate and two rings, all outside the glass, reaching 12 units beyond it.
            EXPECT_EQ (filled[0].area, c.area.expanded (12.0f));
            EXPECT_EQ (filled[0].cornerSize, r + 6.0f);
            EXPECT_EQ (filled[0].fill.colour.getARGB(), 0xff050606u);

            // The outer ring is centred 10 units out with thickness 1.5, so it spans 9.25 to 10.75
            // units beyond the glass, inside the 12-unit plate.
            EXPECT_EQ (outlines[0].area, c.area.expanded (10.0f));
            EXPECT_EQ (outlines[0].cornerSize, r + 4.0f);
            EXPECT_EQ (outlines[0].thickness, 1.5f);
            EXPECT_EQ (outlines[0].fill.colour.getARGB(), 0xff535650u);

            // The inner ring's thickness of 5, centred 6 units out, covers 3.5 to 8.5 units beyond
            // the glass.
            EXPECT_EQ (outlines[1].area, c.area.expanded (6.0f));
            EXPECT_EQ (outlines[1].cornerSize, r + 2.0f);
            EXPECT_EQ (outlines[1].thickness, 5.0f);
            EXPECT_EQ (outlines[1].fill.colour.getARGB(), 0xff191b19u);
        }

        // The body: a radial glow from the centre out to the corners.
        const auto& body = filled.back();
        // The body is the last filled shape in both layouts, so back() finds it whether or not the
        // plate came first.
        EXPECT_EQ (body.area, c.area);
        EXPECT_EQ (body.cornerSize, r);
        ASSERT_TRUE (body.fill.isGradient());
        EXPECT_TRUE (body.fill.gradient->isRadial);
        // The radial glow runs from the centre (point1) to the top-left corner (point2). For the
        // top screen that is from (450, 338) to (65, 166).
        EXPECT_EQ (body.fill.gradient->point1, juce::Point<float> (x + w * 0.5f, y + h * 0.5f));
        EXPECT_EQ (body.fill.gradient->point2, juce::Point<float> (x, y));
        EXPECT_EQ (body.fill.gradient->getColour (0).getARGB(), 0xff778468u);
        EXPECT_EQ (body.fill.gradient->getColour (1).getARGB(), 0xff525e47u);

        // The shadow: one-unit rings, darker to the top-left, fading inwards.
        int previousTopLeft = 256;

        // previousTopLeft starts at 256, above any alpha byte, so ring 0 always passes the check
        // that the top-left alpha never rises from one ring to the next.
        for (int k = 0; k < c.rings; ++k)
        {
            const auto& ring = outlines[bezelOutlines + (size_t) k];
            // Ring k is inset half a unit more than its index, so its one-unit stroke covers the
            // band from k to k + 1 inside the glass. Ring 0 is inset 0.5 and ring 29 is inset
            // 29.5.
            const auto i = 0.5f + (float) k;
            SCOPED_TRACE (k);

            EXPECT_EQ (ring.area, c.area.reduced (i));
            // The corner size shrinks with the inset but never below 1. For radius 23, ring 29
            // gets max(23 - 29.5, 1) = 1.
            EXPECT_EQ (ring.cornerSize, juce::jmax (r - i, 1.0f));
            EXPECT_EQ (ring.thickness, 1.0f);
            ASSERT_TRUE (ring.fill.isGradient());
            EXPECT_FALSE (ring.fill.gradient->isRadial);
            EXPECT_EQ (ring.fill.gradient->point1, juce::Point<float> (x, y));
            EXPECT_EQ (ring.fill.gradient->point2, juce::Point<float> (x + w, y + h));

            const auto topLeft = ring.fill.gradient->getColour (0);
            const auto bottomRight = ring.fill.gradient->getColour (1);
            // Both gradient ends are black and only their alpha carries the shadow, so each colour
            // is compared at full alpha.
            EXPECT_EQ (topLeft.withAlpha ((juce::uint8) 255), juce::Colours::black);
            EXPECT_EQ (bottomRight.withAlpha ((juce::uint8) 255), juce::Colours::black);
            EXPECT_GE (topLeft.getAlpha(), bottomRight.getAlpha());
            EXPECT_LE ((int) topLeft.getAlpha(), previousTopLeft);
            previousTopLeft = topLeft.getAlpha();

            if (k == 0 || k == c.rings - 1)
            {
                const auto a = k == 0 ? c.firstA : c.lastA;
                // The top-left alpha is A × 0.96 and the bottom-right is A × 0.26, each within one
                // byte. For the first bezel ring, 0.9989 × 0.96 × 255 ≈ 244.5, which rounds to
                // 245. For the last, 0.0209 × 0.26 × 255 ≈ 1.4, which rounds to 1.
                EXPECT_NEAR (topLeft.getAlpha(), expectedAlphaByte (a * 0.96f), 1);
                EXPECT_NEAR (bottomRight.getAlpha(), expectedAlphaByte (a * 0.26f), 1);
            }
        }

        // The rim, which also stays as the fill.
        const auto& rim = outlines.back();
        EXPECT_EQ (rim.area, c.area);
        EXPECT_EQ (rim.cornerSize, r);
        EXPECT_EQ (rim.thickness, 1.0f);
        EXPECT_EQ (rim.fill.colour.getARGB(), 0x2b7a806cu); // alpha 0.17: byte 43
        // lcd leaves the rim's colour as the context's fill on return, unlike the clip, which it
        // restores.
        EXPECT_EQ (screen.renderer.currentFill().colour.getARGB(), 0x2b7a806cu);
    }

    // For a radius of 6, every ring from 5.5 inwards has the corner size 1.
    PaintedScreen knobScreen ({ 14.0f, 231.0f, 192.0f, 40.0f }, 6.0f, false);
    // Without a bezel the outlines begin with the rings, so index k is ring k. Ring 4 is inset
    // 4.5, giving 6 - 4.5 = 1.5. Ring 5 is inset 5.5, giving 0.5, which is raised to 1.
    EXPECT_EQ (knobScreen.renderer.outlines[4].cornerSize, 1.5f);

    for (size_t k = 5; k < 16; ++k)
        EXPECT_EQ (knobScreen.renderer.outlines[k].cornerSize, 1.0f);
}

TEST (ScreenKit, BezelLeavesTheGlassAloneButForTheDeeperShadow)
{
    const juce::Rectangle<float> area { 306.0f, 873.0f, 288.0f, 350.0f };
    PaintedScreen plain (area, 23.0f, false);
    PaintedScreen bezelled (area, 23.0f, true);

    // Nothing is drawn beyond 12 units outside the area; the bezel reaches exactly that far.
    const auto reach = area.expanded (12.0f).toNearestInt();
    // For this area, reach is 294, 861, 312 x 374. So every row above 861, and every row from 1235
    // down, must stay transparent.
    EXPECT_FALSE (anyInk (bezelled.image, { 0, 0, 900, reach.getY() }));
    EXPECT_FALSE (anyInk (bezelled.image, { 0, reach.getBottom(), 900, 1400 - reach.getBottom() }));
    // The pixel at the plate's left edge, halfway down at (294, 1048), has ink only when the bezel
    // is drawn.
    EXPECT_TRUE (anyInk (bezelled.image, { reach.getX(), reach.getCentreY(), 1, 1 }));
    EXPECT_FALSE (anyInk (plain.image, { reach.getX(), reach.getCentreY(), 1, 1 }));

    // The middle of the glass, beyond both shadows, is the same.
    const auto middle = area.reduced (40.0f).toNearestInt();
    bool same = true;

    // The "&& same" in both loop conditions stops the scan at the first pixel that differs.
    for (int yy = middle.getY(); yy < middle.getBottom() && same; ++yy)
        for (int xx = middle.getX(); xx < middle.getRight() && same; ++xx)
            same = plain.image.getPixelAt (xx, yy) == bezelled.image.getPixelAt (xx, yy);

    EXPECT_TRUE (same);
}

//==============================================================================
namespace
{

// A 400 x 200 transparent canvas drawn through a recording renderer. The members are declared so
// that each is built after the one it uses: g draws through renderer, and renderer draws into
// image.
struct TextDrawing
{
    TextDrawing() : image (blankImage (400, 200)), renderer (image), g (renderer) {}

    juce::Image image;
    RecordingRenderer renderer;
    juce::Graphics g;
};

// Gives where the run's first glyph lands on the canvas: its stored position mapped through the
// run's transform.
juce::Point<float> firstGlyphPosition (const RecordingRenderer::GlyphRun& run)
{
    return run.positions.front().transformedBy (run.transform);
}

} // namespace

TEST (ScreenKit, PercentReadoutSetsThePercentSignInTheBoldConsolasFace)
{
    const auto screenText = makeScreenText();
    const auto colour = juce::Colour (0xff203040);

    TextDrawing d;
    // A 12-unit font and red are set beforehand, so the test can see afterwards that drawing a
    // percent readout restores both.
    const auto fontBefore = juce::Font (juce::FontOptions (12.0f));
    d.g.setColour (juce::Colours::red);
    d.g.setFont (fontBefore);

    screenText.draw (d.g, "42 %", { 10.25f, 5.5f, 120.5f, 40.0f }, 26.0f, colour, juce::Justification::centredLeft);

    const auto& runs = d.renderer.glyphRuns;
    // A later test shows that the screen face draws no ink for "%". A second run in another face
    // is the only way the sign shows.
    ASSERT_EQ (runs.size(), 2u);

    // The digits and the space in the screen face...
    EXPECT_EQ (runs[0].font.getTypefaceName(), screenText.screenFace->getName());
    EXPECT_EQ (runs[0].font.getHeight(), 26.0f);
    EXPECT_EQ (runs[0].font.getHorizontalScale(), 1.0f);
    EXPECT_EQ (runs[0].fill.colour, colour);
    EXPECT_EQ (runs[0].glyphs.size(), 2u); // the trailing space takes no glyph

    // ...then the "%" alone in a bold "Consolas", or whatever the platform puts in its place.
    EXPECT_NE (runs[1].font.getTypefaceName(), screenText.screenFace->getName());
    EXPECT_TRUE (runs[1].font.isBold());
    EXPECT_EQ (runs[1].font.getHeight(), 26.0f);
    EXPECT_EQ (runs[1].font.getHorizontalScale(), 1.0f);
    EXPECT_EQ (runs[1].fill.colour, colour);
    EXPECT_EQ (runs[1].glyphs.size(), 1u);
    // The sign's run starts to the right of the digits' run, on the same line.
    EXPECT_GT (firstGlyphPosition (runs[1]).x, firstGlyphPosition (runs[0]).x);

    // The graphics keeps its own colour and font.
    EXPECT_EQ (d.renderer.currentFill().colour, juce::Colours::red);
    EXPECT_EQ (d.g.getCurrentFont(), fontBefore);
}

TEST (ScreenKit, PercentReadoutIsLaidOutInTheUnroundedAreaAndNeverSqueezed)
{
    const auto screenText = makeScreenText();

    // Draws the readout on a fresh canvas and returns where its first glyph lands.
    auto firstX = [&] (juce::Rectangle<float> area)
    {
        TextDrawing d;
        screenText.draw (d.g, "42 %", area, 26.0f, ink, juce::Justification::centredLeft);
        return firstGlyphPosition (d.renderer.glyphRuns.front());
    };

    const auto atWhole = firstX ({ 10.0f, 5.0f, 120.0f, 40.0f });
    const auto atFraction = firstX ({ 10.25f, 5.5f, 120.0f, 40.0f });
    // Shifting the area by 0.25 across and 0.5 down shifts the glyphs by exactly that much, so a
    // percent readout is laid out in the float area as given.
    EXPECT_FLOAT_EQ (atFraction.x - atWhole.x, 0.25f);
    EXPECT_FLOAT_EQ (atFraction.y - atWhole.y, 0.5f);

    // A readout far wider than its area stays one unsqueezed line.
    TextDrawing d;
    // Eleven characters at height 26 are far wider than a 20-unit area, yet no squeeze or wrap is
    // expected.
    screenText.draw (d.g, "123456789 %", { 10.0f, 5.0f, 20.0f, 40.0f }, 26.0f, ink, juce::Justification::centred);
    ASSERT_EQ (d.renderer.glyphRuns.size(), 2u);

    for (const auto& run : d.renderer.glyphRuns)
    {
        EXPECT_EQ (run.font.getHorizontalScale(), 1.0f);

        for (auto p : run.positions)
            EXPECT_EQ (p.transformedBy (run.transform).y, firstGlyphPosition (d.renderer.glyphRuns[0]).y);
    }

    // The first run holds the nine digits; the space before the sign takes no glyph.
    EXPECT_EQ (d.renderer.glyphRuns[0].glyphs.size(), 9u);
}

TEST (ScreenKit, OnlyATrailingPercentSignLeavesTheScreenFace)
{
    const auto screenText = makeScreenText();
    const auto colour = juce::Colour (0xff405060);

    {
        SCOPED_TRACE ("only a percent sign");
        TextDrawing d;
        screenText.draw (d.g, "%", { 10.0f, 10.0f, 100.0f, 40.0f }, 26.0f, colour, juce::Justification::centred);

        // Runs with no glyphs are skipped. The check then holds whether or not an empty run is
        // recorded for the empty text before the sign.
        std::vector<const RecordingRenderer::GlyphRun*> drawn;

        for (const auto& run : d.renderer.glyphRuns)
            if (! run.glyphs.empty())
                drawn.push_back (&run);

        ASSERT_EQ (drawn.size(), 1u);
        EXPECT_NE (drawn[0]->font.getTypefaceName(), screenText.screenFace->getName());
        EXPECT_TRUE (drawn[0]->font.isBold());
        EXPECT_EQ (drawn[0]->glyphs.size(), 1u);
    }

    {
        SCOPED_TRACE ("a percent sign inside the text");
        TextDrawing d;
        // A "%" that is not last stays in the screen face with the other characters; it still
        // counts as one of the three glyphs.
        screenText.draw (d.g, "4%2", { 10.0f, 10.0f, 100.0f, 40.0f }, 26.0f, colour, juce::Justification::centred);

        ASSERT_FALSE (d.renderer.glyphRuns.empty());

        size_t glyphs = 0;

        for (const auto& run : d.renderer.glyphRuns)
        {
            EXPECT_EQ (run.font.getTypefaceName(), screenText.screenFace->getName());
            EXPECT_EQ (run.fill.colour, colour);
            glyphs += run.glyphs.size();
        }

        EXPECT_EQ (glyphs, 3u);

        // The plain path leaves its colour and font set.
        EXPECT_EQ (d.renderer.currentFill().colour, colour);
        EXPECT_EQ (d.g.getCurrentFont().getTypefaceName(), screenText.screenFace->getName());
        EXPECT_EQ (d.g.getCurrentFont().getHeight(), 26.0f);
    }

    {
        SCOPED_TRACE ("an empty text");
        TextDrawing d;
        // An empty text records no run and draws no ink, but still leaves the screen face set,
        // just as the plain path does.
        screenText.draw (d.g, {}, { 10.0f, 10.0f, 100.0f, 40.0f }, 26.0f, colour, juce::Justification::centred);

        EXPECT_TRUE (d.renderer.glyphRuns.empty());
        EXPECT_FALSE (anyInk (d.image, d.image.getBounds()));
        EXPECT_EQ (d.g.getCurrentFont().getTypefaceName(), screenText.screenFace->getName());
    }
}

TEST (ScreenKit, PlainTextIsFittedIntoTheAreaRoundedToIntegers)
{
    const auto screenText = makeScreenText();

    // Draws "MIX" on a fresh canvas and returns its pixels for comparison.
    auto render = [&] (juce::Rectangle<float> area)
    {
        TextDrawing d;
        screenText.draw (d.g, "MIX", area, 24.0f, ink, juce::Justification::bottomRight);
        return d.image;
    };

    // Each of x, y, width and height is rounded on its own, halves to even.
    const auto fractional = render ({ 10.4f, 20.6f, 100.5f, 30.5f });
    EXPECT_TRUE (sameImages (fractional, render ({ 10.0f, 21.0f, 100.0f, 30.0f })));
    EXPECT_FALSE (sameImages (fractional, render ({ 10.0f, 21.0f, 101.0f, 30.0f })));
    EXPECT_FALSE (sameImages (fractional, render ({ 10.0f, 21.0f, 100.0f, 31.0f })));
    EXPECT_FALSE (sameImages (fractional, render ({ 10.0f, 20.0f, 100.0f, 30.0f })));
    // The ink check stops the comparisons from passing on two blank images.
    EXPECT_TRUE (anyInk (fractional, fractional.getBounds()));
}

TEST (ScreenKit, PlainTextTooWideIsSqueezedNoFurtherThanFourFifths)
{
    const auto screenText = makeScreenText();
    const juce::String text ("MULTIBAND");

    TextDrawing natural;
    // In 400 units the word fits, so it keeps its natural scale of 1.
    screenText.draw (natural.g, text, { 0.0f, 0.0f, 400.0f, 40.0f }, 24.0f, ink, juce::Justification::centredLeft);
    ASSERT_FALSE (natural.renderer.glyphRuns.empty());
    EXPECT_EQ (natural.renderer.glyphRuns[0].font.getHorizontalScale(), 1.0f);

    // The natural width is measured with the same face and height that the draw uses.
    const auto naturalWidth = juce::GlyphArrangement::getStringWidth (
        juce::Font (juce::FontOptions (screenText.screenFace).withHeight (24.0f)), text);

    TextDrawing squeezed;
    // An area 90% as wide as the word, rounded up, forces a squeeze near 0.9. That lies inside the
    // expected range of 0.8 up to 1.
    screenText.draw (squeezed.g, text, { 0.0f, 0.0f, std::ceil (naturalWidth * 0.9f), 40.0f }, 24.0f, ink,
                     juce::Justification::centredLeft);
    ASSERT_FALSE (squeezed.renderer.glyphRuns.empty());

    const auto scale = squeezed.renderer.glyphRuns[0].font.getHorizontalScale();
    EXPECT_LT (scale, 1.0f);
    EXPECT_GE (scale, 0.8f);
}

TEST (ScreenKit, CaseCaptionIsAlwaysHeight31CentredInItsArea)
{
    const auto screenText = makeScreenText();

    // The three area heights, 35, 12 and 160, are just above, well below and far above the
    // caption's height of 31. The last area also has a fractional origin.
    const juce::Rectangle<float> areas[] = {
        { 0.0f, 178.0f, 220.0f, 35.0f },
        { 20.0f, 10.0f, 300.0f, 12.0f },
        { 5.5f, 20.25f, 250.0f, 160.0f },
    };

    for (auto area : areas)
    {
        SCOPED_TRACE (area.toString());
        TextDrawing d;
        // The caption is drawn on a 400 x 400 canvas through this loop's own renderer and
        // Graphics, and every check reads that renderer.
        d.image = blankImage (400, 400);
        RecordingRenderer renderer (d.image);
        juce::Graphics g (renderer);

        screenText.caseLabel (g, "AMOUNT", area, cream);

        ASSERT_FALSE (renderer.glyphRuns.empty());
        const auto& run = renderer.glyphRuns[0];
        EXPECT_EQ (run.font.getTypefaceName(), screenText.caseFace->getName());
        EXPECT_EQ (run.font.getHeight(), 31.0f);
        EXPECT_FLOAT_EQ (run.font.getExtraKerningFactor(), 0.04f);
        EXPECT_EQ (run.fill.colour, cream);

        // Centred in the area rounded to integers.
        const auto rounded = area.toNearestInt().toFloat();
        juce::GlyphArrangement natural;
        natural.addLineOfText (run.font, "AMOUNT", 0.0f, 0.0f);
        const auto width = natural.getBoundingBox (0, -1, true).getWidth();
        EXPECT_NEAR (firstGlyphPosition (run).x, rounded.getCentreX() - width * 0.5f, 1.0f);

        // It leaves its colour and font set.
        EXPECT_EQ (renderer.currentFill().colour, cream);
        EXPECT_EQ (g.getCurrentFont().getHeight(), 31.0f);
    }
}

//==============================================================================
TEST (EmbeddedResources, LookupBySymbolName)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size;
    };

    // Exact symbols give their data and size. A file name, a symbol spelt in another case, the
    // empty name and a null name must each give nullptr and size 0.
    const Case cases[] = {
        { "knob_png", BinaryData::knob_png, BinaryData::knob_pngSize },
        { "oldblock_TTF", BinaryData::oldblock_TTF, BinaryData::oldblock_TTFSize },
        { "quabsticker_png", BinaryData::quabsticker_png, BinaryData::quabsticker_pngSize },
        { "newtetris_ttf", BinaryData::newtetris_ttf, BinaryData::newtetris_ttfSize },
        { "knob.png", nullptr, 0 },     // a file name
        { "KNOB_PNG", nullptr, 0 },     // case matters
        { "oldblock_ttf", nullptr, 0 },
        { "", nullptr, 0 },
        { nullptr, nullptr, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name == nullptr ? "null" : c.name);
        // size starts at -1, so a miss is seen to write 0 rather than leave the value untouched.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (c.name, size), c.data);
        EXPECT_EQ (size, c.size);
    }

    // Both sizes must be positive, so the hits above cannot be mistaken for the size 0 of a miss.
    EXPECT_GT (BinaryData::knob_pngSize, 0);
    EXPECT_GT (BinaryData::oldblock_TTFSize, 0);
}

TEST (EmbeddedResources, OriginalFileNamesAndResourceOrder)
{
    // The two arrays run in parallel: symbol i belongs to file i, in the order the resource list
    // holds them.
    const char* symbols[] = { "quabsticker_png", "vexasticker_png", "knob_png", "screw_png", "newtetris_ttf", "oldblock_TTF" };
    const char* files[] = { "quab-sticker.png", "vexa-sticker.png", "knob.png", "screw.png", "new-tetris.ttf", "old-block.TTF" };

    ASSERT_EQ (BinaryData::namedResourceListSize, 6);

    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], symbols[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], files[i]);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (symbols[i]), files[i]);
    }

    // The original-name lookup accepts only the exact symbol. A wrongly cased symbol and the file
    // name itself both give nullptr.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("oldblock_ttf"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("old-block.TTF"), nullptr);
}

TEST (EmbeddedResources, PicturesDecodeAndFontsLoad)
{
    const std::pair<const char*, int> pictures[] = {
        { BinaryData::quabsticker_png, BinaryData::quabsticker_pngSize },
        { BinaryData::vexasticker_png, BinaryData::vexasticker_pngSize },
        { BinaryData::knob_png, BinaryData::knob_pngSize },
        { BinaryData::screw_png, BinaryData::screw_pngSize },
    };

    for (const auto& [data, size] : pictures)
    {
        // Each picture is decoded straight from its bytes by JUCE's format detection. It must
        // decode and carry an alpha channel.
        const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        EXPECT_TRUE (image.isValid());
        EXPECT_TRUE (image.hasAlphaChannel());
    }

    const auto screenText = makeScreenText();
    ASSERT_NE (screenText.screenFace, nullptr);
    ASSERT_NE (screenText.caseFace, nullptr);
}

TEST (EmbeddedResources, ScreenFacePercentSignIsBlankAndCaseFaceHasNoLowerCase)
{
    const auto screenText = makeScreenText();

    // Draws black text at height 40 on a blank 400 x 100 canvas, with its baseline at y 70. anyInk
    // over the whole canvas then shows whether the face drew anything.
    auto render = [] (juce::Typeface::Ptr face, const juce::String& text)
    {
        auto image = blankImage (400, 100);
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (juce::FontOptions (face).withHeight (40.0f)));
        g.drawSingleLineText (text, 10, 70);
        return image;
    };

    // The screen face draws "%" without ink. The "A" shows that the canvas and the face do draw.
    EXPECT_FALSE (anyInk (render (screenText.screenFace, "%"), { 0, 0, 400, 100 }));
    EXPECT_TRUE (anyInk (render (screenText.screenFace, "A"), { 0, 0, 400, 100 }));
    // The case face draws lower case exactly as upper case, pixel for pixel.
    EXPECT_TRUE (sameImages (render (screenText.caseFace, "output 12"), render (screenText.caseFace, "OUTPUT 12")));
}

//==============================================================================
// A proof sheet for the eye: both large screens with their bezels, a knob's
// readout screen, and screen text and captions in both faces at the sizes the
// editor draws them, written to the build folder.
TEST (ScreenKit, ProofSheet)
{
    const auto screenText = makeScreenText();
    // An RGB sheet has no alpha, so it is opaque. It is filled with a dark background before
    // anything is drawn.
    juce::Image sheet (juce::Image::RGB, 900, 1760, true, juce::SoftwareImageType());

    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff151816));

        // The top screen and what the panel and its views write on it.
        lcd (g, { 65.0f, 166.0f, 770.0f, 344.0f }, 23.0f, true);
        screenText.draw (g, "VEXA!", { 101.0f, 174.0f, 470.0f, 78.0f }, 78.0f, ink, juce::Justification::centredLeft);
        screenText.draw (g, "MULTIBAND COMPRESSOR", { 101.0f, 251.0f, 450.0f, 28.0f }, 24.0f, ink,
                         juce::Justification::centredLeft);
        // The dark rounded box is drawn before "PUNCH" so the light text lands on top of it.
        g.setColour (ink.withAlpha (0.75f));
        g.fillRoundedRectangle ({ 644.0f, 202.0f, 145.0f, 29.0f }, 3.0f);
        screenText.draw (g, "PUNCH", { 644.0f, 202.0f, 145.0f, 29.0f }, 23.0f, juce::Colour (0xffa9b696),
                         juce::Justification::centred);
        screenText.draw (g, "UP", { 100.0f, 284.0f, 92.0f, 39.0f }, 26.0f, ink, juce::Justification::centredLeft);
        screenText.draw (g, "100 %", { 703.0f, 284.0f, 97.0f, 39.0f }, 25.0f, ink, juce::Justification::centredRight);
        screenText.draw (g, "DOWN", { 100.0f, 323.0f, 92.0f, 39.0f }, 26.0f, ink, juce::Justification::centredLeft);
        screenText.draw (g, "37 %", { 703.0f, 323.0f, 97.0f, 39.0f }, 25.0f, ink, juce::Justification::centredRight);

        const char* bands[] = { "L", "M", "H" };
        const char* gains[] = { "-3.5", "0.0", "12.0" };

        for (int i = 0; i < 3; ++i)
        {
            // The band rows step down by 42 from 370, giving 370, 412 and 454.
            const auto y = 370.0f + 42.0f * (float) i;
            screenText.draw (g, bands[i], { 100.0f, y, 33.0f, 40.0f }, 26.0f, ink, juce::Justification::centredLeft);
            screenText.draw (g, gains[i], { 360.0f, y, 66.0f, 40.0f }, 18.0f, ink, juce::Justification::centredLeft);
        }

        screenText.draw (g, "120 Hz", { 465.0f, 470.0f, 166.0f, 26.0f }, 20.0f, ink, juce::Justification::centred);
        screenText.draw (g, "6.20 kHz", { 631.0f, 470.0f, 166.0f, 26.0f }, 20.0f, ink, juce::Justification::centred);

        // The knobs' captions on the case and their readout screens.
        const char* captions[] = { "AMOUNT", "BITCRUSH", "OUTPUT" };
        const char* readouts[] = { "70 %", "100 %", "-24.0 dB" };

        for (int i = 0; i < 3; ++i)
        {
            // The knob columns step 275 from 65, giving 65, 340 and 615. Each readout screen sits
            // 14 in from its caption's left edge and 53 below the caption's top.
            const auto x = 65.0f + 275.0f * (float) i;
            screenText.caseLabel (g, captions[i], { x, 535.0f + 178.0f, 220.0f, 35.0f }, cream);
            lcd (g, { x + 14.0f, 535.0f + 231.0f, 192.0f, 40.0f }, 6.0f, false);
            screenText.draw (g, readouts[i], { x + 14.0f, 535.0f + 231.0f, 192.0f, 40.0f }, 26.0f, ink,
                             juce::Justification::centred);
        }

        // The lower screen with its three columns' texts.
        lcd (g, { 306.0f, 873.0f, 288.0f, 350.0f }, 23.0f, true);
        const char* columnValues[] = { "-3.5", "0.0", "+12.0" };

        for (int i = 0; i < 3; ++i)
        {
            // The three 84-wide columns start at 324, 408 and 492. Together they span 324 to 576,
            // inside the screen's 306 to 594.
            const auto x = 324.0f + 84.0f * (float) i;
            screenText.draw (g, bands[i], { x, 889.0f, 84.0f, 32.0f }, 28.0f, ink, juce::Justification::centred);
            screenText.draw (g, columnValues[i], { x, 1158.0f, 84.0f, 29.0f }, 27.0f, ink, juce::Justification::centred);
            screenText.draw (g, "dB", { x, 1184.0f, 84.0f, 23.0f }, 23.0f, ink, juce::Justification::centred);
        }

        // Both faces, every character the editor uses, at its sizes.
        screenText.caseLabel (g, "SMOOTH  PUNCH  DESTROY", { 40.0f, 1260.0f, 820.0f, 40.0f }, cream);
        screenText.caseLabel (g, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", { 40.0f, 1300.0f, 820.0f, 40.0f }, cream);
        screenText.caseLabel (g, "0123456789. lower case", { 40.0f, 1340.0f, 820.0f, 40.0f }, cream);

        // A plain screen for the character samples, spanning 1400 to 1730 down the sheet.
        lcd (g, { 40.0f, 1400.0f, 820.0f, 330.0f }, 12.0f, false);
        const std::pair<const char*, float> samples[] = {
            { "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 28.0f },
            { "abcdefghijklmnopqrstuvwxyz", 28.0f },
            { "0123456789 .+-! dB Hz kHz", 26.0f },
            { "0.0 dB  +0.1  -12.0  1.00 kHz", 20.0f },
            { "42 %", 26.0f },
            { "7 %", 25.0f },
            { "100 %", 18.0f },
        };

        // Each sample gets a box 14 taller than its height, and y advances by height + 16, leaving
        // 2 units between boxes. After the first 28-unit line, y goes from 1412 to 1456.
        auto y = 1412.0f;

        for (const auto& [text, height] : samples)
        {
            screenText.draw (g, text, { 64.0f, y, 772.0f, height + 14.0f }, height, ink, juce::Justification::centredLeft);
            y += height + 16.0f;
        }
    }

    // The lit glass is green, the bezel plate almost black.
    const auto glass = sheet.getPixelAt (450, 400);
    EXPECT_GT (glass.getGreen(), glass.getRed());
    EXPECT_GT (glass.getGreen(), glass.getBlue());
    // (53, 340) lies on the plate, which starts at 65 - 12 = 53. The outer bezel ring covers only
    // 54.25 to 55.75, so this pixel shows the plate alone.
    const auto plate = sheet.getPixelAt (53, 340);
    EXPECT_LT (plate.getBrightness(), 0.05f);

    const juce::File file (juce::String (VEXA_BUILD_DIR) + "/proof-screen-kit.png");
    // JUCE's FileOutputStream appends to a file that already exists. The old sheet is deleted
    // first so the new PNG replaces it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, out));
}
