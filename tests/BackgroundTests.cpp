#include "EditorHarness.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr int canvasWidth = 900;
constexpr int canvasHeight = 1400;

/** The front panel of a new editor painted at scale 1 into an RGB picture,
    offscreen with the software renderer. The panel's views are hidden, so
    what shows is the background art with the panel's own texts over it. */
juce::Image renderPanel()
{
    VexaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    auto* panel = editor->getChildComponent (0);
    EXPECT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, canvasWidth, canvasHeight));

    for (auto* view : panel->getChildren())
        view->setVisible (false);

    juce::Image image (juce::Image::RGB, canvasWidth, canvasHeight, true, juce::SoftwareImageType());

    {
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
    }

    return image;
}

/** The grain over the given rows, with the case's two rims drawn over it as
    the art draws them next. */
juce::Image caseGrainAndRims (int rows)
{
    auto image = vexa::test::caseGrain (rows);

    {
        juce::Graphics g (image);
        g.setColour (juce::Colour (0xff5a5e54));
        g.drawRoundedRectangle ({ 3.0f, 3.0f, 894.0f, 1394.0f }, 26.0f, 2.0f);
        g.setColour (juce::Colour (0xff080909));
        g.drawRoundedRectangle ({ 8.0f, 8.0f, 884.0f, 1384.0f }, 22.0f, 4.0f);
    }

    return image;
}

juce::String rgb (juce::Colour c)
{
    return "(" + juce::String (c.getRed()) + ", " + juce::String (c.getGreen()) + ", " + juce::String (c.getBlue()) + ")";
}

/** Every pixel that differs between two pictures within an area, as text. */
std::vector<juce::String> differences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    std::vector<juce::String> found;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                found.push_back ("(" + juce::String (x) + ", " + juce::String (y) + "): " + rgb (a.getPixelAt (x, y))
                                 + " vs " + rgb (b.getPixelAt (x, y)));

    return found;
}

/** One rendering shared by the checks that only read it. */
class BackgroundPicture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { sharedPicture = std::make_unique<juce::Image> (renderPanel()); }
    static void TearDownTestSuite() { sharedPicture.reset(); }

    static const juce::Image& panelPicture() { return *sharedPicture; }

private:
    static inline std::unique_ptr<juce::Image> sharedPicture;
};

TEST (BackgroundArt, IsTheSameInEveryPanel)
{
    const auto first = renderPanel();
    const auto second = renderPanel();

    const auto found = differences (first, second, first.getBounds());
    EXPECT_TRUE (found.empty()) << found.size() << " pixels differ, first " << found.front();

    EXPECT_TRUE (vexa::test::keepForALook (first, "background.png"));
}

TEST_F (BackgroundPicture, TopRowStartsWithTheCaseGrain)
{
    const auto& picture = panelPicture();

    const juce::Colour expected[] { juce::Colour (22, 23, 22), juce::Colour (23, 24, 23), juce::Colour (24, 25, 24),
                                    juce::Colour (17, 18, 17) };

    for (int x = 0; x < 4; ++x)
        EXPECT_EQ (rgb (picture.getPixelAt (x, 0)), rgb (expected[x])) << "x = " << x;
}

TEST_F (BackgroundPicture, NothingButTheGrainOutsideTheCaseOutline)
{
    // Chips are cut at the case's rounded outline, and the rims lie inside it,
    // so a band two pixels wide all round holds the grain alone; the last chip
    // of an edge may run almost 3 units past the edge's end into it.
    const auto& picture = panelPicture();
    const auto noise = vexa::test::caseGrain (canvasHeight);

    const juce::Rectangle<int> band[] { { 0, 0, canvasWidth, 2 },
                                        { 0, canvasHeight - 2, canvasWidth, 2 },
                                        { 0, 0, 2, canvasHeight },
                                        { canvasWidth - 2, 0, 2, canvasHeight } };

    for (const auto& area : band)
    {
        const auto found = differences (picture, noise, area);
        EXPECT_TRUE (found.empty()) << found.size() << " pixels differ, first " << found.front();
    }
}

//==============================================================================
/** One chip of the edge art in its edge's own frame (x along the edge, y into
    the panel), with what the chip generator gave it. */
struct Chip
{
    int edge;
    float position, width, depth, bodyAlpha;

    /** The outline's corners, in the edge's frame. */
    std::vector<juce::Point<float>> corners (float deeper = 0.0f) const
    {
        const auto p = position;
        const auto w = width;
        const auto d = depth;
        return { { p, 3.0f + deeper },
                 { p + 0.62f * w, 2.8f + deeper },
                 { p + w, 4.0f + deeper },
                 { p + 0.77f * w, 4.0f + 0.38f * d + deeper },
                 { p + 0.56f * w, 4.0f + d + deeper },
                 { p + 0.39f * w, 4.0f + 0.61f * d + deeper },
                 { p + 0.15f * w, 4.0f + 0.75f * d + deeper } };
    }

    /** Where a point of the edge's frame lies on the panel. */
    juce::Point<float> onPanel (juce::Point<float> q) const
    {
        switch (edge)
        {
            case 0: return { q.x, q.y };
            case 1: return { 900.0f - q.y, q.x };
            case 2: return { 900.0f - q.x, 1400.0f - q.y };
            default: return { q.y, 1400.0f - q.x };
        }
    }

    /** Where a panel point lies in the edge's frame. */
    juce::Point<float> inFrame (juce::Point<float> q) const
    {
        switch (edge)
        {
            case 0: return { q.x, q.y };
            case 1: return { q.y, 900.0f - q.x };
            case 2: return { 900.0f - q.x, 1400.0f - q.y };
            default: return { 1400.0f - q.y, q.x };
        }
    }

    /** The panel area that the chip and its shadow can touch. */
    juce::Rectangle<float> reach() const
    {
        std::vector<juce::Point<float>> points;

        for (const auto deeper : { 0.0f, 1.1f })
            for (const auto c : corners (deeper))
                points.push_back (onPanel (c));

        return juce::Rectangle<float>::findAreaContainingPoints (points.data(), (int) points.size());
    }
};

/** All 48 chips, worked out from the chip generator's seed and the order of
    its draws alone: along each edge in turn, at each of its six places, the
    large chip's width, depth and body alpha, then the same three for the
    small one that starts 4 units after it. */
std::vector<Chip> chipsFromTheirDraws()
{
    juce::Random chips (831);
    std::vector<Chip> result;

    for (int edge = 0; edge < 4; ++edge)
    {
        const auto length = edge % 2 == 0 ? 900.0f : 1400.0f;

        for (const auto p : { 24.0f, 51.0f, 0.32f * length, 0.71f * length, length - 66.0f, length - 38.0f })
        {
            const auto w = chips.nextFloat() * 19.0f + 9.0f;
            const auto d = chips.nextFloat() * 6.5f + 3.5f;
            const auto alpha = chips.nextFloat() * 0.43f + 0.36f;
            result.push_back ({ edge, p, w, d, alpha });

            const auto q = (p + w) + 4.0f;
            const auto smallWidth = chips.nextFloat() * 6.0f + 3.0f;
            const auto smallDepth = chips.nextFloat() * 3.0f + 2.0f;
            const auto smallAlpha = chips.nextFloat() * 0.43f + 0.36f;
            result.push_back ({ edge, q, smallWidth, smallDepth, smallAlpha });
        }
    }

    return result;
}

float distanceToSegment (juce::Point<float> q, juce::Point<float> a, juce::Point<float> b)
{
    const auto ab = b - a;
    const auto t = juce::jlimit (0.0f, 1.0f, (q - a).getDotProduct (ab) / ab.getDotProduct (ab));
    return q.getDistanceFrom (a + ab * t);
}

/** True when the point lies inside the polygon by at least the margin. */
bool deepInside (juce::Point<float> q, const std::vector<juce::Point<float>>& polygon, float margin)
{
    auto inside = false;

    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    {
        const auto a = polygon[i];
        const auto b = polygon[j];

        if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x)
            inside = ! inside;

        if (distanceToSegment (q, a, b) < margin)
            return false;
    }

    return inside;
}

/** True when the point lies inside the case's rounded outline (2, 2, 896,
    1396, corner 26) by at least the margin. */
bool insideTheCase (juce::Point<float> q, float margin)
{
    // The points within 26 of the rectangle that the corners' centres span.
    const juce::Rectangle<float> centres (2.0f + 26.0f, 2.0f + 26.0f, 896.0f - 52.0f, 1396.0f - 52.0f);
    return q.getDistanceFrom (centres.getConstrainedPoint (q)) <= 26.0f - margin;
}

TEST_F (BackgroundPicture, EveryChipLiesWhereItsDrawsPutIt)
{
    const auto chips = chipsFromTheirDraws();
    ASSERT_EQ (chips.size(), 48u);

    // The first two along the top edge have the figures that the chip
    // generator gives only with its draws in the right order.
    EXPECT_EQ (chips[0].position, 24.0f);
    EXPECT_NEAR (chips[0].width, 10.4144f, 0.0001f);
    EXPECT_NEAR (chips[0].depth, 6.32888f, 0.00001f);
    EXPECT_NEAR (chips[0].bodyAlpha, 0.4246f, 0.0001f);
    EXPECT_NEAR (chips[1].position, 38.4144f, 0.0001f);
    EXPECT_NEAR (chips[1].width, 5.80227f, 0.00001f);
    EXPECT_NEAR (chips[1].depth, 3.34234f, 0.00001f);
    EXPECT_NEAR (chips[1].bodyAlpha, 0.70432f, 0.00001f);

    const auto& picture = panelPicture();
    const auto under = caseGrainAndRims (canvasHeight);
    const juce::Colour shadowColour (0xff080909);
    const juce::Colour bodyColour (0xff8b8e85);

    // Where a chip and its shadow cover a pixel whole, the pixel is the body's
    // colour at the chip's alpha over the shadow's at 0.82 over the grain and
    // rims, blended as JUCE's software renderer blends into an opaque pixel:
    // the colour premultiplied by its alpha byte, plus what lies below scaled
    // by 256 less that byte, both in 256ths of a level and rounded down.
    auto blend = [] (int below, int over, float alpha)
    {
        const auto a = juce::roundToInt (alpha * 255.0f);
        return ((over * a + 0x7f) >> 8) + ((below * (256 - a)) >> 8);
    };

    constexpr float wholePixel = 0.75f; // a pixel's corners lie within 0.71 of its centre
    std::vector<int> checked (chips.size(), 0);
    std::vector<juce::Rectangle<float>> reaches;

    for (const auto& chip : chips)
        reaches.push_back (chip.reach());

    for (size_t i = 0; i < chips.size(); ++i)
    {
        const auto& chip = chips[i];
        const auto body = chip.corners();
        const auto shadow = chip.corners (1.1f);
        const auto highlightStart = juce::Point<float> (chip.position + 0.22f * chip.width, 3.8f);
        const auto highlightEnd = juce::Point<float> (chip.position + 0.64f * chip.width, 3.5f);
        const auto area = reaches[i].getSmallestIntegerContainer().getIntersection (picture.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const juce::Point<float> centre ((float) x + 0.5f, (float) y + 0.5f);
                const auto q = chip.inFrame (centre);

                if (! deepInside (q, body, wholePixel) || ! deepInside (q, shadow, wholePixel)
                    || ! insideTheCase (centre, wholePixel)
                    || distanceToSegment (q, highlightStart, highlightEnd) < 0.425f + wholePixel)
                    continue;

                // Chips may overlap their neighbours along an edge: skip those pixels.
                auto shared = false;

                for (size_t j = 0; j < chips.size(); ++j)
                    shared = shared || (j != i && reaches[j].expanded (1.0f).contains (centre));

                if (shared)
                    continue;

                const auto below = under.getPixelAt (x, y);
                const auto actual = picture.getPixelAt (x, y);
                const auto layered = [&] (int b, int s, int o) { return (juce::uint8) blend (blend (b, s, 0.82f), o, chip.bodyAlpha); };
                const juce::Colour expected (layered (below.getRed(), shadowColour.getRed(), bodyColour.getRed()),
                                             layered (below.getGreen(), shadowColour.getGreen(), bodyColour.getGreen()),
                                             layered (below.getBlue(), shadowColour.getBlue(), bodyColour.getBlue()));

                ASSERT_EQ (rgb (actual), rgb (expected)) << "chip " << i << " at " << x << ", " << y;
                ++checked[i];
            }
        }
    }

    // Every large chip has pixels that it covers whole. The small ones are
    // mostly too thin for that, but each shows at its place, unless it ran
    // past the edge's end, where the case's rounded outline cuts it.
    for (size_t i = 0; i < chips.size(); ++i)
    {
        if (i % 2 == 0)
            EXPECT_GE (checked[i], 3) << "chip " << i;

        const auto& chip = chips[i];
        const auto point = chip.onPanel ({ chip.position + 0.45f * chip.width, 4.0f + 0.3f * chip.depth });
        const auto inBody = point.toInt();

        if (insideTheCase (point, wholePixel))
        {
            EXPECT_NE (rgb (picture.getPixelAt (inBody.x, inBody.y)), rgb (under.getPixelAt (inBody.x, inBody.y)))
                << "chip " << i << " at " << inBody.toString();
        }
    }

    // Within 16 units of the edges, away from every chip's reach, the art is
    // still the grain and the rims alone.
    int untouched = 0;

    for (int y = 0; y < canvasHeight; ++y)
    {
        for (int x = 0; x < canvasWidth; ++x)
        {
            if (x >= 16 && x < canvasWidth - 16 && y >= 16 && y < canvasHeight - 16)
                continue;

            const juce::Point<float> centre ((float) x + 0.5f, (float) y + 0.5f);
            auto near = false;

            for (const auto& reach : reaches)
                near = near || reach.expanded (1.5f).contains (centre);

            if (near)
                continue;

            ASSERT_EQ (rgb (picture.getPixelAt (x, y)), rgb (under.getPixelAt (x, y))) << x << ", " << y;
            ++untouched;
        }
    }

    EXPECT_GT (untouched, 50000);
}

TEST_F (BackgroundPicture, GroovesAndGrilleHolesAreSolid)
{
    const auto& picture = panelPicture();

    struct Case
    {
        const char* what;
        int x, y;
        juce::Colour colour;
    };

    const Case grooves[] {
        { "left vertical groove", 312, 700, juce::Colour (0xff030404) },
        { "left vertical groove", 313, 546, juce::Colour (0xff030404) },
        { "right vertical groove", 587, 814, juce::Colour (0xff030404) },
        { "upper horizontal groove", 22, 834, juce::Colour (0xff030404) },
        { "upper horizontal groove", 450, 835, juce::Colour (0xff030404) },
        { "lower horizontal groove", 877, 1260, juce::Colour (0xff030404) },
    };

    for (const auto& c : grooves)
        EXPECT_EQ (rgb (picture.getPixelAt (c.x, c.y)), rgb (c.colour)) << c.what << " at " << c.x << ", " << c.y;

    // Every hole's middle is the hole's own near-black: 2 grilles x 13 rows x 6 holes.
    int holes = 0;

    for (const auto baseX : { 71, 704 })
    {
        for (int row = 0; row < 13; ++row)
        {
            for (int column = 0; column < 6; ++column)
            {
                const auto x = baseX + 25 * column + 6;
                const auto y = 903 + 23 * row + 6;
                EXPECT_EQ (rgb (picture.getPixelAt (x, y)), rgb (juce::Colour (0xff010202))) << x << ", " << y;
                ++holes;
            }
        }
    }

    EXPECT_EQ (holes, 156);
}

TEST_F (BackgroundPicture, TwentyScrewsAtTheirPlaces)
{
    // Inside its head a screw is opaque, so there the art must show exactly
    // the screw picture drawn alone at the screw's place and size.
    const auto screwPicture = juce::ImageFileFormat::loadFrom (juce::File (VEXA_SOURCE_DIR).getChildFile ("resources/screw.png"));
    ASSERT_TRUE (screwPicture.isValid());

    struct Screw
    {
        float x, y, size;
    };

    std::vector<Screw> screws { { 44.5f, 153.5f, 19.0f }, { 836.5f, 153.5f, 19.0f }, { 44.5f, 503.5f, 19.0f },
                                { 836.5f, 503.5f, 19.0f }, { 280.0f, 848.0f, 20.0f }, { 280.0f, 1226.0f, 20.0f },
                                { 600.0f, 848.0f, 20.0f }, { 600.0f, 1226.0f, 20.0f } };

    for (const auto x : { 19.0f, 859.0f })
        for (const auto y : { 20.0f, 541.0f, 800.0f, 849.0f, 1227.0f, 1359.0f })
            screws.push_back ({ x, y, 22.0f });

    ASSERT_EQ (screws.size(), 20u);

    for (const auto& screw : screws)
    {
        juce::Image alone (juce::Image::RGB, canvasWidth, canvasHeight, true, juce::SoftwareImageType());

        {
            juce::Graphics g (alone);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (screwPicture, { screw.x, screw.y, screw.size, screw.size }, juce::RectanglePlacement::centred, false);
        }

        const juce::Point<float> centre { screw.x + screw.size * 0.5f, screw.y + screw.size * 0.5f };
        int compared = 0;

        for (auto y = (int) screw.y; y < (int) (screw.y + screw.size) + 1; ++y)
        {
            for (auto x = (int) screw.x; x < (int) (screw.x + screw.size) + 1; ++x)
            {
                if (centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) > screw.size * 0.5f - 3.0f)
                    continue;

                ASSERT_EQ (rgb (panelPicture().getPixelAt (x, y)), rgb (alone.getPixelAt (x, y)))
                    << "screw at " << screw.x << ", " << screw.y << ": pixel " << x << ", " << y;
                ++compared;
            }
        }

        EXPECT_GT (compared, 100);
    }
}

} // namespace
