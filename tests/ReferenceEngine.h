#pragma once

#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vexa::reference
{

/** The engine's band split of one channel-sample written the straightforward
    way, straight from the ring: single-precision accumulators over the pair
    sums in ascending tap order, every product rounded before its add, the
    centre tap last. */
inline Engine::Bands split (const float* ring, int newest, const Kernel& low, const Kernel& high) noexcept
{
    constexpr auto mask = Engine::ringMask;
    constexpr auto centre = Engine::latency;

    auto accL = 0.0f;
    auto accH = 0.0f;

    for (int i = 0; i < centre; ++i)
    {
        const auto p = ring[(newest - i) & mask] + ring[(newest + 2 * centre + i) & mask];
        const auto productL = p * low[(size_t) i];
        const auto productH = p * high[(size_t) i];
        accL = accL + productL;
        accH = accH + productH;
    }

    const auto d = ring[(newest - centre) & mask];
    const auto centreL = d * low[centre];
    const auto centreH = d * high[centre];
    const auto lowPart = accL + centreL;
    const auto highPart = accH + centreH;
    return { d, lowPart, highPart - lowPart, d - highPart };
}

/** The engine run one sample at a time, every step of a sample in its place:
    the yardstick that the engine's faster block processing must match bit for
    bit, and the baseline of the benchmark.

    It keeps its state in an ordinary vexa::Engine, whose prepare and set it
    uses as they are, and whose stages (band dynamics, bitcrusher) it calls one
    sample at a time; only the sample loop, the crossfade and the split are its
    own. */
class Engine final
{
public:
    void prepare (double sampleRate, const Settings& settings) { state.prepare (sampleRate, settings); }
    void set (const Settings& settings) { state.set (settings); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        auto& e = state;

        if (! e.prepared)
        {
            buffer.clear();
            return;
        }

        const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
        std::array<float*, 2> channels {};

        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch] = buffer.getWritePointer (ch);

        const auto numSamples = buffer.getNumSamples();

        for (int n = 0; n < numSamples; ++n)
        {
            if (e.crossfadeRemaining > 0)
            {
                for (size_t i = 0; i < (size_t) kernelTaps; ++i)
                {
                    e.lowKernel[i] = e.lowKernel[i] + e.lowStep[i];
                    e.highKernel[i] = e.highKernel[i] + e.highStep[i];
                }

                if (--e.crossfadeRemaining == 0)
                {
                    e.lowKernel = e.lowTarget;
                    e.highKernel = e.highTarget;
                }
            }

            const auto a = e.amountRamp.getNextValue();
            const auto cr = e.bitcrushRamp.getNextValue();
            const auto o = e.outputRamp.getNextValue();
            const auto up = e.upRamp.getNextValue();
            const auto down = e.downRamp.getNextValue();
            const auto mode = e.modeRamp.getNextValue();

            if (e.sampleCounter % (uint32_t) vexa::Engine::characterUpdateInterval == 0)
                e.updateCharacter (mode, e.sampleRate);

            std::array<vexa::Engine::Bands, 2> bands {};
            std::array<float, 3> peaks {};

            for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
            {
                auto x = channels[ch][n];

                if (! std::isfinite (x))
                    x = 0.0f;
                else if (x > vexa::Engine::inputLimit)
                    x = vexa::Engine::inputLimit;
                else if (x < -vexa::Engine::inputLimit)
                    x = -vexa::Engine::inputLimit;

                e.history[ch][(size_t) e.writeIndex] = x;
                bands[ch] = split (e.history[ch].data(), e.writeIndex, e.lowKernel, e.highKernel);

                peaks[0] = std::max (peaks[0], std::abs (bands[ch].low));
                peaks[1] = std::max (peaks[1], std::abs (bands[ch].mid));
                peaks[2] = std::max (peaks[2], std::abs (bands[ch].high));
            }

            ++e.sampleCounter;

            std::array<float, 3> multipliers {};

            for (size_t b = 0; b < 3; ++b)
            {
                const auto g = e.bandGainChange ((int) b, peaks[b], up, down);
                const auto bandGain = e.bandGainRamps[b].getNextValue();
                multipliers[b] = vexa::Engine::decibelsToGain (g) * bandGain;
            }

            const auto crush = vexa::Engine::crushControls (cr);
            const auto capture = e.advanceCrushPhase (crush.inc);

            for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
            {
                const auto& s = bands[ch];
                auto y = s.delayed + (s.low * a) * (multipliers[0] - 1.0f);
                y = y + (s.mid * a) * (multipliers[1] - 1.0f);
                y = y + (s.high * a) * (multipliers[2] - 1.0f);

                if (capture)
                    e.held[ch] = vexa::Engine::quantise (y, crush.steps);

                if (cr > 0.0f)
                    y = y + (e.held[ch] - y) * crush.mix;

                channels[ch][n] = y * o;
            }

            e.writeIndex = (e.writeIndex + 1) & vexa::Engine::ringMask;
        }
    }

    vexa::Engine state;
};

} // namespace vexa::reference
