#pragma once

// A small kit for driving and looking at the editor's parameter controls
// from tests: an open editor with its eleven controls found by their place on
// the panel, mouse events in canvas units, a recorder of parameter gestures,
// and renders that also record every text drawn.

#include "EditorHarness.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>
#include <memory>
#include <ostream>
#include <vector>

namespace controls
{

/** The alpha of a lit and of an unlit dot of a bar or column, drawn alone on
    a transparent image: the screen ink at 0.94 and at 0.23. */
inline constexpr int litAlpha = 240;
inline constexpr int unlitAlpha = 59;

/** The eleven controls, in the panel's order. */
enum class Which
{
    amount,
    bitcrush,
    output,
    up,
    down,
    lowBar,
    midBar,
    highBar,
    lowColumn,
    midColumn,
    highColumn
};

struct ControlPlace
{
    Which which;
    const char* parameterId;
    const char* parameterName;
    juce::Rectangle<int> bounds;
};

/** Where the panel puts each control, and what it binds. */
inline const std::vector<ControlPlace>& places()
{
    static const std::vector<ControlPlace> table {
        { Which::amount, vexa::ids::amount, "Amount", { 65, 535, 220, 290 } },
        { Which::bitcrush, vexa::ids::bitcrush, "Bitcrush", { 340, 535, 220, 290 } },
        { Which::output, vexa::ids::output, "Output", { 615, 535, 220, 290 } },
        { Which::up, vexa::ids::up, "Upward compression", { 100, 284, 700, 39 } },
        { Which::down, vexa::ids::down, "Downward compression", { 100, 323, 700, 39 } },
        { Which::lowBar, vexa::ids::lowGain, "Low band gain", { 100, 370, 365, 40 } },
        { Which::midBar, vexa::ids::midGain, "Mid band gain", { 100, 412, 365, 40 } },
        { Which::highBar, vexa::ids::highGain, "High band gain", { 100, 454, 365, 40 } },
        { Which::lowColumn, vexa::ids::lowGain, "Low band gain", { 324, 873, 84, 350 } },
        { Which::midColumn, vexa::ids::midGain, "Mid band gain", { 408, 873, 84, 350 } },
        { Which::highColumn, vexa::ids::highGain, "High band gain", { 492, 873, 84, 350 } },
    };
    return table;
}

inline const ControlPlace& placeOf (Which which)
{
    for (auto& p : places())
        if (p.which == which)
            return p;

    throw std::logic_error ("unknown control");
}

inline std::ostream& operator<< (std::ostream& os, Which which)
{
    static const char* const names[] { "amount knob", "bitcrush knob", "output knob", "up bar", "down bar",
                                       "low gain bar", "mid gain bar", "high gain bar", "low column",
                                       "mid column", "high column" };
    return os << names[(int) which];
}

/** A processor with its editor open, and the editor's panel. */
struct OpenEditor
{
    OpenEditor() : editor (processor.createEditor())
    {
        for (auto* child : editor->getChildren())
            if (child->getWidth() == 900 && child->getHeight() == 1400)
                panel = child;

        if (panel == nullptr)
            throw std::logic_error ("the editor has no 900 x 1400 panel");
    }

    /** With one control's parameter set first, as a host would. */
    OpenEditor (Which which, float startValue) : OpenEditor() { set (which, startValue); }

    juce::Component& control (Which which) const
    {
        const auto& place = placeOf (which);

        for (auto* child : panel->getChildren())
            if (child->getBounds() == place.bounds)
                return *child;

        throw std::logic_error ("no control at its place on the panel");
    }

    juce::AudioParameterFloat& parameter (Which which) const
    {
        return *dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (placeOf (which).parameterId));
    }

    /** Sets a parameter from outside, as a host would. */
    void set (Which which, float valueInUnits) const
    {
        auto& p = parameter (which);
        p.setValueNotifyingHost (p.convertTo0to1 (valueInUnits));
    }

    float valueOf (Which which) const { return parameter (which).get(); }

    mutable VexaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component* panel = nullptr;
};

/** The value a parameter really takes for a wanted one: on its grid. */
inline float onGrid (const juce::AudioParameterFloat& p, float valueInUnits)
{
    return p.getNormalisableRange().snapToLegalValue (valueInUnits);
}

//==============================================================================
/** Mouse events as JUCE's dispatch would hand them to a control, positions in
    the control's own (canvas) units. */
struct Pointer
{
    explicit Pointer (juce::Component& c) : target (c) {}

    juce::MouseEvent event (juce::Point<float> position, bool shift, int clicks) const
    {
        return vexa::test::mouseEvent (target, position, downPosition, shift, clicks);
    }

    void down (juce::Point<float> p, bool shift = false, int clicks = 1)
    {
        downPosition = p;
        target.mouseDown (event (p, shift, clicks));
    }

    void drag (juce::Point<float> p, bool shift = false) { target.mouseDrag (event (p, shift, 1)); }
    void up (juce::Point<float> p, bool shift = false, int clicks = 1) { target.mouseUp (event (p, shift, clicks)); }

    /** A double-click in JUCE's order: press, release, second press, second
        release, then the double-click itself. */
    void doubleClick (juce::Point<float> p)
    {
        down (p);
        up (p);
        down (p, false, 2);
        up (p, false, 2);
        target.mouseDoubleClick (event (p, false, 2));
    }

    void wheel (float deltaY, bool shift = false, float deltaX = 0.0f)
    {
        juce::MouseWheelDetails details;
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        target.mouseWheelMove (event ({ 10.0f, 10.0f }, shift, 1), details);
    }

    juce::Component& target;
    juce::Point<float> downPosition;
};

//==============================================================================
/** One thing a host hears from a parameter. */
struct Heard
{
    enum Kind
    {
        begin,
        value,
        end
    };

    Kind kind;
    float units = 0.0f;

    bool operator== (const Heard& other) const
    {
        return kind == other.kind && (kind != value || juce::exactlyEqual (units, other.units));
    }
};

inline std::ostream& operator<< (std::ostream& os, const Heard& h)
{
    if (h.kind == Heard::begin)
        return os << "begin";

    if (h.kind == Heard::end)
        return os << "end";

    return os << juce::String (h.units, 4).toStdString();
}

inline Heard began() { return { Heard::begin }; }
inline Heard ended() { return { Heard::end }; }
inline Heard setTo (float units) { return { Heard::value, units }; }

/** Listens to one parameter as a host does and keeps what it hears, values in
    the parameter's own units. */
struct HostEar final : juce::AudioProcessorParameter::Listener
{
    explicit HostEar (juce::AudioParameterFloat& p) : parameter (p) { parameter.addListener (this); }
    ~HostEar() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override
    {
        heard.push_back (setTo (parameter.convertFrom0to1 (newValue)));
    }

    void parameterGestureChanged (int, bool starting) override { heard.push_back (starting ? began() : ended()); }

    juce::AudioParameterFloat& parameter;
    std::vector<Heard> heard;
};

//==============================================================================
/** A text as it was drawn: its characters, height, where its first glyph
    stood and its colour. Runs drawn one after another on the same line are
    joined, so a readout made of two faces reads as one text. */
struct DrawnText
{
    juce::String text;
    float height = 0.0f;
    juce::Point<float> start;
    juce::Point<float> last;
    juce::Colour colour;
    float end = 0.0f; // where the last glyph's advance ends
};

/** The software renderer, also writing down every run of glyphs it draws. */
class RecordingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void drawGlyphs (juce::Span<const uint16_t> glyphs,
                     juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        if (! glyphs.empty())
        {
            const auto& font = getFont();
            const auto where = [&] (juce::Point<float> p)
            { return stack->transform.transformed (p.transformedBy (t)); };

            DrawnText run { {}, font.getHeight(), where (positions.front()), where (positions.front()),
                            stack->fillType.colour };

            for (size_t i = 0; i < glyphs.size(); ++i)
            {
                // Layouts leave blanks out of the glyphs they draw: a blank
                // shows as a gap wider than the previous glyph's advance.
                if (i > 0 && positions[i].x - positions[i - 1].x > advanceOf (font, run.text.getLastCharacter()) + 0.15f * run.height)
                    run.text += " ";

                run.text += characterFor (font, glyphs[i]);
            }

            run.last = where (positions.back());
            run.end = run.last.x + advanceOf (font, run.text.getLastCharacter());
            runs.push_back (run);
        }

        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }

    std::vector<DrawnText> texts() const
    {
        std::vector<DrawnText> joined;

        for (auto& run : runs)
        {
            if (! joined.empty())
            {
                auto& previous = joined.back();

                if (std::abs (previous.last.y - run.start.y) < 0.5f && run.start.x >= previous.last.x
                    && run.start.x - previous.end < previous.height)
                {
                    if (run.start.x - previous.end > 0.15f * previous.height)
                        previous.text += " ";

                    previous.text += run.text;
                    previous.last = run.last;
                    previous.end = run.end;
                    continue;
                }
            }

            joined.push_back (run);
        }

        return joined;
    }

private:
    static float advanceOf (const juce::Font& font, juce::juce_wchar c)
    {
        return juce::GlyphArrangement::getStringWidth (font, juce::String::charToString (c));
    }

    /** Reads a glyph back as the printable character that the face maps to it. */
    static juce::String characterFor (const juce::Font& font, uint16_t glyph)
    {
        if (auto face = font.getTypefacePtr())
            for (juce::juce_wchar c = 32; c <= 126; ++c)
                if (face->getNominalGlyphForCodepoint (c) == std::optional<uint32_t> (glyph))
                    return juce::String::charToString (c);

        return "?";
    }

    std::vector<DrawnText> runs;
};

/** A control (or any component) painted alone at scale 1 on a transparent
    image, with the texts it drew. */
struct Render
{
    juce::Image image;
    std::vector<DrawnText> texts;

    juce::PixelARGB at (int x, int y) const { return image.getPixelAt (x, y).getPixelARGB(); }
    int alphaAt (int x, int y) const { return image.getPixelAt (x, y).getAlpha(); }

    /** The texts whose first glyph stands inside the area. */
    std::vector<juce::String> textsIn (juce::Rectangle<float> area) const
    {
        std::vector<juce::String> found;

        for (auto& t : texts)
            if (area.contains (t.start) && area.contains (t.last))
                found.push_back (t.text);

        return found;
    }
};

inline Render render (juce::Component& c)
{
    Render result;
    result.image = juce::Image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());

    RecordingRenderer context (result.image);
    juce::Graphics g (context);
    c.paintEntireComponent (g, false);
    result.texts = context.texts();
    return result;
}

} // namespace controls
