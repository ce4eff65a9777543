#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, NameAndLatency)
{
    VexaProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("QUAB VEXA!"));
    EXPECT_EQ (p.getLatencySamples(), 256);
}
