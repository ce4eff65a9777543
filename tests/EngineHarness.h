#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <functional>

// Small helpers shared by the engine's tests: signals, and running a signal
// through an engine block by block.
namespace vexa::harness
{

/** Settings with the band dynamics at rest ("up" and "down" at 0 %), so every
    band's gain change is 0 dB. */
inline Settings restingDynamics()
{
    Settings s;
    s.up = 0.0f;
    s.down = 0.0f;
    return s;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed, float level = 0.5f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < samples; ++n)
            buffer.setSample (ch, n, level * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

inline juce::AudioBuffer<float> sine (int channels, int samples, double frequency, double rate, double amplitude)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < samples; ++n)
            buffer.setSample (ch, n, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * n / rate)));

    return buffer;
}

/** Runs a copy of input through the engine in blocks of blockSize samples and
    returns the result. beforeBlock, when given, is called with each block's
    first sample index before that block is processed (to call set, say). */
inline juce::AudioBuffer<float> run (Engine& engine,
                                     const juce::AudioBuffer<float>& input,
                                     int blockSize,
                                     const std::function<void (int)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output (input);

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, output.getNumSamples() - start);

        if (beforeBlock)
            beforeBlock (start);

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        engine.process (block);
    }

    return output;
}

/** Largest absolute sample of a channel over [start, end). */
inline float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    auto result = 0.0f;

    for (int n = start; n < end; ++n)
        result = juce::jmax (result, std::abs (buffer.getSample (channel, n)));

    return result;
}

} // namespace vexa::harness
