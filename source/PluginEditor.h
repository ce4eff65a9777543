#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

//==============================================================================
/** The plug-in's editor: one fixed 900 x 1400 front panel, scaled as a whole to
    the editor's width. The editor draws nothing of its own. */
class VexaEditor final : public juce::AudioProcessorEditor
{
public:
    explicit VexaEditor (VexaProcessor&);
    ~VexaEditor() override;

    void resized() override;

private:
    class Panel;

    std::unique_ptr<Panel> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexaEditor)
};
