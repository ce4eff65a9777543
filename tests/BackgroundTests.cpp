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

TEST_F (BackgroundPicture, FirstChipsAlongTheTopEdge)
{
    // The top left corner of the art drawn again by hand: the grain, both rims
    // and the clip, then the first large chip at 24 and its small companion,
    // with the sizes and paint alphas that the chip generator (seed 831) gives
    // when its draws come in the right order: width, depth, body alpha of the
    // large chip, then the same three for the small one.
    auto expected = caseGrainAndRims (20);

    {
        juce::Graphics g (expected);

        juce::Path outline;
        outline.addRoundedRectangle (2.0f, 2.0f, 896.0f, 1396.0f, 26.0f);
        g.reduceClipRegion (outline, juce::AffineTransform());

        const auto topEdge = juce::AffineTransform::rotation (0.0f).translated (0.0f, 0.0f);

        struct Chip
        {
            float position, width, depth, bodyAlpha;
        };

        const Chip chips[] { { 24.0f, 10.4144001f, 6.32888222f, 0.424602211f },
                             { 38.4143982f, 5.80227375f, 3.34233499f, 0.704322278f } };

        for (const auto& chip : chips)
        {
            const auto p = chip.position;
            const auto w = chip.width;
            const auto d = chip.depth;

            juce::Path shape;
            shape.startNewSubPath (p, 3.0f);
            shape.lineTo (p + 0.62f * w, 2.8f);
            shape.lineTo (p + w, 4.0f);
            shape.lineTo (p + 0.77f * w, 4.0f + 0.38f * d);
            shape.lineTo (p + 0.56f * w, 4.0f + d);
            shape.lineTo (p + 0.39f * w, 4.0f + 0.61f * d);
            shape.lineTo (p + 0.15f * w, 4.0f + 0.75f * d);
            shape.closeSubPath();

            g.setColour (juce::Colour (0xff080909).withAlpha (0.82f));
            g.fillPath (shape, juce::AffineTransform::translation (0.0f, 1.1f).followedBy (topEdge));
            g.setColour (juce::Colour (0xff8b8e85).withAlpha (chip.bodyAlpha));
            g.fillPath (shape, topEdge);
            g.setColour (juce::Colour (0xffc4c3b6).withAlpha (0.42f));
            g.drawLine (juce::Line<float> (juce::Point<float> (p + 0.22f * w, 3.8f).transformedBy (topEdge),
                                           juce::Point<float> (p + 0.64f * w, 3.5f).transformedBy (topEdge)),
                        0.85f);
        }
    }

    // Between the left edge's chips (less than 15.1 deep) and the next chip
    // along the top (from 51), above the first edge screw (from 20.5).
    const juce::Rectangle<int> corner { 16, 0, 35, 20 };
    const auto found = differences (panelPicture(), expected, corner);
    EXPECT_TRUE (found.empty()) << found.size() << " pixels differ, first " << found.front();

    // And the chips did paint there: the area is not the grain and rims alone.
    EXPECT_GT (differences (panelPicture(), caseGrainAndRims (20), corner).size(), 100u);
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
