// The crossover display lives in the unnamed namespace of the editor's source,
// so this file compiles that source itself. The editor class is renamed here so
// that its definitions cannot collide with the app's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#pragma GCC diagnostic ignored "-Wunused-function"
#define VexaEditor CrossoverTestEditor
#include "PluginEditor.cpp"
#undef VexaEditor
#pragma GCC diagnostic pop

#include "AppHarness.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <set>
#include <vector>

namespace
{

//==============================================================================
/** Records what the host would see of the two crossover parameters. */
struct GestureRecorder final : juce::AudioProcessorParameter::Listener
{
    enum class Kind
    {
        begin,
        end,
        value
    };

    struct Event
    {
        Kind kind;
        int parameter;
        float hertz;
    };

    explicit GestureRecorder (VexaProcessor& p)
        : lowParameter (*p.parameters.getParameter (vexa::ids::lowCrossover)),
          highParameter (*p.parameters.getParameter (vexa::ids::highCrossover))
    {
        lowParameter.addListener (this);
        highParameter.addListener (this);
    }

    ~GestureRecorder() override
    {
        lowParameter.removeListener (this);
        highParameter.removeListener (this);
    }

    void parameterValueChanged (int index, float normalised) override
    {
        events.push_back ({ Kind::value, index, parameterAt (index).convertFrom0to1 (normalised) });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ starting ? Kind::begin : Kind::end, index, 0.0f });
    }

    juce::RangedAudioParameter& parameterAt (int index)
    {
        return index == lowParameter.getParameterIndex() ? lowParameter : highParameter;
    }

    int lowIndex() const { return lowParameter.getParameterIndex(); }
    int highIndex() const { return highParameter.getParameterIndex(); }

    std::vector<Kind> kinds() const
    {
        std::vector<Kind> result;

        for (const auto& e : events)
            result.push_back (e.kind);

        return result;
    }

    juce::RangedAudioParameter& lowParameter;
    juce::RangedAudioParameter& highParameter;
    std::vector<Event> events;
};

using Kind = GestureRecorder::Kind;

float hertzOf (juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

void setHertz (juce::RangedAudioParameter& parameter, float hertz)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (hertz));
}

/** A pointer event in the display's own canvas units, built directly: JUCE's
    mouse source is not involved beyond naming the main one. */
juce::MouseEvent pointer (juce::Component& target, float x, bool shift = false, int clicks = 1)
{
    const juce::Point<float> position (x, 60.0f);
    const auto now = juce::Time::getCurrentTime();
    const auto mods = shift ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                                  | juce::ModifierKeys::shiftModifier)
                            : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    return { juce::Desktop::getInstance().getMainMouseSource(),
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
             position,
             now,
             clicks,
             false };
}

juce::Typeface::Ptr plainFace()
{
    return juce::Font (juce::FontOptions {}).getTypefacePtr();
}

/** One display at the panel's size, on a processor that was never prepared. */
struct CrossoverFixture : ::testing::Test
{
    CrossoverFixture()
    {
        display.setBounds (465, 371, 332, 125);
    }

    float xOf (float hertz) const { return Crossover::positionOf (hertz, 332.0f); }

    /** Press, optionally drag, release: the gesture of one drag. */
    void drag (float from, float to, bool shift = false)
    {
        display.mouseDown (pointer (display, from, shift));
        display.mouseDrag (pointer (display, to, shift));
        display.mouseUp (pointer (display, to, shift));
    }

    VexaProcessor processor;
    juce::RangedAudioParameter& lowParameter = *processor.parameters.getParameter (vexa::ids::lowCrossover);
    juce::RangedAudioParameter& highParameter = *processor.parameters.getParameter (vexa::ids::highCrossover);
    ScreenText screenText { plainFace(), plainFace() };
    Crossover display { processor, screenText };
};

//==============================================================================
// Axis and geometry

TEST_F (CrossoverFixture, GeometryAtThePanelSize)
{
    EXPECT_EQ (display.baseline(), 94.0f);
    EXPECT_EQ (Crossover::valueY (0.0f, 94.0f), 94.0f);
    EXPECT_EQ (Crossover::valueY (1.0f, 94.0f), 14.0f);
    EXPECT_EQ (Crossover::valueY (-1.0f, 94.0f), 14.0f);
    EXPECT_EQ (Crossover::valueY (1.1f, 94.0f), 6.0f);
    EXPECT_EQ (Crossover::valueY (7.5f, 94.0f), 6.0f);
    EXPECT_EQ (Crossover::valueY (-3.0f, 94.0f), 6.0f);

    struct Case
    {
        float hertz, x;
    };

    // The defaults, and the ends of the two drag ranges: the markers never meet.
    for (const auto c : { Case { 120.0f, 86.1f },
                          Case { 6200.0f, 275.7f },
                          Case { 40.0f, 33.3f },
                          Case { 1000.0f, 188.0f },
                          Case { 1500.0f, 207.5f },
                          Case { 12000.0f, 307.4f },
                          Case { 20.0f, 0.0f },
                          Case { 20000.0f, 332.0f } })
        EXPECT_NEAR (xOf (c.hertz), c.x, 0.05f) << c.hertz << " Hz";
}

TEST_F (CrossoverFixture, PositionsOutsideTheAxisGiveItsEnds)
{
    EXPECT_EQ (Crossover::frequencyAt (-40.0f, 332.0f), 20.0f);
    EXPECT_EQ (Crossover::frequencyAt (0.0f, 332.0f), 20.0f);
    EXPECT_FLOAT_EQ (Crossover::frequencyAt (332.0f, 332.0f), 20000.0f);
    EXPECT_FLOAT_EQ (Crossover::frequencyAt (5000.0f, 332.0f), 20000.0f);

    // A component narrower than one unit counts as one unit wide.
    EXPECT_FLOAT_EQ (Crossover::frequencyAt (0.5f, 0.0f), Crossover::frequencyAt (0.5f, 1.0f));

    for (const auto hertz : { 40.0f, 120.0f, 999.0f, 6200.0f, 12000.0f })
        EXPECT_NEAR (Crossover::frequencyAt (xOf (hertz), 332.0f), hertz, hertz * 1.0e-5f);
}

TEST (CrossoverFormat, LabelTexts)
{
    struct Case
    {
        float hertz;
        const char* text;
    };

    for (const auto c : { Case { 120.0f, "120 Hz" },
                          Case { 40.0f, "40 Hz" },
                          Case { 999.4f, "999 Hz" },
                          Case { 999.5f, "1000 Hz" },
                          Case { 120.5f, "121 Hz" },
                          Case { 1000.0f, "1.00 kHz" },
                          Case { 1500.0f, "1.50 kHz" },
                          Case { 6200.0f, "6.20 kHz" },
                          Case { 12000.0f, "12.00 kHz" } })
        EXPECT_EQ (Crossover::format (c.hertz), juce::String (c.text)) << c.hertz;
}

//==============================================================================
// Responses

TEST_F (CrossoverFixture, BandsSumToOneAcrossTheAxis)
{
    for (const auto& [lowHz, highHz] : { std::pair { 120.0f, 6200.0f },
                                        std::pair { 40.0f, 12000.0f },
                                        std::pair { 1000.0f, 1500.0f } })
    {
        setHertz (lowParameter, lowHz);
        setHertz (highParameter, highHz);

        for (int x = 0; x <= 332; ++x)
        {
            const auto b = display.bandValues (Crossover::frequencyAt ((float) x, 332.0f));
            ASSERT_NEAR (b[0] + b[1] + b[2], 1.0f, 4.0f * FLT_EPSILON) << x << " at " << lowHz << "/" << highHz;
        }
    }
}

TEST_F (CrossoverFixture, BandsAtTheirCrossoversAndFarFromThem)
{
    const auto atLow = display.bandValues (120.0f);
    const auto atHigh = display.bandValues (6200.0f);

    // The long window shapes the low crossover's slope: about 0.57 there.
    EXPECT_NEAR (atLow[0], 0.5f, 0.1f);
    EXPECT_NEAR (atHigh[2], 0.5f, 0.01f);

    const auto bottom = display.bandValues (20.0f);
    const auto top = display.bandValues (20000.0f);
    EXPECT_GT (bottom[0], 0.97f);
    EXPECT_NEAR (top[2], 1.0f, 1.0e-4f);
    EXPECT_NEAR (top[0], 0.0f, 1.0e-4f);

    const auto middle = display.bandValues (1200.0f);
    EXPECT_NEAR (middle[1], 1.0f, 0.01f);
}

TEST_F (CrossoverFixture, KernelsAreTheEnginesDesignAtTheProcessorsRate)
{
    EXPECT_EQ (display.sampleRate, 44100.0);
    EXPECT_EQ (display.lowKernel, vexa::lowpassKernel (120.0f, 44100.0));
    EXPECT_EQ (display.highKernel, vexa::lowpassKernel (6200.0f, 44100.0));

    // A host change reaches the display through its attachment.
    setHertz (lowParameter, 300.0f);
    EXPECT_FLOAT_EQ (display.low, 300.0f);
    EXPECT_EQ (display.lowKernel, vexa::lowpassKernel (display.low, 44100.0));
}

//==============================================================================
// Drawing

/** Software rendering that also notes the lines, strokes and fills it is
    asked for, with the colour each was drawn in. */
class RecordingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    struct Call
    {
        enum class Type
        {
            line,
            stroke,
            fill
        } type;

        juce::Line<float> line;
        float thickness;
        juce::Path path;
        juce::Colour colour;
    };

    void setFill (const juce::FillType& fill) override
    {
        colour = fill.colour;
        juce::LowLevelGraphicsSoftwareRenderer::setFill (fill);
    }

    void drawLineWithThickness (const juce::Line<float>& line, float thickness) override
    {
        note ({ Call::Type::line, line, thickness, {}, colour });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::drawLineWithThickness (line, thickness);
    }

    void strokePath (const juce::Path& path, const juce::PathStrokeType& type, const juce::AffineTransform& t) override
    {
        note ({ Call::Type::stroke, {}, type.getStrokeThickness(), path, colour });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::strokePath (path, type, t);
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        note ({ Call::Type::fill, {}, 0.0f, path, colour });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

    std::vector<Call> calls;

private:
    struct Nested
    {
        explicit Nested (int& d) : depth (d) { ++depth; }
        ~Nested() { --depth; }
        int& depth;
    };

    void note (Call call)
    {
        // Only what the display asked for, not how the renderer carries it out.
        if (depth == 0)
            calls.push_back (std::move (call));
    }

    juce::Colour colour;
    int depth = 0;
};

struct Rendered
{
    juce::Image image;
    std::vector<RecordingRenderer::Call> calls;
};

Rendered render (juce::Component& c)
{
    Rendered result { juce::Image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType()),
                      {} };
    RecordingRenderer renderer (result.image);

    {
        juce::Graphics g (renderer);
        c.paint (g);
    }

    result.calls = renderer.calls;
    return result;
}

juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, int minimumAlpha)
{
    juce::Rectangle<int> bounds;
    bool any = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() >= minimumAlpha)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                bounds = any ? bounds.getUnion (pixel) : pixel;
                any = true;
            }

    return bounds;
}

TEST_F (CrossoverFixture, MarkersAreElevenDashesAndATriangle)
{
    const auto drawn = render (display);

    std::vector<RecordingRenderer::Call> lines;

    for (const auto& call : drawn.calls)
        if (call.type == RecordingRenderer::Call::Type::line)
            lines.push_back (call);

    ASSERT_EQ (lines.size(), 22u);

    for (size_t marker = 0; marker < 2; ++marker)
    {
        const auto x = xOf (marker == 0 ? 120.0f : 6200.0f);

        for (size_t i = 0; i < 11; ++i)
        {
            const auto& dash = lines[marker * 11 + i];
            const auto top = 9.0f * (float) i;
            EXPECT_EQ (dash.line, juce::Line<float> (x, top, x, i == 10 ? 94.0f : top + 5.0f)) << marker << " " << i;
            EXPECT_EQ (dash.thickness, 1.2f);
            EXPECT_EQ (dash.colour, ink.withAlpha (0.75f));
        }
    }

    // Each marker's dashes are followed by its triangle, pointing down from the top.
    size_t triangles = 0;

    for (size_t i = 1; i < drawn.calls.size(); ++i)
    {
        const auto& call = drawn.calls[i];

        if (call.type == RecordingRenderer::Call::Type::fill && drawn.calls[i - 1].type == RecordingRenderer::Call::Type::line)
        {
            const auto x = xOf (triangles == 0 ? 120.0f : 6200.0f);
            EXPECT_EQ (call.path.getBounds(), juce::Rectangle<float>::leftTopRightBottom (x - 5.0f, 0.0f, x + 5.0f, 7.0f));
            EXPECT_EQ (call.colour, ink.withAlpha (0.75f));
            EXPECT_TRUE (call.path.contains (x, 6.0f));
            EXPECT_FALSE (call.path.contains (x - 4.0f, 6.0f));
            ++triangles;
        }
    }

    EXPECT_EQ (triangles, 2u);

    // On the pixel column of the low marker, away from where the curves cross
    // it, the dashes are dark and the gaps between them are not.
    const auto column = (int) xOf (120.0f);
    const auto bands = display.bandValues (120.0f);

    auto nearCurve = [&] (int y)
    {
        for (const auto v : bands)
            if (std::abs ((float) y + 0.5f - Crossover::valueY (v, 94.0f)) < 4.0f)
                return true;

        return false;
    };

    for (int i = 1; i < 11; ++i)
    {
        const auto dashRow = 9 * i + 2;
        const auto gapRow = 9 * i - 2;

        if (! nearCurve (dashRow))
        {
            EXPECT_GT (drawn.image.getPixelAt (column, dashRow).getAlpha(), 120) << dashRow;
        }

        if (! nearCurve (gapRow))
        {
            EXPECT_LT (drawn.image.getPixelAt (column, gapRow).getAlpha(), 60) << gapRow;
        }
    }
}

TEST_F (CrossoverFixture, CurvesFillsAndLabelsLandWhereTheyBelong)
{
    const auto drawn = render (display);

    // Three curves across every unit of the width, each stroked and then filled.
    std::vector<RecordingRenderer::Call> strokes;

    for (const auto& call : drawn.calls)
        if (call.type == RecordingRenderer::Call::Type::stroke)
            strokes.push_back (call);

    ASSERT_EQ (strokes.size(), 3u);

    for (size_t band = 0; band < 3; ++band)
    {
        EXPECT_EQ (strokes[band].thickness, 1.4f);
        EXPECT_EQ (strokes[band].colour, ink.withAlpha (0.65f));

        int points = 0;

        for (juce::Path::Iterator it (strokes[band].path); it.next();)
        {
            const auto f = Crossover::frequencyAt ((float) points, 332.0f);
            EXPECT_EQ (it.x1, (float) points);
            EXPECT_EQ (it.y1, Crossover::valueY (display.bandValues (f)[band], 94.0f)) << band << " " << points;
            ++points;
        }

        EXPECT_EQ (points, 333);
    }

    // The high band reaches 1 at the right end: its curve passes y 14 there,
    // with nothing drawn above it, and its fill reaches down to the baseline.
    const auto edge = 330;
    EXPECT_GT (drawn.image.getPixelAt (edge, 14).getAlpha(), 120);
    EXPECT_EQ (inkBounds (drawn.image, { edge, 0, 1, 12 }, 1), juce::Rectangle<int>());
    EXPECT_EQ (drawn.image.getPixelAt (edge, 50).getAlpha(), (juce::uint8) juce::roundToInt (0.06f * 255.0f));
    EXPECT_EQ (drawn.image.getPixelAt (edge, 92).getAlpha(), (juce::uint8) juce::roundToInt (0.06f * 255.0f));

    // Below the baseline only the labels are drawn: each inside its own half,
    // between y 99 and 125, centred on it.
    EXPECT_EQ (inkBounds (drawn.image, { 0, 96, 332, 3 }, 1), juce::Rectangle<int>());

    const auto lowLabel = inkBounds (drawn.image, { 0, 96, 166, 29 }, 64);
    const auto highLabel = inkBounds (drawn.image, { 166, 96, 166, 29 }, 64);
    ASSERT_FALSE (lowLabel.isEmpty());
    ASSERT_FALSE (highLabel.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (0, 99, 166, 26).contains (lowLabel)) << lowLabel.toString();
    EXPECT_TRUE (juce::Rectangle<int> (166, 99, 166, 26).contains (highLabel)) << highLabel.toString();
    EXPECT_NEAR (lowLabel.toFloat().getCentreX(), 83.0f, 2.0f);
    EXPECT_NEAR (highLabel.toFloat().getCentreX(), 249.0f, 2.0f);
    EXPECT_NEAR (lowLabel.toFloat().getCentreY(), 112.0f, 3.0f);
    EXPECT_GT (highLabel.getWidth(), lowLabel.getWidth()); // "6.20 kHz" is longer than "120 Hz"
}

/** The y of one band's curve at one x, as the display last stroked it. */
float curveY (const Rendered& drawn, size_t band, int x)
{
    size_t seen = 0;

    for (const auto& call : drawn.calls)
        if (call.type == RecordingRenderer::Call::Type::stroke && seen++ == band)
            for (juce::Path::Iterator it (call.path); it.next();)
                if (juce::exactlyEqual (it.x1, (float) x))
                    return it.y1;

    return -1.0f;
}

TEST_F (CrossoverFixture, NewSampleRateRedrawsTheCurvesButNothingBeforeTheFirstPrepare)
{
    // Unprepared, the processor says 44100: painting designs nothing new.
    display.lowKernel.fill (0.0f);
    const auto zeroed = render (display);
    EXPECT_EQ (display.sampleRate, 44100.0);
    EXPECT_EQ (display.lowKernel, vexa::Kernel {});
    EXPECT_EQ (curveY (zeroed, 0, 40), 94.0f);

    display.update();
    const auto at44100 = render (display);
    EXPECT_LT (curveY (at44100, 0, 40), 30.0f);

    // The processor starts at another rate; neither crossover changes, yet the
    // next paint designs and draws for the new rate.
    processor.prepareToPlay (8000.0, 512);
    const auto at8000 = render (display);
    EXPECT_EQ (display.sampleRate, 8000.0);
    EXPECT_EQ (display.lowKernel, vexa::lowpassKernel (120.0f, 8000.0));
    EXPECT_EQ (display.highKernel, vexa::lowpassKernel (6200.0f, 8000.0));

    // 6200 Hz is designed as 3600 Hz there: the high band rises further left.
    const auto x = (int) xOf (3600.0f) + 8;
    EXPECT_NEAR (curveY (at8000, 2, x), 14.0f, 1.0f);
    EXPECT_NEAR (curveY (at44100, 2, x), 94.0f, 1.0f);
    processor.releaseResources();
}

//==============================================================================
// Gestures

TEST_F (CrossoverFixture, APressHalfwayPicksTheHighCrossover)
{
    // Find a low crossover whose marker lies exactly as far from the midpoint
    // as the high one does, in float, so that the press is a true tie.
    const auto xH = xOf (6200.0f);
    auto xL = 0.0f;
    auto half = 0.0f;
    auto tie = false;

    for (int i = 0; i < 4000 && ! tie; ++i)
    {
        setHertz (lowParameter, 300.0f + 0.1f * (float) i);
        xL = xOf (display.low);
        half = (xL + xH) * 0.5f;
        tie = juce::exactlyEqual (std::abs (half - xH), std::abs (half - xL));
    }

    ASSERT_TRUE (tie);

    GestureRecorder recorder (processor);
    drag (half, half);
    EXPECT_EQ (display.active, 1);
    ASSERT_EQ (recorder.kinds(), (std::vector<Kind> { Kind::begin, Kind::value, Kind::end }));
    EXPECT_EQ (recorder.events[0].parameter, recorder.highIndex());
    EXPECT_NEAR (recorder.events[1].hertz, juce::jmax (1500.0f, Crossover::frequencyAt (half, 332.0f)), 0.05f);
    EXPECT_EQ (recorder.events[2].parameter, recorder.highIndex());

    // Just left of the tie the low crossover is nearer.
    setHertz (recorder.highParameter, 6200.0f);
    display.mouseDown (pointer (display, std::nextafter (half, xL)));
    display.mouseUp (pointer (display, std::nextafter (half, xL)));
    EXPECT_EQ (display.active, 0);
}

TEST_F (CrossoverFixture, DragsHoldEachCrossoverToItsRange)
{
    struct Case
    {
        float from, to;
        int active;
        float hertz;
    };

    // x 0 means 20 Hz and far right 20 kHz, each held to the picked range.
    for (const auto c : { Case { 0.0f, 0.0f, 0, 40.0f },
                          Case { -50.0f, -50.0f, 0, 40.0f },
                          Case { 86.0f, 2000.0f, 0, 1000.0f },
                          Case { 2000.0f, 2000.0f, 1, 12000.0f },
                          Case { 276.0f, 0.0f, 1, 1500.0f },
                          Case { 80.0f, 150.0f, 0, 20.0f * std::pow (1000.0f, 150.0f / 332.0f) } })
    {
        setHertz (lowParameter, 120.0f);
        setHertz (highParameter, 6200.0f);
        GestureRecorder recorder (processor);

        drag (c.from, c.to);

        EXPECT_EQ (display.active, c.active);
        EXPECT_FALSE (display.dragging);
        auto& picked = c.active == 1 ? recorder.highParameter : recorder.lowParameter;
        EXPECT_NEAR (hertzOf (picked), c.hertz, 0.05f) << c.from << " -> " << c.to;
        EXPECT_NEAR (c.active == 1 ? display.high : display.low, c.hertz, 0.05f);

        // One gesture on the picked parameter, from the press to the release.
        ASSERT_GE (recorder.events.size(), 3u);
        EXPECT_EQ (recorder.events.front().kind, Kind::begin);
        EXPECT_EQ (recorder.events.back().kind, Kind::end);

        for (const auto& e : recorder.events)
            EXPECT_EQ (e.parameter, picked.getParameterIndex());
    }
}

TEST_F (CrossoverFixture, ShiftMovesATenthAsFarFromWhereTheCrossoverWas)
{
    setHertz (lowParameter, 200.0f);
    const auto x0 = xOf (200.0f);
    GestureRecorder recorder (processor);

    // A shift press away from the marker opens the gesture but moves nothing.
    display.mouseDown (pointer (display, x0 + 6.0f, true));
    EXPECT_TRUE (display.dragging);
    EXPECT_EQ (display.active, 0);
    EXPECT_FLOAT_EQ (hertzOf (recorder.lowParameter), 200.0f);
    EXPECT_FLOAT_EQ (display.low, 200.0f);
    ASSERT_FALSE (recorder.events.empty());
    EXPECT_EQ (recorder.events[0].kind, Kind::begin);

    for (const auto& e : recorder.events)
    {
        if (e.kind == Kind::value)
        {
            EXPECT_FLOAT_EQ (e.hertz, 200.0f);
        }
    }

    // Ten units of pointer make one unit of axis.
    display.mouseDrag (pointer (display, x0 + 16.0f, true));
    EXPECT_NEAR (xOf (display.low), x0 + 1.0f, 0.02f);
    display.mouseUp (pointer (display, x0 + 16.0f, true));
    EXPECT_EQ (recorder.events.back().kind, Kind::end);

    // Without shift the same ten units move it ten.
    const auto x1 = xOf (display.low);
    display.mouseDown (pointer (display, x1));
    display.mouseDrag (pointer (display, x1 + 10.0f));
    display.mouseUp (pointer (display, x1 + 10.0f));
    EXPECT_NEAR (xOf (display.low), x1 + 10.0f, 0.02f);
}

TEST_F (CrossoverFixture, ShiftTakenMidDragReturnsNearTheOldFrequency)
{
    const auto x0 = xOf (120.0f);

    display.mouseDown (pointer (display, x0 + 30.0f));
    EXPECT_GT (display.low, 200.0f);

    // The pointer has not moved since the press: back to where it started.
    display.mouseDrag (pointer (display, x0 + 30.0f, true));
    EXPECT_NEAR (display.low, 120.0f, 0.1f);

    // Further on, a tenth of the way.
    display.mouseDrag (pointer (display, x0 + 50.0f, true));
    EXPECT_NEAR (xOf (display.low), x0 + 2.0f, 0.02f);

    // Shift released: straight to the pointer again.
    display.mouseDrag (pointer (display, x0 + 50.0f));
    EXPECT_NEAR (xOf (display.low), x0 + 50.0f, 0.02f);
    display.mouseUp (pointer (display, x0 + 50.0f));
}

/** The double-click as JUCE delivers it: press, release, press with two
    clicks, release, then the double-click. */
void doubleClick (juce::Component& c, float first, float second)
{
    c.mouseDown (pointer (c, first));
    c.mouseUp (pointer (c, first));
    c.mouseDown (pointer (c, second, false, 2));
    c.mouseUp (pointer (c, second, false, 2));
    c.mouseDoubleClick (pointer (c, second, false, 2));
}

TEST_F (CrossoverFixture, DoubleClickResetsTheCrossoverNearestTheSecondPress)
{
    struct Case
    {
        float first, second;
        int reset;
    };

    // The second press picks, whichever one the first press moved.
    for (const auto c : { Case { xOf (300.0f) + 2.0f, xOf (300.0f) + 2.0f, 0 },
                          Case { xOf (3000.0f) - 5.0f, xOf (3000.0f) - 5.0f, 1 },
                          Case { xOf (3000.0f) - 5.0f, xOf (300.0f), 0 },
                          Case { xOf (300.0f) + 3.0f, xOf (3000.0f), 1 } })
    {
        setHertz (lowParameter, 300.0f);
        setHertz (highParameter, 3000.0f);
        GestureRecorder recorder (processor);

        doubleClick (display, c.first, c.second);

        auto& reset = c.reset == 1 ? recorder.highParameter : recorder.lowParameter;
        const auto defaultHertz = c.reset == 1 ? 6200.0f : 120.0f;
        EXPECT_FLOAT_EQ (hertzOf (reset), defaultHertz);
        EXPECT_FLOAT_EQ (c.reset == 1 ? display.high : display.low, defaultHertz);
        EXPECT_FALSE (display.dragging);

        // The first press's gesture, then the reset as one complete gesture:
        // the second press opened none.
        ASSERT_EQ (recorder.kinds(), (std::vector<Kind> { Kind::begin, Kind::value, Kind::end,
                                                           Kind::begin, Kind::value, Kind::end }))
            << c.first << " " << c.second;
        EXPECT_FLOAT_EQ (recorder.events[4].hertz, defaultHertz);

        for (size_t i = 3; i < 6; ++i)
            EXPECT_EQ (recorder.events[i].parameter, reset.getParameterIndex());
    }
}

TEST_F (CrossoverFixture, DoubleClickOnACrossoverAtItsDefaultSendsNothing)
{
    for (const auto x : { xOf (120.0f), xOf (6200.0f) })
    {
        display.mouseDown (pointer (display, x));
        display.mouseUp (pointer (display, x));
        setHertz (lowParameter, 120.0f);
        setHertz (highParameter, 6200.0f);

        GestureRecorder recorder (processor);
        display.mouseDown (pointer (display, x, false, 2));
        display.mouseUp (pointer (display, x, false, 2));
        display.mouseDoubleClick (pointer (display, x, false, 2));

        EXPECT_TRUE (recorder.events.empty()) << x;
    }
}

TEST_F (CrossoverFixture, APressWhileDraggingClosesTheOpenGestureFirst)
{
    GestureRecorder recorder (processor);

    // A second pointer comes down near the other marker without the first
    // being released: every gesture the host sees begun also ends.
    display.mouseDown (pointer (display, xOf (120.0f) + 3.0f));
    display.mouseDown (pointer (display, xOf (6200.0f) - 3.0f));
    display.mouseUp (pointer (display, xOf (6200.0f) - 3.0f));

    std::vector<std::pair<Kind, int>> gestures;

    for (const auto& e : recorder.events)
        if (e.kind != Kind::value)
            gestures.emplace_back (e.kind, e.parameter);

    EXPECT_EQ (gestures, (std::vector<std::pair<Kind, int>> { { Kind::begin, recorder.lowIndex() },
                                                              { Kind::end, recorder.lowIndex() },
                                                              { Kind::begin, recorder.highIndex() },
                                                              { Kind::end, recorder.highIndex() } }));
}

//==============================================================================
// Inside the real editor

juce::Component* findByName (juce::Component& parent, const juce::String& name)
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

TEST (CrossoverInEditor, PlacedInThePanelAndEndsItsGestureWhenTheEditorGoesMidDrag)
{
    VexaProcessor processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    auto* display = findByName (*editor, "Crossover frequencies");
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (display->getBounds(), juce::Rectangle<int> (465, 371, 332, 125));
    EXPECT_TRUE (display->getMouseCursor() == juce::MouseCursor::LeftRightResizeCursor);

    GestureRecorder recorder (processor);
    display->mouseDown (pointer (*display, 20.0f));
    display->mouseDrag (pointer (*display, 10.0f));
    ASSERT_FALSE (recorder.events.empty());
    EXPECT_EQ (recorder.events.front().kind, Kind::begin);
    EXPECT_NE (recorder.events.back().kind, Kind::end);

    editor.reset();

    EXPECT_EQ (recorder.events.back().kind, Kind::end);
    EXPECT_EQ (recorder.events.back().parameter, recorder.lowIndex());
    EXPECT_FLOAT_EQ (hertzOf (recorder.lowParameter), 40.0f);
}

TEST (CrossoverInEditor, DrawsForTheRateTheProcessorRunsAt)
{
    VexaProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    auto* display = findByName (*editor, "Crossover frequencies");
    ASSERT_NE (display, nullptr);

    // The same pixels as a display built alone on a processor at that rate.
    const auto inEditor = display->createComponentSnapshot (display->getLocalBounds());

    VexaProcessor reference;
    reference.prepareToPlay (48000.0, 256);
    ScreenText screenText { plainFace(), plainFace() };
    Crossover alone (reference, screenText);
    alone.setBounds (display->getBounds());
    const auto drawnAlone = render (alone);

    int differing = 0;

    // Labels are left out: the panel may draw them in its own face.
    for (int y = 0; y < 95; ++y)
        for (int x = 0; x < 332; ++x)
            if (inEditor.getPixelAt (x, y) != drawnAlone.image.getPixelAt (x, y))
                ++differing;

    EXPECT_EQ (differing, 0);
    processor.releaseResources();
    reference.releaseResources();
}

//==============================================================================
// The real app, with a real pointer

TEST (CrossoverInApp, DraggingTheLowMarkerIsSavedAtClose)
{
    using namespace vexa::test;

    if (! haveDisplay())
        GTEST_SKIP() << "DISPLAY is not set: the app tests need an X server (tools/test starts one)";

    TemporaryFolder home;
    App app (home.get());
    ASSERT_TRUE (app.process().started());
    const auto window = app.waitForWindow();
    ASSERT_TRUE (window.has_value()) << app.process().log();
    const auto geometry = windowGeometry (*window);
    ASSERT_TRUE (geometry.has_value());

    // The editor opens at 405 x 630, a scale of 0.45, and sits at the bottom
    // of the window inside the shell's border, below its title and bars.
    constexpr float scale = 0.45f;
    const auto border = (geometry->getWidth() - 405) / 2;
    const juce::Point<float> panel ((float) border, (float) (geometry->getHeight() - border - 630));
    ASSERT_GE (border, 0);
    ASSERT_GT (panel.y, 0.0f);

    const juce::Rectangle<float> displayArea (465.0f, 371.0f, 332.0f, 125.0f);
    auto onScreen = [&] (float canvasX, float canvasY)
    {
        return (panel + juce::Point<float> (canvasX, canvasY) * scale).roundToInt();
    };

    // Press on the marker where 120 Hz belongs, once the display has painted.
    const auto from = onScreen (displayArea.getX() + Crossover::positionOf (120.0f, 332.0f), displayArea.getY() + 60.0f);
    const auto to = from + juce::Point<int> (30, 0);
    const auto displayOnScreen = juce::Rectangle<int>::leftTopRightBottom (onScreen (displayArea.getX(), displayArea.getY()).x,
                                                                           onScreen (displayArea.getX(), displayArea.getY()).y,
                                                                           onScreen (displayArea.getRight(), displayArea.getBottom()).x,
                                                                           onScreen (displayArea.getRight(), displayArea.getBottom()).y);
    std::set<juce::uint32> colours;

    for (auto deadline = juce::Time::getMillisecondCounter() + 10000;
         colours.size() < 4 && juce::Time::getMillisecondCounter() < deadline;)
    {
        juce::Thread::sleep (100);
        colours.clear();

        if (const auto shot = screenshot (*window))
            for (int y = displayOnScreen.getY(); y < displayOnScreen.getBottom(); ++y)
                for (int x = displayOnScreen.getX(); x < displayOnScreen.getRight(); ++x)
                    colours.insert (shot->getPixelAt (x, y).getARGB());
    }

    ASSERT_GE (colours.size(), 4u) << "the display never painted";

    ASSERT_TRUE (drag (*window, from, to));

    // The display shows the new frequency; keep the whole panel for a look.
    juce::Thread::sleep (300);
    const auto shot = screenshot (*window);
    ASSERT_TRUE (shot.has_value());
    const auto file = juce::File (VEXA_BUILD_DIR).getChildFile ("crossover-app.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (*shot, out));
    }

    ASSERT_TRUE (requestClose (*window));
    const auto exit = app.process().waitForExit (30000);
    ASSERT_TRUE (exit.has_value()) << app.process().log();
    EXPECT_EQ (*exit, 0);

    // Where the pointer let go, give or take the pixel it rounds to.
    juce::MemoryBlock block;
    const auto text = readSetting (app.settingsFile(), "filterState");
    ASSERT_TRUE (text.has_value());
    ASSERT_TRUE (block.fromBase64Encoding (*text));

    VexaProcessor saved;
    saved.setStateInformation (block.getData(), (int) block.getSize());
    const auto lowHz = hertzOf (*saved.parameters.getParameter (vexa::ids::lowCrossover));
    const auto releasedAt = ((float) to.x - panel.x) / scale - displayArea.getX();
    const auto pixel = 1.0f / scale;

    EXPECT_GT (lowHz, Crossover::frequencyAt (releasedAt - pixel, 332.0f)) << lowHz;
    EXPECT_LT (lowHz, Crossover::frequencyAt (releasedAt + pixel, 332.0f)) << lowHz;
    EXPECT_FLOAT_EQ (hertzOf (*saved.parameters.getParameter (vexa::ids::highCrossover)), 6200.0f);
}

} // namespace
