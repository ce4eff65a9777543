#include "PluginEditor.h"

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

/** The editor's view of one float parameter.
    PLACEHOLDER: only the constructor the panel uses; binding and gestures to come. */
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
          knobImage (std::move (knobImageToUse))
    {
        setName (parameter.getName (100));
    }

    void paint (juce::Graphics&) override;

private:
    juce::RangedAudioParameter& parameter;
    const ScreenText& screenText;
    const Kind kind;
    const juce::String label;
    const juce::Image knobImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
};

} // namespace

//==============================================================================
// Parameter control: the four looks
//==============================================================================

namespace
{

// PLACEHOLDER: the knob, bar, gain bar and gain column looks to come.
void Control::paint (juce::Graphics&)
{
    juce::ignoreUnused (parameter, screenText, kind, label, knobImage);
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

    /** Designs both display kernels for the processor's current rate. */
    void update()
    {
        sampleRate = processor.sampleRate.load (std::memory_order_relaxed);
        lowKernel = vexa::lowpassKernel (low, sampleRate);
        highKernel = vexa::lowpassKernel (high, sampleRate);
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
        const auto lowPart = (float) response (lowKernel, frequency);
        const auto highPart = (float) response (highKernel, frequency);
        return { lowPart, highPart - lowPart, 1.0f - highPart };
    }

    float baseline() const { return (float) (getHeight() - labelSpace); }

    //==============================================================================
    void paint (juce::Graphics& g) override
    {
        // The panel repaints us when the processor's rate changes; a NaN on
        // either side counts as a change.
        if (! juce::exactlyEqual (processor.sampleRate.load (std::memory_order_relaxed), sampleRate))
            update();

        const auto width = (float) getWidth();
        const auto b = baseline();

        for (size_t band = 0; band < 3; ++band)
        {
            juce::Path curve;

            for (int x = 0; x <= getWidth(); ++x)
            {
                const auto y = valueY (bandValues (frequencyAt ((float) x, width))[band], b);

                if (x == 0)
                    curve.startNewSubPath (0.0f, y);
                else
                    curve.lineTo ((float) x, y);
            }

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
        const auto& spec = active == 1 ? highSpec() : lowSpec();
        attachment (active).setValueAsCompleteGesture (spec.defaultValue);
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
        for (const auto& spec : vexa::floatParameters)
            if (std::string_view (spec.id) == id)
                return spec;

        jassertfalse;
        return vexa::floatParameters.front();
    }

    static const vexa::FloatParameterSpec& lowSpec() { return specOf (vexa::ids::lowCrossover); }
    static const vexa::FloatParameterSpec& highSpec() { return specOf (vexa::ids::highCrossover); }

    juce::ParameterAttachment& attachment (int which) { return which == 1 ? highAttachment : lowAttachment; }

    /** The zero-phase amplitude response of the symmetric 513-tap filter at
        one frequency: its 256-sample delay taken out, so it may be negative. */
    double response (const vexa::Kernel& k, float frequency) const
    {
        const auto w = (double) frequency * 6.283185307179586;
        auto h = (double) k[vexa::kernelTaps - 1];

        for (int n = 0; n < vexa::kernelTaps - 1; ++n)
        {
            const auto pair = (double) (k[(size_t) n] + k[(size_t) n]);
            h = h + std::cos (((double) (vexa::kernelTaps - 1 - n) * w) / sampleRate) * pair;
        }

        return h;
    }

    /** Moves the picked crossover to the pointer; with shift, from where it
        was before the press at a tenth of the pointer's speed. */
    void setFromPointer (const juce::MouseEvent& e)
    {
        const auto width = (float) getWidth();
        const auto p = e.mods.isShiftDown() ? positionOf (downFrequency, width) + 0.1f * (e.position.x - downX)
                                            : e.position.x;
        const auto& spec = active == 1 ? highSpec() : lowSpec();
        auto f = frequencyAt (p, width);
        f = f < spec.minimum ? spec.minimum : juce::jmin (f, spec.maximum);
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

/** The three mode keys.
    PLACEHOLDER: only the constructor the panel uses and the selected index
    that its badge reads; the keys to come. */
class Mode final : public juce::Component
{
public:
    Mode (VexaProcessor& processor, const ScreenText&)
        : attachment (*processor.parameters.getParameter (vexa::ids::mode),
                      [this] (float v) { selected = (int) v; },
                      nullptr)
    {
        attachment.sendInitialUpdate();
    }

    /** The mode index last delivered by the parameter; read by the panel. */
    int selected = 1;

private:
    juce::ParameterAttachment attachment;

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

namespace
{

// PLACEHOLDER until the embedded fonts land.
juce::Typeface::Ptr placeholderFace()
{
    return juce::Font (juce::FontOptions {}).getTypefacePtr();
}

} // namespace

VexaEditor::Panel::Panel (VexaProcessor& p)
    : processor (p),
      screenText { placeholderFace(), placeholderFace() },
      knobImage(),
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

// PLACEHOLDER: the case, chips, stickers, screens, screws, grooves and grilles to come.
void VexaEditor::Panel::buildBackground()
{
    background = juce::Image (juce::Image::RGB, 900, 1400, true, juce::SoftwareImageType());
}
