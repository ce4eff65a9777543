#include "PluginEditor.h"

#include <BinaryData.h>

#include <cmath>
#include <initializer_list>

//==============================================================================
// Screen text, LCD screens and palette
//==============================================================================

namespace
{

/** Everything shown on a screen. */
const juce::Colour ink { 0xff10150d };
/** Everything printed or lit on the case. */
const juce::Colour cream { 0xffe5ddc5 };

/** The two typefaces made from the embedded fonts, and the two ways of
    drawing text with them. Both faces are non-null for the struct's life. */
struct ScreenText
{
    juce::Typeface::Ptr screenFace;
    juce::Typeface::Ptr caseFace;

    /** One line of screen text. The screen face has no percent glyph, so a
        trailing "%" is set in a bold system face instead. */
    void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
               juce::Colour colour, juce::Justification justification) const
    {
        const juce::Font font (juce::FontOptions (screenFace).withHeight (height));

        if (text.endsWithChar ('%'))
        {
            juce::AttributedString line;
            line.setJustification (justification);
            line.setWordWrap (juce::AttributedString::none);
            line.append (text.dropLastCharacters (1), font, colour);
            line.append ("%", juce::Font (juce::FontOptions ("Consolas", height, juce::Font::bold)), colour);
            line.draw (g, area);
            return;
        }

        g.setColour (colour);
        g.setFont (font);
        g.drawFittedText (text, area.toNearestInt(), justification, 1, 0.8f);
    }

    /** One caption printed on the case: always the same size, the area only
        places and bounds it. */
    void caseLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    juce::Colour colour) const
    {
        g.setColour (colour);
        g.setFont (juce::Font (juce::FontOptions (caseFace).withHeight (31.0f).withKerningFactor (0.04f)));
        g.drawFittedText (text, area.toNearestInt(), juce::Justification::centred, 1, 0.85f);
    }
};

/** One LCD screen whose glass is the area: an optional bezel reaching 12 units
    beyond it, the lit body, a faint dot matrix, an inner shadow and a rim. */
void lcd (juce::Graphics& g, juce::Rectangle<float> area, float radius, bool bezel)
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();

    if (bezel)
    {
        g.setColour (juce::Colour (0xff050606));
        g.fillRoundedRectangle (area.expanded (12.0f), radius + 6.0f);
        g.setColour (juce::Colour (0xff535650));
        g.drawRoundedRectangle (area.expanded (10.0f), radius + 4.0f, 1.5f);
        g.setColour (juce::Colour (0xff191b19));
        g.drawRoundedRectangle (area.expanded (6.0f), radius + 2.0f, 5.0f);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff778468), x + w * 0.5f, y + h * 0.5f,
                                             juce::Colour (0xff525e47), x, y, true));
    g.fillRoundedRectangle (area, radius);

    {
        const juce::Graphics::ScopedSaveState saved (g);

        juce::Path glass;
        glass.addRoundedRectangle (x + 2.0f, y + 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f),
                                   radius - 2.0f, radius - 2.0f);
        g.reduceClipRegion (glass);

        // Thousands of cells on a large screen: one list, one fill.
        juce::RectangleList<float> cells;

        for (auto cy = y + 3.0f; cy + 4.5f <= y + h; cy += 6.0f)
            for (auto cx = x + 3.0f; cx + 4.5f <= x + w; cx += 6.0f)
                cells.addWithoutMerging ({ cx, cy, 4.5f, 4.5f });

        g.setColour (juce::Colour (0xffa6b283).withAlpha (0.09f));
        g.fillRectList (cells);
    }

    const auto depth = bezel ? 30.0f : 16.0f;

    for (auto i = 0.5f; i < depth; i += 1.0f)
    {
        const auto t = i / depth;
        const auto a = std::exp ((t * -4.0f) * t);

        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (a * 0.96f), x, y,
                                                 juce::Colours::black.withAlpha (a * 0.26f), x + w, y + h, false));
        g.drawRoundedRectangle (area.reduced (i), juce::jmax (radius - i, 1.0f), 1.0f);
    }

    g.setColour (juce::Colour (0xff7a806c).withAlpha (0.17f));
    g.drawRoundedRectangle (area, radius, 1.0f);
}

} // namespace

//==============================================================================
// Parameter control: binding and gestures
//==============================================================================

namespace
{

/** The editor's view of one float parameter: binds it through an attachment,
    keeps its value for drawing, and turns presses, drags, double-clicks and
    wheel steps into gestures on it. Pointer positions are canvas units: the
    panel's scale sits above the controls. */
class Control final : public juce::Component
{
public:
    enum class Kind
    {
        knob,
        bar,
        gainBar,
        gainColumn
    };

    Control (juce::RangedAudioParameter& parameterToUse, const ScreenText& screenTextToUse, Kind kindToUse,
             juce::String labelToUse, juce::Image knobImageToUse)
        : parameter (parameterToUse),
          screenText (screenTextToUse),
          kind (kindToUse),
          label (std::move (labelToUse)),
          knobImage (std::move (knobImageToUse)),
          value (parameter.convertFrom0to1 (parameter.getValue())),
          attachment (parameter,
                      [this] (float v)
                      {
                          value = v;
                          repaint();
                      },
                      nullptr)
    {
        const auto name = parameter.getName (100);
        setName (name);
        setTitle (name);

        // The bars too: one cursor for every control keeps the panel uniform.
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

        attachment.sendInitialUpdate();
    }

    ~Control() override
    {
        // The host must never be left with a gesture open.
        if (dragging)
            attachment.endGesture();
    }

    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // The second press of a double-click belongs to the reset.
        if (e.getNumberOfClicks() > 1)
            return;

        downY = e.position.y;
        downX = e.position.x;
        dragStart = parameter.convertTo0to1 (value);

        attachment.beginGesture();
        dragging = true;

        if (isHorizontal() && ! e.mods.isShiftDown())
            moveTo (trackPosition (e.position.x));
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! dragging)
            return;

        const auto fine = e.mods.isShiftDown();

        if (! isHorizontal())
            moveTo (dragStart + (fine ? 0.0005f : 0.004f) * (downY - e.position.y));
        else if (fine)
            moveTo (dragStart + 0.0005f * (e.position.x - downX));
        else
            moveTo (trackPosition (e.position.x));
    }

    void mouseUp (const juce::MouseEvent&) override
    {
        if (! dragging)
            return;

        attachment.endGesture();
        dragging = false;
    }

    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (parameter.getDefaultValue()));
    }

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        const auto step = e.mods.isShiftDown() ? 0.01f : 0.1f;
        const auto t = parameter.convertTo0to1 (value) + wheel.deltaY * step;
        attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (limit (t)));
    }

    void paint (juce::Graphics&) override;

private:
    /** Into 0..1; a position that is not a number reads as 0. */
    static float limit (float t) { return t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; }

    bool isHorizontal() const { return kind == Kind::bar || kind == Kind::gainBar; }

    /** The track's numbers match the outline that paint draws. */
    float trackLeft() const { return kind == Kind::bar ? 94.0f : 42.0f; }
    float trackWidth() const { return (float) (getWidth() - (kind == Kind::bar ? 208 : 112)); }

    float trackPosition (float x) const
    {
        const auto width = trackWidth();

        // A bar too narrow for a track holds its value rather than divide by nothing.
        if (! (width > 0.0f))
            return dragStart;

        return (x - trackLeft()) / width;
    }

    void moveTo (float t)
    {
        attachment.setValueAsPartOfGesture (parameter.convertFrom0to1 (limit (t)));
    }

    juce::RangedAudioParameter& parameter;
    const ScreenText& screenText;
    const Kind kind;
    const juce::String label;
    const juce::Image knobImage;

    /** The last value the attachment delivered, in the parameter's own units. */
    float value;
    /** Normalised value, and pointer position, at the last mouse-down. */
    float dragStart = 0.0f;
    float downY = 0.0f;
    float downX = 0.0f;
    /** True while a gesture opened by a mouse-down is open. */
    bool dragging = false;

    // Last, so it goes first and no callback meets a half-destroyed control.
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
};

} // namespace

//==============================================================================
// Parameter control: the four looks
//==============================================================================

namespace
{

/** One decimal in fixed notation: 3.5, -12.0, 0.0. */
juce::String oneDecimal (float v)
{
    return juce::String (v, 1);
}

/** The nearest whole number, halves going away from zero. */
int nearestInteger (float v)
{
    return (int) std::round (v);
}

void Control::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto W = bounds.getWidth();
    const auto H = bounds.getHeight();
    const auto v = value;
    const auto n = parameter.convertTo0to1 (v);

    if (kind == Kind::knob)
    {
        const auto cx = W / 2.0f;
        constexpr auto cy = 88.0f;

        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.82f), cx + 7.0f, 113.0f,
                                     juce::Colours::transparentBlack, cx + 7.0f, 182.0f, true);
        shadow.addColour (0.58, juce::Colours::black.withAlpha (0.75f));
        shadow.addColour (0.8, juce::Colours::black.withAlpha (0.42f));
        shadow.addColour (0.94, juce::Colours::black.withAlpha (0.09f));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - 75.0f, 44.0f, 164.0f, 138.0f);

        g.setColour (cream.withAlpha (0.85f));

        for (int i = 0; i <= 20; ++i)
        {
            const auto a = (float) ((double) i * 4.72 / 20.0 - 2.36);
            const auto s = std::sin (a);
            const auto c = std::cos (a);
            const auto r = i % 5 == 0 ? 91.0f : 86.0f;
            g.drawLine (cx + s * 79.0f, cy - c * 79.0f, cx + s * r, cy - c * r, 1.5f);
        }

        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.setOpacity (1.0f);
            g.addTransform (juce::AffineTransform::rotation (n * 4.72f - 2.36f, cx, cy));
            g.drawImage (knobImage, { cx - 69.0f, 19.0f, 138.0f, 138.0f }, juce::RectanglePlacement::centred, false);
        }

        screenText.caseLabel (g, label, { 0.0f, 178.0f, W, 35.0f }, cream);

        const juce::Rectangle<float> readout { 14.0f, 231.0f, W - 28.0f, 40.0f };
        lcd (g, readout, 6.0f, false);

        // The unit follows the caption: only the output knob reads in decibels.
        const auto text = label == "OUTPUT" ? oneDecimal (v) + " dB" : juce::String (nearestInteger (v)) + " %";
        screenText.draw (g, text, readout, 26.0f, ink, juce::Justification::centred);
        return;
    }

    if (kind == Kind::gainColumn)
    {
        screenText.draw (g, label, { 0.0f, 16.0f, W, 32.0f }, 28.0f, ink, juce::Justification::centred);

        const auto bottom = H - 70.0f;
        constexpr auto top = 59.0f;
        const auto h = (bottom - top) / 24.0f;
        const auto p = juce::jmin (h - 1.0f, (W - 28.0f) / 8.0f);
        const auto d = 0.78f * p;
        const auto lit = nearestInteger (n * 24.0f);
        const auto left = 14.0f + (W - 28.0f) / 2.0f - 4.0f * p;

        for (int i = 0; i < 24; ++i)
        {
            const auto y = bottom - (float) (i + 1) * h + (h - 1.0f) / 2.0f - p / 2.0f;
            g.setColour (ink.withAlpha (i < lit ? 0.94f : 0.23f));

            for (int k = 0; k < 8; ++k)
                g.fillRect (left + (float) k * p, y, d, d);
        }

        const auto centre = (top + bottom) / 2.0f;
        g.setColour (ink.withAlpha (0.85f));
        g.drawLine (9.0f, centre, W - 9.0f, centre, 1.5f);

        const auto sign = v > 0.05f ? juce::String ("+") : juce::String();
        screenText.draw (g, sign + oneDecimal (v), { 0.0f, bottom + 5.0f, W, 29.0f }, 27.0f, ink,
                         juce::Justification::centred);
        screenText.draw (g, "dB", { 0.0f, bottom + 31.0f, W, 23.0f }, 23.0f, ink, juce::Justification::centred);
        return;
    }

    // The percent bars and the gain bars differ only in these numbers.
    const auto isGain = kind == Kind::gainBar;
    const auto bx = isGain ? 42.0f : 94.0f;
    const auto by = isGain ? 11.0f : 12.0f;
    const auto bw = (float) (getWidth() - (isGain ? 112 : 208));
    const auto segments = isGain ? 16 : 18;

    screenText.draw (g, label, { 0.0f, 0.0f, isGain ? 33.0f : 92.0f, H }, 26.0f, ink,
                     juce::Justification::centredLeft);

    g.setColour (ink.withAlpha (0.75f));
    g.drawRect (juce::Rectangle<float> (bx, by, bw, 18.0f), 1.2f);

    const auto sw = bw / (float) segments;
    const auto avail = juce::jmax (0.0f, sw - 2.5f);
    auto columns = nearestInteger (avail / 5.0f);

    if (columns < 2)
        columns = 1;

    const auto p = juce::jmin (15.5f / 3.0f, avail / (float) columns);
    const auto d = 0.78f * p;

    for (int i = 0; i < segments; ++i)
    {
        const auto x = bx + (float) i * sw + 1.25f + avail / 2.0f - (float) columns * p / 2.0f;
        const auto lit = n + 0.001f >= (float) (i + 1) / (float) segments;
        g.setColour (ink.withAlpha (lit ? 0.94f : 0.23f));

        for (int r = 0; r < 3; ++r)
        {
            const auto y = (by + 9.0f) - 1.5f * p + (float) r * p;

            for (int c = 0; c < columns; ++c)
                g.fillRect (x + (float) c * p, y, d, d);
        }
    }

    if (isGain)
    {
        g.setColour (ink.withAlpha (0.7f));
        g.drawLine (bx + bw / 2.0f, by - 4.0f, bx + bw / 2.0f, by + 22.0f, 1.0f);

        // The readout shows only while the pointer is over the bar or drags it.
        if (isMouseOverOrDragging (false))
            screenText.draw (g, oneDecimal (v), { bx + bw + 7.0f, 0.0f, 66.0f, H }, 18.0f, ink,
                             juce::Justification::centredLeft);
    }
    else
    {
        screenText.draw (g, juce::String (nearestInteger (v)) + " %", { W - 97.0f, 0.0f, 97.0f, H }, 25.0f, ink,
                         juce::Justification::centredRight);
    }
}

} // namespace

//==============================================================================
// Crossover display
//==============================================================================

namespace
{

/** The crossover display and editor: the three band responses of the engine's
    own crossover design at the processor's rate, both crossovers marked and
    labelled, and either one movable on a logarithmic 20 Hz to 20 kHz axis. */
class Crossover final : public juce::Component
{
public:
    Crossover (VexaProcessor& processorToUse, const ScreenText& screenTextToUse)
        : processor (processorToUse),
          screenText (screenTextToUse),
          lowAttachment (*processorToUse.parameters.getParameter (vexa::ids::lowCrossover),
                         [this] (float value)
                         {
                             low = value;
                             update();
                         },
                         nullptr),
          highAttachment (*processorToUse.parameters.getParameter (vexa::ids::highCrossover),
                          [this] (float value)
                          {
                              high = value;
                              update();
                          },
                          nullptr)
    {
        setName ("Crossover frequencies");
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        lowAttachment.sendInitialUpdate();
        highAttachment.sendInitialUpdate();
        update();
    }

    ~Crossover() override
    {
        // The host must never see a gesture begin without its end.
        if (dragging)
            attachment (active).endGesture();
    }

    /** Designs both display kernels for the processor's current rate and
        redraws them. */
    void update()
    {
        design();
        repaint();
    }

    //==============================================================================
    static constexpr float lowestFrequency = 20.0f;
    static constexpr float frequencySpan = 1000.0f;
    static constexpr float logSpan = 6.9077554f; // ln 1000 as a float
    static constexpr int labelSpace = 31;
    static constexpr float unityY = 14.0f;
    static constexpr float largestValue = 1.1f;

    static float positionOf (float frequency, float width)
    {
        return width * std::log (frequency / lowestFrequency) / logSpan;
    }

    static float frequencyAt (float position, float width)
    {
        const auto t = position / juce::jmax (width, 1.0f);

        if (t < 0.0f)
            return lowestFrequency;

        return lowestFrequency * std::pow (frequencySpan, juce::jmin (t, 1.0f));
    }

    /** The y of a band value above the baseline; values beyond 1.1 are drawn
        at 1.1, negative ones by their size. */
    static float valueY (float value, float baseline)
    {
        return baseline - juce::jmin (largestValue, std::abs (value)) * (baseline - unityY);
    }

    static juce::String format (float frequency)
    {
        if (frequency < 1000.0f)
            return juce::String ((int) std::lround (frequency)) + " Hz";

        return juce::String (frequency / 1000.0f, 2) + " kHz";
    }

    /** The low, mid and high band values at one frequency, split as the engine
        splits: low-pass, difference of the two low-passes, rest of the input. */
    std::array<float, 3> bandValues (float frequency) const
    {
        const auto lowPart = (float) response (lowKernel, frequency, sampleRate);
        const auto highPart = (float) response (highKernel, frequency, sampleRate);
        return { lowPart, highPart - lowPart, 1.0f - highPart };
    }

    /** The zero-phase amplitude response of the symmetric 513-tap filter at
        one frequency: its 256-sample delay taken out, so it may be negative. */
    static double response (const vexa::Kernel& k, float frequency, double rate)
    {
        const auto w = (double) frequency * 6.283185307179586;
        auto h = (double) k[vexa::kernelTaps - 1];

        for (int n = 0; n < vexa::kernelTaps - 1; ++n)
        {
            const auto pair = (double) (k[(size_t) n] + k[(size_t) n]);
            h = h + std::cos (((double) (vexa::kernelTaps - 1 - n) * w) / rate) * pair;
        }

        return h;
    }

    float baseline() const { return (float) (getHeight() - labelSpace); }

    //==============================================================================
    void paint (juce::Graphics& g) override
    {
        // The panel's timer repaints us when the processor's rate changes, and
        // the kernels follow here. A paint never asks for another: a NaN rate,
        // which counts as a change on either side, would ask on every paint.
        if (! juce::exactlyEqual (processor.sampleRate.load (std::memory_order_relaxed), sampleRate))
            design();

        const auto width = (float) getWidth();
        const auto b = baseline();

        // The two sums depend on the frequency alone: evaluate them once at each
        // x and build the three curves together.
        std::array<juce::Path, 3> curves;

        for (int x = 0; x <= getWidth(); ++x)
        {
            const auto values = bandValues (frequencyAt ((float) x, width));

            for (size_t band = 0; band < curves.size(); ++band)
            {
                const auto y = valueY (values[band], b);

                if (x == 0)
                    curves[band].startNewSubPath (0.0f, y);
                else
                    curves[band].lineTo ((float) x, y);
            }
        }

        for (auto& curve : curves)
        {
            g.setColour (ink.withAlpha (0.65f));
            g.strokePath (curve, juce::PathStrokeType (1.4f), juce::AffineTransform());

            curve.lineTo (width, b);
            curve.lineTo (0.0f, b);
            curve.closeSubPath();
            g.setColour (ink.withAlpha (0.06f));
            g.fillPath (curve);
        }

        for (const auto frequency : { low, high })
        {
            const auto x = positionOf (frequency, width);
            g.setColour (ink.withAlpha (0.75f));

            for (auto y = 0.0f; y < b; y += 9.0f)
                g.drawLine (x, y, x, juce::jmin (y + 5.0f, b), 1.2f);

            juce::Path triangle;
            triangle.addTriangle (x - 5.0f, 0.0f, x + 5.0f, 0.0f, x, 7.0f);
            g.fillPath (triangle);
        }

        screenText.draw (g, format (low), { 0.0f, b + 5.0f, width / 2.0f, 26.0f }, 20.0f, ink,
                         juce::Justification::centred);
        screenText.draw (g, format (high), { width / 2.0f, b + 5.0f, width / 2.0f, 26.0f }, 20.0f, ink,
                         juce::Justification::centred);
    }

    //==============================================================================
    void mouseDown (const juce::MouseEvent& e) override
    {
        // A second pointer pressing while one drags: close the open gesture
        // rather than leave it unmatched.
        if (dragging)
        {
            attachment (active).endGesture();
            dragging = false;
        }

        const auto width = (float) getWidth();
        const auto x = e.position.x;

        // Exactly halfway picks the high crossover.
        active = std::abs (x - positionOf (high, width)) <= std::abs (x - positionOf (low, width)) ? 1 : 0;

        // The second press of a double-click only picks: the double-click acts.
        if (e.getNumberOfClicks() > 1)
            return;

        downX = x;
        downFrequency = active == 1 ? high : low;
        attachment (active).beginGesture();
        dragging = true;
        setFromPointer (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (dragging)
            setFromPointer (e);
    }

    void mouseUp (const juce::MouseEvent&) override
    {
        if (dragging)
        {
            attachment (active).endGesture();
            dragging = false;
        }
    }

    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        const auto& definition = active == 1 ? highSpec() : lowSpec();
        attachment (active).setValueAsCompleteGesture (definition.defaultValue);
    }

    //==============================================================================
    VexaProcessor& processor;
    const ScreenText& screenText;
    float low = 120.0f;
    float high = 6200.0f;
    float downX = 0.0f;
    float downFrequency = 0.0f;
    double sampleRate = 44100.0;
    int active = 0;
    bool dragging = false;
    vexa::Kernel lowKernel {};
    vexa::Kernel highKernel {};
    juce::ParameterAttachment lowAttachment;
    juce::ParameterAttachment highAttachment;

private:
    static const vexa::FloatParameterSpec& specOf (const char* id)
    {
        for (const auto& definition : vexa::floatParameters)
            if (std::string_view (definition.id) == id)
                return definition;

        jassertfalse;
        return vexa::floatParameters.front();
    }

    static const vexa::FloatParameterSpec& lowSpec() { return specOf (vexa::ids::lowCrossover); }
    static const vexa::FloatParameterSpec& highSpec() { return specOf (vexa::ids::highCrossover); }

    juce::ParameterAttachment& attachment (int which) { return which == 1 ? highAttachment : lowAttachment; }

    /** Designs both display kernels for the processor's current rate. */
    void design()
    {
        sampleRate = processor.sampleRate.load (std::memory_order_relaxed);
        lowKernel = vexa::lowpassKernel (low, sampleRate);
        highKernel = vexa::lowpassKernel (high, sampleRate);
    }

    /** Moves the picked crossover to the pointer; with shift, from where it
        was before the press at a tenth of the pointer's speed. */
    void setFromPointer (const juce::MouseEvent& e)
    {
        const auto width = (float) getWidth();
        const auto p = e.mods.isShiftDown() ? positionOf (downFrequency, width) + 0.1f * (e.position.x - downX)
                                            : e.position.x;
        const auto& definition = active == 1 ? highSpec() : lowSpec();
        auto f = frequencyAt (p, width);
        f = f < definition.minimum ? definition.minimum : juce::jmin (f, definition.maximum);
        attachment (active).setValueAsPartOfGesture (f);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Crossover)
};

} // namespace

//==============================================================================
// Mode selector and key caps
//==============================================================================

namespace
{

/** One mode key: a hardware key cap set in a dark well, glowing orange and
    pressed down while it is selected or held. */
class ModeButton final : public juce::TextButton
{
public:
    ModeButton (const char* caption, const ScreenText& screenTextToUse)
        : juce::TextButton (caption),
          screenText (screenTextToUse)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    ~ModeButton() override = default;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override
    {
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();

        // A held key lights up at once; it only stays lit if the parameter says so.
        const auto lit = shouldDrawButtonAsDown || getToggleState();

        const juce::Rectangle<float> well { 3.0f, 4.0f, juce::jmax (0.0f, w - 6.0f), juce::jmax (0.0f, h - 8.0f) };
        const juce::Rectangle<float> shadow { 1.0f, 5.0f, well.getWidth() + 4.0f, well.getHeight() + 4.0f };

        // A lit cap sits 5 units lower in its well.
        const juce::Rectangle<float> cap { 6.0f,
                                           lit ? 13.0f : 8.0f,
                                           juce::jmax (0.0f, well.getWidth() - 6.0f),
                                           juce::jmax (0.0f, well.getHeight() - 14.0f) };

        g.setColour (juce::Colours::black.withAlpha (0.66f));
        g.fillRoundedRectangle (shadow, 11.0f);

        g.setColour (juce::Colour (0xff0a0b0a));
        g.fillRoundedRectangle (well, 9.0f);

        // The side's top stays put, so less of it shows under a pressed cap.
        g.setColour (juce::Colour (lit ? 0xff6b3319 : 0xff25241f));
        g.fillRoundedRectangle (cap.translated (0.0f, lit ? 1.0f : 6.0f), 7.0f);

        auto top = juce::Colour (lit ? 0xff9f5b28 : 0xff51483a);

        if (! lit && shouldDrawButtonAsHighlighted)
            top = top.brighter (0.14f);

        g.setGradientFill (juce::ColourGradient (top, cap.getX(), cap.getY(),
                                                 juce::Colour (lit ? 0xff5a2c16 : 0xff24231e), cap.getX(), cap.getBottom(),
                                                 false));
        g.fillRoundedRectangle (cap, 7.0f);

        {
            const juce::Graphics::ScopedSaveState saved (g);

            juce::Path capOutline;
            capOutline.addRoundedRectangle (cap.getX(), cap.getY(), cap.getWidth(), cap.getHeight(), 7.0f, 7.0f);
            g.reduceClipRegion (capOutline);

            if (lit)
            {
                juce::ColourGradient glow (juce::Colour (0xffffd18a), cap.getCentreX(), cap.getCentreY(),
                                           juce::Colours::transparentBlack, cap.getRight() + 8.0f, cap.getCentreY(),
                                           true);
                glow.addColour (0.43, juce::Colour (0xffec9445).withAlpha (0.72f));
                glow.addColour (0.8, juce::Colour (0xffb5612c).withAlpha (0.23f));
                g.setGradientFill (glow);
                g.fillRect (cap);
            }

            // Seeded afresh on every paint, so every key shows the same grain every time.
            juce::Random grain (491);

            for (int i = 0; i < 420; ++i)
            {
                const auto fx = grain.nextFloat();
                const auto fy = grain.nextFloat();
                const auto fa = grain.nextFloat();

                g.setColour (cream.withAlpha (fa * 0.12f));
                g.fillEllipse (cap.getX() + fx * cap.getWidth(), cap.getY() + fy * cap.getHeight(), 1.3f, 1.0f);
            }

            g.setGradientFill (juce::ColourGradient (cream.withAlpha (0.27f), cap.getX(), cap.getY(),
                                                     cream.withAlpha (0.0f), cap.getX(), cap.getY() + 0.44f * cap.getHeight(),
                                                     false));
            g.fillRect (cap);
        }

        g.setColour (cream.withAlpha (lit ? 0.12f : 0.28f));
        g.drawRoundedRectangle ({ cap.getX() + 0.7f,
                                  cap.getY() + 0.7f,
                                  juce::jmax (0.0f, cap.getWidth() - 1.4f),
                                  juce::jmax (0.0f, cap.getHeight() - 1.4f) },
                                6.0f,
                                1.0f);

        screenText.caseLabel (g, getButtonText(), cap, lit ? juce::Colour (0xff28170f) : cream);

        if (hasKeyboardFocus (false))
        {
            g.setColour (cream.withAlpha (0.65f));
            g.drawRoundedRectangle ({ cap.getX() + 3.0f,
                                      cap.getY() + 3.0f,
                                      juce::jmax (0.0f, cap.getWidth() - 6.0f),
                                      juce::jmax (0.0f, cap.getHeight() - 6.0f) },
                                    4.0f,
                                    1.0f);
        }
    }

private:
    const ScreenText& screenText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeButton)
};

/** The three mode keys, bound to the "mode" choice. Which key is lit follows
    the parameter alone, whoever changed it. */
class Mode final : public juce::Component
{
public:
    Mode (VexaProcessor& processor, const ScreenText& screenText)
        : smooth (vexa::modeChoices[0], screenText),
          punch (vexa::modeChoices[1], screenText),
          destroy (vexa::modeChoices[2], screenText),
          attachment (*processor.parameters.getParameter (vexa::ids::mode),
                      [this] (float value) { onModeValue (value); },
                      nullptr)
    {
        setName ("Compression character");

        for (size_t i = 0; i < keys.size(); ++i)
        {
            keys[i]->onClick = [this, i] { onKeyClick (i); };
            addAndMakeVisible (keys[i], -1);
        }

        attachment.sendInitialUpdate();
    }

    ~Mode() override = default;

    void resized() override
    {
        const auto keyWidth = (getWidth() - 36) / 3;

        for (size_t i = 0; i < keys.size(); ++i)
            keys[i]->setBounds ((int) i * (keyWidth + 18), 0, keyWidth, getHeight());
    }

private:
    ModeButton smooth;
    ModeButton punch;
    ModeButton destroy;
    const std::array<ModeButton*, 3> keys { &smooth, &punch, &destroy };

public:
    /** The mode index last delivered by the parameter; read by the panel. */
    int selected = 1;

private:
    juce::ParameterAttachment attachment;

    void onModeValue (float value)
    {
        selected = (int) value;

        for (size_t i = 0; i < keys.size(); ++i)
            keys[i]->setToggleState (selected == (int) i, juce::dontSendNotification);
    }

    // The key does not light itself: the change comes back through the attachment.
    void onKeyClick (size_t index)
    {
        attachment.setValueAsCompleteGesture ((float) index);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mode)
};

} // namespace

//==============================================================================
// Editor window and front panel
//==============================================================================

/** The fixed 900 x 1400 front panel: owns every view, places them once and
    paints beneath them. */
class VexaEditor::Panel final : public juce::Component,
                                public juce::Timer
{
public:
    explicit Panel (VexaProcessor&);
    ~Panel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    void buildBackground();

    VexaProcessor& processor;
    ScreenText screenText;
    juce::Image knobImage;

    Control amountKnob;
    Control bitcrushKnob;
    Control outputKnob;
    Control upBar;
    Control downBar;
    Control lowBar;
    Control midBar;
    Control highBar;
    Control lowColumn;
    Control midColumn;
    Control highColumn;

    Crossover crossover;
    Mode mode;

    juce::Image background;
    int lastMode = 1;
    double lastSampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};

VexaEditor::Panel::Panel (VexaProcessor& p)
    : processor (p),
      screenText { juce::Typeface::createSystemTypefaceFor (BinaryData::newtetris_ttf,
                                                            (size_t) BinaryData::newtetris_ttfSize),
                   juce::Typeface::createSystemTypefaceFor (BinaryData::oldblock_TTF,
                                                            (size_t) BinaryData::oldblock_TTFSize) },
      knobImage (juce::ImageFileFormat::loadFrom (BinaryData::knob_png, (size_t) BinaryData::knob_pngSize)),
      amountKnob (*p.parameters.getParameter (vexa::ids::amount), screenText, Control::Kind::knob, "AMOUNT",
                  knobImage),
      bitcrushKnob (*p.parameters.getParameter (vexa::ids::bitcrush), screenText, Control::Kind::knob, "BITCRUSH",
                    knobImage),
      outputKnob (*p.parameters.getParameter (vexa::ids::output), screenText, Control::Kind::knob, "OUTPUT",
                  knobImage),
      upBar (*p.parameters.getParameter (vexa::ids::up), screenText, Control::Kind::bar, "UP", {}),
      downBar (*p.parameters.getParameter (vexa::ids::down), screenText, Control::Kind::bar, "DOWN", {}),
      lowBar (*p.parameters.getParameter (vexa::ids::lowGain), screenText, Control::Kind::gainBar, "L", {}),
      midBar (*p.parameters.getParameter (vexa::ids::midGain), screenText, Control::Kind::gainBar, "M", {}),
      highBar (*p.parameters.getParameter (vexa::ids::highGain), screenText, Control::Kind::gainBar, "H", {}),
      lowColumn (*p.parameters.getParameter (vexa::ids::lowGain), screenText, Control::Kind::gainColumn, "L", {}),
      midColumn (*p.parameters.getParameter (vexa::ids::midGain), screenText, Control::Kind::gainColumn, "M", {}),
      highColumn (*p.parameters.getParameter (vexa::ids::highGain), screenText, Control::Kind::gainColumn, "H", {}),
      crossover (p, screenText),
      mode (p, screenText)
{
    // The crossover display sits between the gain bars and the gain columns.
    for (auto* child : std::initializer_list<juce::Component*> { &amountKnob, &bitcrushKnob, &outputKnob, &upBar,
                                                               &downBar, &lowBar, &midBar, &highBar, &crossover,
                                                               &lowColumn, &midColumn, &highColumn, &mode })
        addAndMakeVisible (child, -1);

    // The only layout the panel ever gets: the editor scales it from here on.
    setSize (900, 1400);
    buildBackground();
    startTimerHz (15);
}

VexaEditor::Panel::~Panel()
{
    // No tick may meet a panel whose members are going.
    stopTimer();
}

void VexaEditor::Panel::resized()
{
    amountKnob.setBounds (65, 535, 220, 290);
    bitcrushKnob.setBounds (340, 535, 220, 290);
    outputKnob.setBounds (615, 535, 220, 290);
    upBar.setBounds (100, 284, 700, 39);
    downBar.setBounds (100, 323, 700, 39);
    lowBar.setBounds (100, 370, 365, 40);
    midBar.setBounds (100, 412, 365, 40);
    highBar.setBounds (100, 454, 365, 40);
    crossover.setBounds (465, 371, 332, 125);
    lowColumn.setBounds (324, 873, 84, 350);
    midColumn.setBounds (408, 873, 84, 350);
    highColumn.setBounds (492, 873, 84, 350);
    mode.setBounds (105, 1281, 690, 78);
}

void VexaEditor::Panel::paint (juce::Graphics& g)
{
    g.drawImageAt (background, 0, 0);

    screenText.draw (g, "VEXA!", { 101.0f, 174.0f, 470.0f, 78.0f }, 78.0f, ink, juce::Justification::centredLeft);
    screenText.draw (g, "MULTIBAND COMPRESSOR", { 101.0f, 251.0f, 450.0f, 28.0f }, 24.0f, ink,
                     juce::Justification::centredLeft);

    const juce::StringArray modeNames { "SMOOTH", "PUNCH", "DESTROY" };
    const juce::Rectangle<float> badge { 644.0f, 202.0f, 145.0f, 29.0f };

    g.setColour (ink.withAlpha (0.75f));
    g.fillRoundedRectangle (badge, 3.0f);
    screenText.draw (g, modeNames[mode.selected], badge, 23.0f, juce::Colour (0xffa9b696),
                     juce::Justification::centred);
}

void VexaEditor::Panel::timerCallback()
{
    // Nothing reports these two to the panel, so it polls them.
    if (mode.selected != lastMode)
    {
        lastMode = mode.selected;
        repaint (640, 198, 155, 38);
    }

    // A rate that is not a number counts as changed.
    const auto rate = processor.sampleRate.load (std::memory_order_relaxed);

    if (! juce::exactlyEqual (rate, lastSampleRate))
    {
        lastSampleRate = rate;
        crossover.repaint();
    }
}

VexaEditor::VexaEditor (VexaProcessor& p)
    : juce::AudioProcessorEditor (p),
      panel (std::make_unique<Panel> (p))
{
    addAndMakeVisible (*panel, -1);
    setResizable (true, true);
    setResizeLimits (405, 630, 990, 1540);

    if (auto* boundsConstrainer = getConstrainer())
        boundsConstrainer->setFixedAspectRatio (0.6428571428571429);

    setSize (405, 630);
}

VexaEditor::~VexaEditor()
{
    panel.reset();
}

void VexaEditor::resized()
{
    // Only the width decides; the panel is never laid out again.
    if (panel != nullptr)
        panel->setTransform (juce::AffineTransform::scale ((float) getWidth() / 900.0f));
}

//==============================================================================
// Panel background art
//==============================================================================

void VexaEditor::Panel::buildBackground()
{
    constexpr int width = 900;
    constexpr int height = 1400;

    background = juce::Image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());

    // The case's grain, straight into the pixels: near-black with a faint green
    // cast, up to four levels lighter toward the left edge.
    {
        juce::Random noise (3247);
        const juce::Image::BitmapData pixels (background, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const auto n = noise.nextInt (14);
                const auto shade = (int) (4.0 * (1.0 - x / (double) width));
                const auto v = (juce::uint8) (n + 14 + shade);
                pixels.setPixelColour (x, y, juce::Colour (v, (juce::uint8) (v + 1), v));
            }
        }
    }

    juce::Graphics g (background);

    const auto makerSticker = juce::ImageFileFormat::loadFrom (BinaryData::quabsticker_png,
                                                               (size_t) BinaryData::quabsticker_pngSize);
    const auto productSticker = juce::ImageFileFormat::loadFrom (BinaryData::vexasticker_png,
                                                                 (size_t) BinaryData::vexasticker_pngSize);
    const auto screw = juce::ImageFileFormat::loadFrom (BinaryData::screw_png, (size_t) BinaryData::screw_pngSize);

    g.setColour (juce::Colour (0xff5a5e54));
    g.drawRoundedRectangle ({ 3.0f, 3.0f, 894.0f, 1394.0f }, 26.0f, 2.0f);
    g.setColour (juce::Colour (0xff080909));
    g.drawRoundedRectangle ({ 8.0f, 8.0f, 884.0f, 1384.0f }, 22.0f, 4.0f);

    {
        // Chipped paint along all four edges, cut off at the case's rounded outline.
        const juce::Graphics::ScopedSaveState saved (g);

        juce::Path outline;
        outline.addRoundedRectangle (2.0f, 2.0f, 896.0f, 1396.0f, 26.0f);
        g.reduceClipRegion (outline, juce::AffineTransform());

        juce::Random chips (831);

        // One chip in an edge's own frame: x along the edge, y into the panel.
        const auto drawChip = [&g, &chips] (float p, float w, float d, const juce::AffineTransform& edge)
        {
            juce::Path chip;
            chip.startNewSubPath (p, 3.0f);
            chip.lineTo (p + 0.62f * w, 2.8f);
            chip.lineTo (p + w, 4.0f);
            chip.lineTo (p + 0.77f * w, 4.0f + 0.38f * d);
            chip.lineTo (p + 0.56f * w, 4.0f + d);
            chip.lineTo (p + 0.39f * w, 4.0f + 0.61f * d);
            chip.lineTo (p + 0.15f * w, 4.0f + 0.75f * d);
            chip.closeSubPath();

            g.setColour (juce::Colour (0xff080909).withAlpha (0.82f));
            g.fillPath (chip, juce::AffineTransform::translation (0.0f, 1.1f).followedBy (edge));

            g.setColour (juce::Colour (0xff8b8e85).withAlpha (0.36f + 0.43f * chips.nextFloat()));
            g.fillPath (chip, edge);

            g.setColour (juce::Colour (0xffc4c3b6).withAlpha (0.42f));
            g.drawLine (juce::Line<float> (juce::Point<float> (p + 0.22f * w, 3.8f).transformedBy (edge),
                                           juce::Point<float> (p + 0.64f * w, 3.5f).transformedBy (edge)),
                        0.85f);
        };

        const juce::Point<float> startCorners[] { { 0.0f, 0.0f },
                                                  { (float) width, 0.0f },
                                                  { (float) width, (float) height },
                                                  { 0.0f, (float) height } };

        for (int i = 0; i < 4; ++i)
        {
            const auto length = (float) (i % 2 == 0 ? width : height);
            const auto edge = juce::AffineTransform::rotation ((float) i * 1.5707964f).translated (startCorners[i]);

            for (const auto p : { 24.0f, 51.0f, 0.32f * length, 0.71f * length, length - 66.0f, length - 38.0f })
            {
                // Every draw in its own statement: the art depends on their order.
                const auto w = 9.0f + 19.0f * chips.nextFloat();
                const auto d = 3.5f + 6.5f * chips.nextFloat();
                drawChip (p, w, d, edge);

                const auto q = (p + w) + 4.0f;
                const auto smallWidth = 3.0f + 6.0f * chips.nextFloat();
                const auto smallDepth = 2.0f + 3.0f * chips.nextFloat();
                drawChip (q, smallWidth, smallDepth, edge);
            }
        }
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageWithin (makerSticker, 81, 16, 260, 128, juce::RectanglePlacement::centred, false);
    g.drawImageWithin (productSticker, 548, 29, 277, 112, juce::RectanglePlacement::centred, false);

    const auto drawScrew = [&g, &screw] (float x, float y, float size)
    {
        // A shadow one unit larger in radius, its centre 1.5 below the screw's.
        g.setColour (juce::Colours::black.withAlpha (0.48f));
        g.fillEllipse (x - 1.0f, y + 0.5f, size + 2.0f, size + 2.0f);
        g.setOpacity (1.0f);
        g.drawImage (screw, juce::Rectangle<float> (x, y, size, size), juce::RectanglePlacement::centred, false);
    };

    lcd (g, { 65.0f, 166.0f, 770.0f, 344.0f }, 23.0f, true);

    for (const auto corner : { juce::Point<float> (44.5f, 153.5f), { 836.5f, 153.5f }, { 44.5f, 503.5f }, { 836.5f, 503.5f } })
        drawScrew (corner.x, corner.y, 19.0f);

    g.setColour (ink.withAlpha (0.8f));
    g.drawLine (101.0f, 282.0f, 798.0f, 282.0f, 1.5f);
    g.drawLine (101.0f, 365.0f, 798.0f, 365.0f, 1.5f);

    struct Groove
    {
        juce::Line<float> groove, highlight;
        juce::Colour highlightColour;
    };

    const auto sideLight = juce::Colour (0xff5b6055).withAlpha (0.35f);
    const auto rowLight = cream.withAlpha (0.55f);

    for (const auto& groove : { Groove { { 313.0f, 546.0f, 313.0f, 815.0f }, { 316.0f, 548.0f, 316.0f, 815.0f }, sideLight },
                                Groove { { 587.0f, 546.0f, 587.0f, 815.0f }, { 590.0f, 548.0f, 590.0f, 815.0f }, sideLight },
                                Groove { { 22.0f, 835.0f, 878.0f, 835.0f }, { 23.0f, 838.0f, 877.0f, 838.0f }, rowLight },
                                Groove { { 22.0f, 1261.0f, 878.0f, 1261.0f }, { 23.0f, 1264.0f, 877.0f, 1264.0f }, rowLight } })
    {
        g.setColour (juce::Colour (0xff030404));
        g.drawLine (groove.groove, 4.0f);
        g.setColour (groove.highlightColour);
        g.drawLine (groove.highlight, 1.0f);
    }

    lcd (g, { 306.0f, 873.0f, 288.0f, 350.0f }, 23.0f, true);

    for (const auto corner : { juce::Point<float> (280.0f, 848.0f), { 280.0f, 1226.0f }, { 600.0f, 848.0f }, { 600.0f, 1226.0f } })
        drawScrew (corner.x, corner.y, 20.0f);

    // Two speaker grilles of 13 rows of 6 holes, each hole lit along its lower rim.
    for (const auto baseX : { 71.0f, 704.0f })
    {
        for (int row = 0; row < 13; ++row)
        {
            for (int column = 0; column < 6; ++column)
            {
                const auto x = baseX + 25.0f * (float) column;
                const auto y = 903.0f + 23.0f * (float) row;

                g.setColour (juce::Colour (0xff4c5045).withAlpha (0.35f));
                g.fillEllipse (x, y + 1.0f, 13.0f, 13.0f);
                g.setColour (juce::Colour (0xff010202));
                g.fillEllipse (x, y, 13.0f, 13.0f);
            }
        }
    }

    for (const auto x : { 19.0f, 859.0f })
        for (const auto y : { 20.0f, 541.0f, 800.0f, 849.0f, 1227.0f, 1359.0f })
            drawScrew (x, y, 22.0f);
}
