#include "EditorHarness.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

/** Stands in for the panel's cached image to write down every area that is
    invalidated on the panel, in the panel's own units. */
struct RepaintRecorder final : public juce::CachedComponentImage
{
    explicit RepaintRecorder (std::vector<juce::Rectangle<int>>& areasToUse) : areas (areasToUse) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ({ 0, 0, 900, 1400 });
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>>& areas;
};

const juce::Rectangle<int> badgeArea { 640, 198, 155, 38 };
const juce::Rectangle<int> crossoverArea { 465, 371, 332, 125 };

struct EditorFixture : public ::testing::Test
{
    EditorFixture()
    {
        editor.reset (dynamic_cast<VexaEditor*> (processor.createEditor()));

        for (auto* child : editor->getChildren())
            if (auto* t = dynamic_cast<juce::Timer*> (child))
                panelComponent = child, panelTimer = t;
    }

    juce::Component& panel() { return *panelComponent; }
    juce::Timer& timer() { return *panelTimer; }

    /** Writes down the panel's invalidations in repaints from here on. */
    void recordRepaints()
    {
        panel().setCachedComponentImage (new RepaintRecorder (repaints));
        repaints.clear(); // taking the image repaints the panel once
    }

    void tick() { timer().timerCallback(); }

    /** Paints the crossover display as the message loop does after a repaint. */
    void paintCrossover()
    {
        auto* display = vexa::test::findByName (panel(), "Crossover frequencies");
        ASSERT_NE (display, nullptr);
        juce::Image image (juce::Image::ARGB, display->getWidth(), display->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        display->paintEntireComponent (g, false);
    }

    void setMode (int index)
    {
        auto* mode = processor.parameters.getParameter (vexa::ids::mode);
        mode->setValueNotifyingHost (mode->convertTo0to1 ((float) index));
    }

    VexaProcessor processor;
    std::unique_ptr<VexaEditor> editor;
    juce::Component* panelComponent = nullptr;
    juce::Timer* panelTimer = nullptr;
    std::vector<juce::Rectangle<int>> repaints;
};

/** The panel's thirteen children in child order, with their fixed bounds. */
const juce::Rectangle<int> childBounds[] = {
    { 65, 535, 220, 290 },    // amount knob
    { 340, 535, 220, 290 },   // bitcrush knob
    { 615, 535, 220, 290 },   // output knob
    { 100, 284, 700, 39 },    // up bar
    { 100, 323, 700, 39 },    // down bar
    { 100, 370, 365, 40 },    // low gain bar
    { 100, 412, 365, 40 },    // mid gain bar
    { 100, 454, 365, 40 },    // high gain bar
    { 465, 371, 332, 125 },   // crossover display
    { 324, 873, 84, 350 },    // low gain column
    { 408, 873, 84, 350 },    // mid gain column
    { 492, 873, 84, 350 },    // high gain column
    { 105, 1281, 690, 78 },   // mode selector
};

} // namespace

//==============================================================================
TEST_F (EditorFixture, OpensAtItsFirstSizeWithThePanelAtScaleNearHalf)
{
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (panelComponent, nullptr);

    EXPECT_EQ (editor->getWidth(), 405);
    EXPECT_EQ (editor->getHeight(), 630);
    EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 900, 1400));
    EXPECT_EQ (panel().getTransform(), juce::AffineTransform::scale (0.45f));
    EXPECT_TRUE (panel().isVisible());

    // The panel is the first child; JUCE's resizer grip sits above it in the corner.
    EXPECT_EQ (editor->getChildComponent (0), panelComponent);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildren().getLast()), nullptr);
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorFixture, ResizeLimitsAndFixedAspectRatio)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 405);
    EXPECT_EQ (constrainer->getMinimumHeight(), 630);
    EXPECT_EQ (constrainer->getMaximumWidth(), 990);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1540);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 0.6428571428571429);

    struct Case
    {
        juce::Rectangle<int> asked, given;
    };

    const Case cases[] = {
        { { 0, 0, 2000, 3000 }, { 0, 0, 990, 1540 } },
        { { 0, 0, 100, 100 }, { 0, 0, 405, 630 } },
        { { 0, 0, 630, 980 }, { 0, 0, 630, 980 } },
    };

    for (const auto& c : cases)
    {
        editor->setBoundsConstrained (c.asked);
        EXPECT_EQ (editor->getBounds(), c.given);
        EXPECT_EQ (panel().getTransform(), juce::AffineTransform::scale ((float) c.given.getWidth() / 900.0f));
    }
}

TEST_F (EditorFixture, ScaleFollowsTheWidthAloneAndThePanelIsNeverLaidOutAgain)
{
    struct MoveCounter final : public juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component&, bool, bool) override { ++moves; }
        int moves = 0;
    } counter;

    for (auto* child : panel().getChildren())
        child->addComponentListener (&counter);

    const juce::Point<int> sizes[] = { { 900, 1400 }, { 990, 1540 }, { 405, 630 }, { 500, 1500 }, { 800, 600 }, { 631, 981 } };

    for (auto size : sizes)
    {
        editor->setSize (size.x, size.y);
        EXPECT_EQ (panel().getTransform(), juce::AffineTransform::scale ((float) size.x / 900.0f));
        EXPECT_EQ (panel().getPosition(), juce::Point<int> (0, 0));
    }

    EXPECT_EQ (counter.moves, 0);
    EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 900, 1400));

    for (auto* child : panel().getChildren())
        child->removeComponentListener (&counter);
}

TEST_F (EditorFixture, ThirteenChildrenInChildOrderAtTheirFixedBounds)
{
    ASSERT_EQ (panel().getNumChildComponents(), 13);

    for (int i = 0; i < 13; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (panel().getChildComponent (i)->getBounds(), childBounds[i]);
        EXPECT_TRUE (panel().getChildComponent (i)->isVisible());
    }

    // The controls go by their parameters' names, both band-gain views alike.
    EXPECT_EQ (panel().getChildComponent (0)->getName(), juce::String ("Amount"));
    EXPECT_EQ (panel().getChildComponent (3)->getName(), juce::String ("Upward compression"));
    EXPECT_EQ (panel().getChildComponent (5)->getName(), juce::String ("Low band gain"));
    EXPECT_EQ (panel().getChildComponent (9)->getName(), juce::String ("Low band gain"));
    EXPECT_EQ (panel().getChildComponent (8)->getName(), juce::String ("Crossover frequencies"));

    // No two children overlap.
    for (int i = 0; i < 13; ++i)
        for (int j = i + 1; j < 13; ++j)
            EXPECT_FALSE (childBounds[i].intersects (childBounds[j])) << i << " and " << j;
}

//==============================================================================
TEST_F (EditorFixture, TimerRunsAtFifteenHertz)
{
    EXPECT_TRUE (timer().isTimerRunning());
    EXPECT_EQ (timer().getTimerInterval(), 66);
}

TEST_F (EditorFixture, UnpreparedProcessorGivesNothingToRepaint)
{
    recordRepaints();
    tick();
    tick();
    EXPECT_TRUE (repaints.empty());
}

TEST_F (EditorFixture, ModeChangedFromOutsideRepaintsOnlyTheBadgeAtTheNextTick)
{
    recordRepaints();

    setMode (2);
    repaints.clear(); // what the mode's own keys repaint is theirs

    tick();
    ASSERT_EQ (repaints.size(), 1u);
    EXPECT_EQ (repaints[0], badgeArea);

    repaints.clear();
    tick();
    EXPECT_TRUE (repaints.empty());

    // A change and its undoing between two ticks leaves nothing to do.
    setMode (0);
    setMode (2);
    repaints.clear();
    tick();
    EXPECT_TRUE (repaints.empty());
}

TEST_F (EditorFixture, NewSampleRateRepaintsOnlyTheCrossoverDisplayOnce)
{
    recordRepaints();

    processor.prepareToPlay (48000.0, 512);
    tick();
    ASSERT_EQ (repaints.size(), 1u);
    EXPECT_EQ (repaints[0], crossoverArea);

    repaints.clear();
    tick();
    EXPECT_TRUE (repaints.empty());

    processor.releaseResources();
}

TEST_F (EditorFixture, RateThatIsNotANumberCountsAsChangedOnEveryTick)
{
    recordRepaints();

    processor.sampleRate.store (std::numeric_limits<double>::quiet_NaN());

    // Each tick repaints the display once, and the paint that follows, which
    // designs for the NaN rate, asks for nothing more.
    for (int i = 0; i < 3; ++i)
    {
        repaints.clear();
        tick();
        paintCrossover();
        ASSERT_EQ (repaints.size(), 1u) << "tick " << i;
        EXPECT_EQ (repaints[0], crossoverArea);
    }

    // Back to a number: one more repaint, then quiet.
    processor.sampleRate.store (44100.0);
    repaints.clear();
    tick();
    paintCrossover();
    EXPECT_EQ (repaints.size(), 1u);
    repaints.clear();
    tick();
    paintCrossover();
    EXPECT_TRUE (repaints.empty());
}

TEST_F (EditorFixture, APaintAsksForNoRepaintWhateverTheRate)
{
    recordRepaints();

    // A rate that never equals itself, and a new one: the paint designs the
    // display's kernels for it and leaves repainting to the attachments and
    // the timer.
    for (const auto rate : { std::numeric_limits<double>::quiet_NaN(), 48000.0, 44100.0 })
    {
        processor.sampleRate.store (rate);
        repaints.clear();
        paintCrossover();
        paintCrossover();
        EXPECT_TRUE (repaints.empty()) << rate;
    }
}

TEST_F (EditorFixture, ModeAndRateInOneTickRepaintBadgeThenCrossover)
{
    recordRepaints();

    setMode (0);
    processor.sampleRate.store (96000.0);
    repaints.clear();
    tick();

    ASSERT_EQ (repaints.size(), 2u);
    EXPECT_EQ (repaints[0], badgeArea);
    EXPECT_EQ (repaints[1], crossoverArea);
}

TEST (Editor, OpenedOnAPreparedProcessorRepaintsTheCrossoverAtTheFirstTick)
{
    VexaProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* panel = editor->getChildComponent (0);
    auto* timer = dynamic_cast<juce::Timer*> (panel);
    ASSERT_NE (timer, nullptr);

    std::vector<juce::Rectangle<int>> repaints;
    panel->setCachedComponentImage (new RepaintRecorder (repaints));
    repaints.clear();

    timer->timerCallback();
    ASSERT_EQ (repaints.size(), 1u);
    EXPECT_EQ (repaints[0], crossoverArea);

    editor.reset();
    processor.releaseResources();
}

TEST (Editor, TimerStopsBeforeAnyChildGoesAndChildrenGoInReverseMemberOrder)
{
    VexaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* panel = editor->getChildComponent (0);
    auto* timer = dynamic_cast<juce::Timer*> (panel);
    ASSERT_NE (timer, nullptr);
    ASSERT_TRUE (timer->isTimerRunning());

    struct Watcher final : public juce::ComponentListener
    {
        void componentBeingDeleted (juce::Component& c) override
        {
            deleted.push_back (c.getBounds());
            timerRunning.push_back (timer->isTimerRunning());
        }

        juce::Timer* timer = nullptr;
        std::vector<juce::Rectangle<int>> deleted;
        std::vector<bool> timerRunning;
    } watcher;

    watcher.timer = timer;

    for (auto* child : panel->getChildren())
        child->addComponentListener (&watcher);

    editor.reset();

    // Members go in reverse: the mode selector, the crossover display, then the
    // eleven controls from the high gain column back to the amount knob.
    const int childOfMember[] = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 8, 12 };

    ASSERT_EQ (watcher.deleted.size(), 13u);

    for (size_t i = 0; i < 13; ++i)
    {
        SCOPED_TRACE ((int) i);
        EXPECT_EQ (watcher.deleted[i], childBounds[childOfMember[12 - i]]);
        EXPECT_FALSE (watcher.timerRunning[i]);
    }
}

//==============================================================================
namespace
{

struct PanelDrawing
{
    explicit PanelDrawing (juce::Component& editor)
        : image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType()),
          renderer (image)
    {
        juce::Graphics g (renderer);
        editor.paintEntireComponent (g, false);
    }

    const RecordingRenderer::GlyphRun* runOfHeight (float height) const
    {
        for (const auto& run : renderer.glyphRuns)
            if (juce::approximatelyEqual (run.font.getHeight(), height) && ! run.glyphs.empty())
                return &run;

        return nullptr;
    }

    juce::Image image;
    RecordingRenderer renderer;
};

} // namespace

TEST_F (EditorFixture, PanelPaintsBackgroundTitleSubtitleAndBadge)
{
    editor->setSize (900, 1400);
    PanelDrawing drawing (*editor);

    // The background picture first, at the origin, whole.
    ASSERT_FALSE (drawing.renderer.images.empty());
    const auto& background = drawing.renderer.images.front();
    EXPECT_EQ (background.image.getBounds(), juce::Rectangle<int> (0, 0, 900, 1400));
    EXPECT_EQ (background.transform, juce::AffineTransform());

    const auto* title = drawing.runOfHeight (78.0f);
    const auto* subtitle = drawing.runOfHeight (24.0f);
    const auto* badge = drawing.runOfHeight (23.0f);
    ASSERT_NE (title, nullptr);
    ASSERT_NE (subtitle, nullptr);
    ASSERT_NE (badge, nullptr);

    EXPECT_EQ (title->glyphs.size(), 5u);      // "VEXA!"
    EXPECT_EQ (title->fill.colour, juce::Colour (0xff10150d));
    EXPECT_EQ (subtitle->glyphs.size(), 20u);  // "MULTIBAND COMPRESSOR"
    EXPECT_EQ (subtitle->fill.colour, juce::Colour (0xff10150d));
    EXPECT_EQ (badge->glyphs.size(), 5u);      // "PUNCH", the default
    EXPECT_EQ (badge->fill.colour, juce::Colour (0xffa9b696));

    // The title sits left in its box.
    EXPECT_NEAR (title->positions.front().transformedBy (title->transform).x, 101.0f, 6.0f);

    // The badge's plate: ink at 0.75 in a rounded rectangle.
    bool plate = false;

    for (const auto& shape : drawing.renderer.filledShapes)
        if (shape.area == juce::Rectangle<float> (644.0f, 202.0f, 145.0f, 29.0f))
            plate = juce::exactlyEqual (shape.cornerSize, 3.0f) && shape.fill.colour.getARGB() == 0xbf10150du;

    EXPECT_TRUE (plate);
}

TEST_F (EditorFixture, BadgeNamesTheSelectedModeAfterTheTick)
{
    editor->setSize (900, 1400);

    const std::pair<int, size_t> cases[] = { { 0, 6 }, { 2, 7 }, { 1, 5 } }; // SMOOTH, DESTROY, PUNCH

    for (const auto& [index, letters] : cases)
    {
        setMode (index);
        tick();
        PanelDrawing drawing (*editor);
        const auto* badge = drawing.runOfHeight (23.0f);
        ASSERT_NE (badge, nullptr);
        EXPECT_EQ (badge->glyphs.size(), letters);
    }
}

TEST_F (EditorFixture, PaintingFollowsTheScaleAndStopsAtThePanel)
{
    // A host that ignores the aspect ratio: the panel keeps the width's scale.
    editor->setSize (450, 800);
    PanelDrawing drawing (*editor);

    const auto* title = drawing.runOfHeight (78.0f);
    ASSERT_NE (title, nullptr);

    // 1400 canvas units at scale 0.5 end at y 700; below, the editor paints nothing
    // (but for JUCE's resizer grip in the corner).
    bool anything = false;

    for (int y = 702; y < 800; ++y)
        for (int x = 0; x < 430; ++x)
            anything = anything || drawing.image.getPixelAt (x, y).getAlpha() != 0;

    EXPECT_TRUE (drawing.image.getPixelAt (120, 690).getAlpha() != 0);
    EXPECT_FALSE (anything);
}

TEST_F (EditorFixture, RendersTheWholePanelAt900By1400)
{
    editor->setSize (900, 1400);
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (snapshot.getBounds(), juce::Rectangle<int> (0, 0, 900, 1400));
    ASSERT_TRUE (vexa::test::keepForALook (snapshot, "editor-panel.png"));

    // JUCE's resizer grip is the one thing in the editor besides the panel.
    const juce::Rectangle<int> grip { 900 - 18, 1400 - 18, 18, 18 };

    // At 900 units wide the panel shows at scale 1 from the origin: a band two
    // pixels wide all round holds the case's grain alone, pixel for pixel.
    const auto grain = vexa::test::caseGrain (1400);
    int differing = 0;

    for (const auto& band : { juce::Rectangle<int> (0, 0, 900, 2), juce::Rectangle<int> (0, 1398, 900, 2),
                              juce::Rectangle<int> (0, 0, 2, 1400), juce::Rectangle<int> (898, 0, 2, 1400) })
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX(); x < band.getRight(); ++x)
                if (! grip.contains (x, y) && snapshot.getPixelAt (x, y) != grain.getPixelAt (x, y))
                    ++differing;

    EXPECT_EQ (differing, 0);

    // Inside, the speaker grilles' holes sit where the art puts them: 2 grilles
    // of 13 rows of 6 holes, each hole's middle its own near-black.
    int holes = 0;

    for (const auto left : { 71, 704 })
        for (int row = 0; row < 13; ++row)
            for (int column = 0; column < 6; ++column)
                if (snapshot.getPixelAt (left + 25 * column + 6, 903 + 23 * row + 6) == juce::Colour (0xff010202))
                    ++holes;

    EXPECT_EQ (holes, 156);

    // Everywhere but the grip the editor shows the panel as the panel paints
    // itself, and each of the thirteen views shows over the background.
    juce::Image panelAlone (juce::Image::ARGB, 900, 1400, true, juce::SoftwareImageType());
    juce::Image backgroundAlone (juce::Image::ARGB, 900, 1400, true, juce::SoftwareImageType());

    {
        juce::Graphics g (panelAlone);
        panel().paintEntireComponent (g, false);
    }

    for (auto* child : panel().getChildren())
        child->setVisible (false);

    {
        juce::Graphics g (backgroundAlone);
        panel().paintEntireComponent (g, false);
    }

    for (auto* child : panel().getChildren())
        child->setVisible (true);

    differing = 0;

    for (int y = 0; y < 1400; ++y)
        for (int x = 0; x < 900; ++x)
            if (! grip.contains (x, y) && snapshot.getPixelAt (x, y) != panelAlone.getPixelAt (x, y))
                ++differing;

    EXPECT_EQ (differing, 0);

    for (int i = 0; i < 13; ++i)
    {
        const auto area = childBounds[i];
        auto shows = false;

        for (int y = area.getY(); y < area.getBottom() && ! shows; ++y)
            for (int x = area.getX(); x < area.getRight() && ! shows; ++x)
                shows = snapshot.getPixelAt (x, y) != backgroundAlone.getPixelAt (x, y);

        EXPECT_TRUE (shows) << "child " << i << " at " << area.toString();
    }
}

//==============================================================================
namespace juce::detail
{
// JUCE's Linux message loop step; the tests' thread is the message thread.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

/** Runs the message loop for a while: attachments' updates posted from other
    threads arrive, and the panel's timer ticks. */
void runMessageLoop (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** The whole editor at scale 1, drawn offscreen. */
juce::Image pictureOf (juce::AudioProcessorEditor& editor)
{
    editor.setSize (900, 1400);
    juce::Image picture (juce::Image::ARGB, 900, 1400, true, juce::SoftwareImageType());
    {
        juce::Graphics g (picture);
        editor.paintEntireComponent (g, false);
    }
    return picture;
}

} // namespace

TEST (Editor, OpenedOnARestoredStateShowsItAsOneThatSawTheChangesLive)
{
    // Every parameter away from its default: each view that missed its
    // parameter's value at opening would still draw the default.
    const std::pair<const char*, float> changes[] = {
        { vexa::ids::amount, 35.0f },
        { vexa::ids::bitcrush, 60.0f },
        { vexa::ids::output, -7.5f },
        { vexa::ids::up, 150.0f },
        { vexa::ids::down, 40.0f },
        { vexa::ids::lowGain, 4.5f },
        { vexa::ids::midGain, -6.5f },
        { vexa::ids::highGain, 9.0f },
        { vexa::ids::lowCrossover, 300.0f },
        { vexa::ids::highCrossover, 2500.0f },
        { vexa::ids::mode, 2.0f },
    };

    auto change = [&] (VexaProcessor& p)
    {
        for (const auto& [id, value] : changes)
        {
            auto* parameter = p.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    };

    // The state as a host or the shell restores it, before the editor opens.
    VexaProcessor source;
    change (source);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    VexaProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    std::unique_ptr<juce::AudioProcessorEditor> restoredEditor (restored.createEditor());
    runMessageLoop (200);
    const auto restoredPicture = pictureOf (*restoredEditor);

    // The same changes made by host automation on another thread while an
    // editor opened at the defaults is showing.
    VexaProcessor live;
    std::unique_ptr<juce::AudioProcessorEditor> liveEditor (live.createEditor());
    const auto defaultPicture = pictureOf (*liveEditor);

    std::thread host ([&] { change (live); });
    host.join();
    runMessageLoop (200);
    const auto livePicture = pictureOf (*liveEditor);

    EXPECT_FALSE (vexa::test::samePixels (restoredPicture, defaultPicture));

    if (! vexa::test::samePixels (restoredPicture, livePicture))
    {
        ADD_FAILURE() << "the editor opened on the restored state draws another picture; see editor-restored.png "
                         "and editor-live.png in the build folder";
        vexa::test::keepForALook (restoredPicture, "editor-restored.png");
        vexa::test::keepForALook (livePicture, "editor-live.png");
    }
}
