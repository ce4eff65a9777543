#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Editor, CreateEditorGivesTheFrontPanelAtItsFirstSize)
{
    VexaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    ASSERT_NE (dynamic_cast<VexaEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 405);
    EXPECT_EQ (editor->getHeight(), 630);
}
