#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** JUCE's software renderer that also writes down the calls a drawing makes,
    with the fill and font in force at each, so tests can check what was drawn
    as well as the pixels. */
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

    std::vector<Shape> outlines;
    std::vector<Shape> filledShapes;
    std::vector<GlyphRun> glyphRuns;
    std::vector<CellList> cellLists;
    std::vector<juce::Rectangle<float>> pathClips;
    std::vector<ImageDraw> images;

    juce::FillType currentFill() const { return stack->fillType; }

    void drawRoundedRectangle (const juce::Rectangle<float>& r, float cornerSize, float lineThickness) override
    {
        outlines.push_back ({ r, cornerSize, lineThickness, stack->fillType });
        juce::LowLevelGraphicsSoftwareRenderer::drawRoundedRectangle (r, cornerSize, lineThickness);
    }

    void fillRoundedRectangle (const juce::Rectangle<float>& r, float cornerSize) override
    {
        filledShapes.push_back ({ r, cornerSize, 0.0f, stack->fillType });
        juce::LowLevelGraphicsSoftwareRenderer::fillRoundedRectangle (r, cornerSize);
    }

    void fillRectList (const juce::RectangleList<float>& list) override
    {
        cellLists.push_back ({ list, stack->fillType });
        juce::LowLevelGraphicsSoftwareRenderer::fillRectList (list);
    }

    void clipToPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        pathClips.push_back (path.getBoundsTransformed (t));
        juce::LowLevelGraphicsSoftwareRenderer::clipToPath (path, t);
    }

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        images.push_back ({ image, t });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    void drawGlyphs (juce::Span<const uint16_t> glyphs,
                     juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        glyphRuns.push_back ({ stack->font,
                               stack->fillType,
                               { glyphs.begin(), glyphs.end() },
                               { positions.begin(), positions.end() },
                               t });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }
};
