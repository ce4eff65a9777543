/*
 * A software renderer that records each drawing request it receives, with the fill, and for glyphs
 * also the font, active at that moment. Tests can then compare what was drawn as well as the
 * pixels. Every recording override appends a record through note and then calls the base renderer
 * inside a Nested scope. Calls the base renderer makes back into the overridden virtuals therefore
 * arrive with depth above zero and are dropped. Records are kept per kind, and within each vector
 * they stay in call order.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** JUCE's software renderer that also writes down the calls a drawing makes,
    with the fill and font in force at each, so tests can check what was drawn
    as well as the pixels. Only what the drawing asked for is written down,
    not the calls the renderer makes to itself to carry it out. */
class RecordingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit RecordingRenderer (const juce::Image& target)
        : juce::LowLevelGraphicsSoftwareRenderer (target)
    {
    }

    struct Shape
    {
        juce::Rectangle<float> area;
        float cornerSize = 0.0f;
        float thickness = 0.0f; // 0 for a filled shape
        juce::FillType fill;
    };

    struct GlyphRun
    {
        juce::Font font { juce::FontOptions {} };
        juce::FillType fill;
        std::vector<uint16_t> glyphs;
        std::vector<juce::Point<float>> positions;
        juce::AffineTransform transform;
    };

    struct CellList
    {
        juce::RectangleList<float> cells;
        juce::FillType fill;
    };

    struct ImageDraw
    {
        juce::Image image;
        juce::AffineTransform transform;
    };

    /** A line, a stroked path or a filled path, with the colour it was drawn in. */
    struct PathCall
    {
        enum class Type
        {
            line,
            stroke,
            fill
        };

        Type type;
        juce::Line<float> line;
        float thickness = 0.0f; // 0 for a fill
        juce::Path path;
        juce::Colour colour;
    };

    std::vector<Shape> outlines;
    std::vector<Shape> filledShapes;
    std::vector<Shape> ellipses; // filled; the area is the ellipse's bounds
    std::vector<PathCall> pathCalls; // lines, strokes and path fills, in the order they were asked for
    std::vector<GlyphRun> glyphRuns;
    std::vector<CellList> cellLists;
    std::vector<juce::Rectangle<float>> pathClips;
    std::vector<ImageDraw> images;

    // Reads the fill type from the base renderer's current saved state, the same value that the
    // recording overrides capture.
    juce::FillType currentFill() const { return stack->fillType; }

    void drawRoundedRectangle (const juce::Rectangle<float>& r, float cornerSize, float lineThickness) override
    {
        note (outlines, { r, cornerSize, lineThickness, stack->fillType });
        // Raises depth while the base draws, so if it draws through fillPath or another override,
        // that inner call is not recorded as a second request.
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::drawRoundedRectangle (r, cornerSize, lineThickness);
    }

    void fillRoundedRectangle (const juce::Rectangle<float>& r, float cornerSize) override
    {
        note (filledShapes, { r, cornerSize, 0.0f, stack->fillType });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::fillRoundedRectangle (r, cornerSize);
    }

    void fillEllipse (const juce::Rectangle<float>& r) override
    {
        note (ellipses, { r, 0.0f, 0.0f, stack->fillType });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::fillEllipse (r);
    }

    void fillRectList (const juce::RectangleList<float>& list) override
    {
        note (cellLists, { list, stack->fillType });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::fillRectList (list);
    }

    void clipToPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        // Only the bounds of the transformed path are kept, not the path itself.
        note (pathClips, path.getBoundsTransformed (t));
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::clipToPath (path, t);
    }

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        note (images, { image, t });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    void drawGlyphs (juce::Span<const uint16_t> glyphs,
                     juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        // The spans are copied into vectors, because they view the caller's storage and cannot be
        // kept past this call.
        note (glyphRuns,
              { stack->font,
                stack->fillType,
                { glyphs.begin(), glyphs.end() },
                { positions.begin(), positions.end() },
                t });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }

    void drawLineWithThickness (const juce::Line<float>& line, float thickness) override
    {
        // Path calls keep only the fill's colour. A gradient or image fill shows up as that colour
        // field alone.
        note (pathCalls, { PathCall::Type::line, line, thickness, {}, stack->fillType.colour });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::drawLineWithThickness (line, thickness);
    }

    void strokePath (const juce::Path& path, const juce::PathStrokeType& type, const juce::AffineTransform& t) override
    {
        // The path is stored untransformed and t is not recorded, so the positions are in the
        // caller's coordinates. Only the stroke thickness is kept from type.
        note (pathCalls, { PathCall::Type::stroke, {}, type.getStrokeThickness(), path, stack->fillType.colour });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::strokePath (path, type, t);
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        note (pathCalls, { PathCall::Type::fill, {}, 0.0f, path, stack->fillType.colour });
        const Nested nested (depth);
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

private:
    // Restores depth when the scope ends, including when the base call throws.
    struct Nested
    {
        explicit Nested (int& d) : depth (d) { ++depth; }
        ~Nested() { --depth; }
        int& depth;
    };

    template <typename Record>
    void note (std::vector<Record>& records, Record record)
    {
        // Only calls made at depth 0 are recorded, meaning those that came directly from the
        // drawing code.
        if (depth == 0)
            records.push_back (std::move (record));
    }

    int depth = 0;
};
