#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

// One JUCE for the whole run: every test can simply construct the processor
// or an editor.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
