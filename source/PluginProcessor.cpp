#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <math.h>
#include <string_view>
#include <tuple>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define VEXA_SPLIT_AVX2 1
#else
 #define VEXA_SPLIT_AVX2 0
#endif

namespace vexa
{

//==============================================================================
// Engine
//==============================================================================

namespace
{
    // Percent to fraction, by multiplication with the float nearest 0.01.
    constexpr float percent = 0.01f;

    float exponent10 (float x) noexcept
    {
       #if defined(__APPLE__)
        return __exp10f (x);
       #else
        return exp10f (x);
       #endif
    }
}

Kernel lowpassKernel (float cutoff, double sampleRate)
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;
    constexpr double fourPi = 12.566370614359172;
    // The window's centre value as 0.42 + 0.5 + 0.08 evaluates in double:
    // one unit in the last place below 1.
    constexpr double windowCentre = 0.99999999999999989;

    auto fc = (double) cutoff / sampleRate;

    if (fc < 1.0e-5)
        fc = 1.0e-5;
    else if (fc > 0.45)
        fc = 0.45;

    const auto omega = fc * twoPi;

    Kernel k;
    auto sum = 0.0;

    for (int i = 0; i < kernelTaps - 1; ++i)
    {
        const auto m = (double) (i - (kernelTaps - 1));
        const auto s = std::sin (omega * m) / (m * pi);
        const auto c1 = std::cos (((double) i * twoPi) / 512.0);
        const auto c2 = std::cos (((double) i * fourPi) / 512.0);
        const auto w = (0.08 * c2) + ((-0.5 * c1) + 0.42);
        k[(size_t) i] = (float) (s * w);
        sum = sum + 2.0 * (double) k[(size_t) i];
    }

    k[kernelTaps - 1] = (float) (2.0 * fc * windowCentre);
    sum = sum + (double) k[kernelTaps - 1];
    const auto total = (float) sum;

    for (auto& tap : k)
        tap = tap / total;

    return k;
}

float Engine::decibelsToGain (float decibels) noexcept
{
    // juce::Decibels::decibelsToGain with its default floor, with the power
    // spelt as a base-10 exponential so that every platform rounds it alike.
    return decibels > -100.0f ? exponent10 (decibels * 0.05f) : 0.0f;
}

//==============================================================================
void Engine::prepare (double newSampleRate, const Settings& settings)
{
    sampleRate = newSampleRate;

    for (auto& ring : history)
        ring.fill (0.0f);

    writeIndex = 0;

    crushPhase = 1.0f;
    held.fill (0.0f);
    sampleCounter = 0;
    detector.fill (0.0f);
    upGain.fill (0.0f);
    downGain.fill (0.0f);

    auto place = [this] (Ramp& ramp, float value)
    {
        ramp.reset (sampleRate, rampSeconds);
        ramp.setCurrentAndTargetValue (value);
    };

    place (amountRamp, settings.amount * percent);
    place (bitcrushRamp, settings.bitcrush * percent);
    place (outputRamp, decibelsToGain (settings.output));
    place (upRamp, settings.up * percent);
    place (downRamp, settings.down * percent);
    place (modeRamp, settings.mode);
    place (bandGainRamps[0], decibelsToGain (settings.lowGain));
    place (bandGainRamps[1], decibelsToGain (settings.midGain));
    place (bandGainRamps[2], decibelsToGain (settings.highGain));

    designedCrossovers = { settings.lowCrossover, settings.highCrossover };
    lowTarget = lowpassKernel (settings.lowCrossover, sampleRate);
    highTarget = lowpassKernel (settings.highCrossover, sampleRate);
    lowKernel = lowTarget;
    highKernel = highTarget;
    crossfadeRemaining = 0;

    detectorAttack = (float) std::exp (-1.0 / (0.0003 * sampleRate));
    detectorRelease = (float) std::exp (-1.0 / (0.04 * sampleRate));
    updateCharacter (settings.mode, sampleRate);

    prepared = true;
}

void Engine::set (const Settings& settings)
{
    amountRamp.setTargetValue (settings.amount * percent);
    bitcrushRamp.setTargetValue (settings.bitcrush * percent);
    outputRamp.setTargetValue (decibelsToGain (settings.output));
    upRamp.setTargetValue (settings.up * percent);
    downRamp.setTargetValue (settings.down * percent);
    modeRamp.setTargetValue (settings.mode);
    bandGainRamps[0].setTargetValue (decibelsToGain (settings.lowGain));
    bandGainRamps[1].setTargetValue (decibelsToGain (settings.midGain));
    bandGainRamps[2].setTargetValue (decibelsToGain (settings.highGain));

    if (juce::exactlyEqual (settings.lowCrossover, designedCrossovers[0])
        && juce::exactlyEqual (settings.highCrossover, designedCrossovers[1]))
        return;

    // Both targets are designed anew, and the crossfade always starts from the
    // taps in use, even half-way through an earlier one.
    designedCrossovers = { settings.lowCrossover, settings.highCrossover };
    lowTarget = lowpassKernel (settings.lowCrossover, sampleRate);
    highTarget = lowpassKernel (settings.highCrossover, sampleRate);

    auto length = (int) (crossfadeSeconds * sampleRate);

    if (length < 2)
        length = 1;

    crossfadeRemaining = length;
    const auto n = (float) length;

    for (size_t i = 0; i < (size_t) kernelTaps; ++i)
    {
        lowStep[i] = (lowTarget[i] - lowKernel[i]) / n;
        highStep[i] = (highTarget[i] - highKernel[i]) / n;
    }
}

void Engine::advanceCrossfade() noexcept
{
    if (crossfadeRemaining <= 0)
        return;

    for (size_t i = 0; i < (size_t) kernelTaps; ++i)
    {
        lowKernel[i] = lowKernel[i] + lowStep[i];
        highKernel[i] = highKernel[i] + highStep[i];
    }

    // The last step lands on the targets exactly, dropping the rounding that
    // the increments piled up.
    if (--crossfadeRemaining == 0)
    {
        lowKernel = lowTarget;
        highKernel = highTarget;
    }
}

namespace
{
    // The sample index is the inner loop, so the compiler vectorises across
    // samples: every lane runs one sample's sum over the taps in ascending
    // order, exactly as the single-sample split does, and -ffp-contract=off
    // keeps fused multiply-adds out. Any vector width gives the same bits.
    #if defined(__GNUC__)
     #define VEXA_ALWAYS_INLINE __attribute__ ((always_inline)) inline
    #else
     #define VEXA_ALWAYS_INLINE inline
    #endif

    VEXA_ALWAYS_INLINE void splitSamples (const float* __restrict window,
                                          int length,
                                          const float* __restrict low,
                                          const float* __restrict high,
                                          float* __restrict accL,
                                          float* __restrict accH) noexcept
    {
        constexpr auto centre = Engine::latency;

        for (int r = 0; r < length; ++r)
        {
            accL[r] = 0.0f;
            accH[r] = 0.0f;
        }

        for (int i = 0; i < centre; ++i)
        {
            const auto kL = low[i];
            const auto kH = high[i];
            const auto* newer = window + 2 * centre - i;
            const auto* older = window + i;

            for (int r = 0; r < length; ++r)
            {
                const auto p = newer[r] + older[r];
                const auto productL = p * kL;
                const auto productH = p * kH;
                accL[r] = accL[r] + productL;
                accH[r] = accH[r] + productH;
            }
        }

        const auto cL = low[centre];
        const auto cH = high[centre];
        const auto* delayed = window + centre;

        for (int r = 0; r < length; ++r)
        {
            const auto centreL = delayed[r] * cL;
            const auto centreH = delayed[r] * cH;
            accL[r] = accL[r] + centreL;
            accH[r] = accH[r] + centreH;
        }
    }

   #if defined(__GNUC__)
    // The same sums for blocks of samples whose accumulators stay in
    // registers through all the taps, which the compiler does not arrange by
    // itself: V is a vector of floats, one sample per lane. Returns how many
    // samples it split, a whole number of blocks.
    template <typename V>
    VEXA_ALWAYS_INLINE int splitBlocks (const float* __restrict window,
                                        int length,
                                        const float* __restrict low,
                                        const float* __restrict high,
                                        float* __restrict lowPart,
                                        float* __restrict highPart) noexcept
    {
        constexpr auto centre = Engine::latency;
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        constexpr int vectors = 4;
        constexpr int block = lanes * vectors;

        int start = 0;

        for (; start + block <= length; start += block)
        {
            V accL[vectors] {};
            V accH[vectors] {};

            for (int i = 0; i < centre; ++i)
            {
                const auto kL = low[i];
                const auto kH = high[i];
                const auto* newer = window + start + 2 * centre - i;
                const auto* older = window + start + i;

                for (int v = 0; v < vectors; ++v)
                {
                    V a, b;
                    std::memcpy (&a, newer + v * lanes, sizeof (V));
                    std::memcpy (&b, older + v * lanes, sizeof (V));
                    const V p = a + b;
                    const V productL = p * kL;
                    const V productH = p * kH;
                    accL[v] = accL[v] + productL;
                    accH[v] = accH[v] + productH;
                }
            }

            for (int v = 0; v < vectors; ++v)
            {
                V d;
                std::memcpy (&d, window + start + centre + v * lanes, sizeof (V));
                const V centreL = d * low[centre];
                const V centreH = d * high[centre];
                const V l = accL[v] + centreL;
                const V h = accH[v] + centreH;
                std::memcpy (lowPart + start + v * lanes, &l, sizeof (V));
                std::memcpy (highPart + start + v * lanes, &h, sizeof (V));
            }
        }

        return start;
    }

    // While a crossfade runs, every sample has kernels of its own: the taps of
    // sample r are those before the run plus r + 1 steps, added one float add
    // at a time, so each sample's kernels need the previous sample's. Lanes of
    // consecutive samples cannot build them side by side; instead lane l takes
    // the l-th of `lanes` equal segments of the blocks, and every lane steps
    // its own kernels on by one add per tap and sample, all lanes at once.

    // Moves one kernel on lanes * segment steps, noting before the first step
    // of each segment the taps that its lane starts from, lane l's taps from
    // start + l * kernelTaps on.
    template <typename V>
    VEXA_ALWAYS_INLINE void stepKernel (float* __restrict kernel,
                                        const float* __restrict step,
                                        int segment,
                                        float* __restrict start) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        // Independent chains of adds, enough to hide the add's latency.
        constexpr int vectors = 8;
        constexpr int chunk = lanes * vectors;

        int i = 0;

        for (; i + chunk <= kernelTaps; i += chunk)
        {
            V k[vectors], s[vectors];

            for (int v = 0; v < vectors; ++v)
            {
                std::memcpy (&k[v], kernel + i + v * lanes, sizeof (V));
                std::memcpy (&s[v], step + i + v * lanes, sizeof (V));
            }

            for (int lane = 0; lane < lanes; ++lane)
            {
                for (int v = 0; v < vectors; ++v)
                    std::memcpy (start + lane * kernelTaps + i + v * lanes, &k[v], sizeof (V));

                for (int j = 0; j < segment; ++j)
                    for (int v = 0; v < vectors; ++v)
                        k[v] = k[v] + s[v];
            }

            for (int v = 0; v < vectors; ++v)
                std::memcpy (kernel + i + v * lanes, &k[v], sizeof (V));
        }

        for (; i < kernelTaps; ++i)
        {
            auto k = kernel[i];
            const auto s = step[i];

            for (int lane = 0; lane < lanes; ++lane)
            {
                start[lane * kernelTaps + i] = k;

                for (int j = 0; j < segment; ++j)
                    k = k + s;
            }

            kernel[i] = k;
        }
    }

    // The split of one channel's lanes * segment samples with the lanes'
    // kernels: the sums of splitBlocks, with each lane's taps stepped on
    // before every sample instead of one broadcast tap.
    template <typename V>
    VEXA_ALWAYS_INLINE void splitLanes (const float* __restrict window,
                                        int segment,
                                        const float* __restrict lowStart,
                                        const float* __restrict highStart,
                                        const float* __restrict lowStep,
                                        const float* __restrict highStep,
                                        Engine::CrossfadeScratch& scratch,
                                        float* __restrict lowPart,
                                        float* __restrict highPart) noexcept
    {
        constexpr auto centre = Engine::latency;
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        constexpr int vectors = 4;

        // The window with the lanes side by side: element q of lane l, which
        // is window[l * segment + q], at laned[q * lanes + l].
        auto* __restrict laned = scratch.lanedWindow.data();
        auto* __restrict lowLanes = scratch.lowLanes.data();
        auto* __restrict highLanes = scratch.highLanes.data();

        for (int q = 0; q < 2 * centre + segment; ++q)
            for (int lane = 0; lane < lanes; ++lane)
                laned[q * lanes + lane] = window[lane * segment + q];

        for (int i = 0; i < kernelTaps; ++i)
        {
            for (int lane = 0; lane < lanes; ++lane)
            {
                lowLanes[i * lanes + lane] = lowStart[lane * kernelTaps + i];
                highLanes[i * lanes + lane] = highStart[lane * kernelTaps + i];
            }
        }

        for (int j = 0; j < segment; j += vectors)
        {
            V accL[vectors] {};
            V accH[vectors] {};

            for (int i = 0; i < centre; ++i)
            {
                V kL, kH;
                std::memcpy (&kL, lowLanes + i * lanes, sizeof (V));
                std::memcpy (&kH, highLanes + i * lanes, sizeof (V));
                const auto sL = lowStep[i];
                const auto sH = highStep[i];
                const auto* newer = laned + (j + 2 * centre - i) * lanes;
                const auto* older = laned + (j + i) * lanes;

                for (int v = 0; v < vectors; ++v)
                {
                    kL = kL + sL;
                    kH = kH + sH;
                    V a, b;
                    std::memcpy (&a, newer + v * lanes, sizeof (V));
                    std::memcpy (&b, older + v * lanes, sizeof (V));
                    const V p = a + b;
                    const V productL = p * kL;
                    const V productH = p * kH;
                    accL[v] = accL[v] + productL;
                    accH[v] = accH[v] + productH;
                }

                std::memcpy (lowLanes + i * lanes, &kL, sizeof (V));
                std::memcpy (highLanes + i * lanes, &kH, sizeof (V));
            }

            V kL, kH;
            std::memcpy (&kL, lowLanes + centre * lanes, sizeof (V));
            std::memcpy (&kH, highLanes + centre * lanes, sizeof (V));
            const auto sL = lowStep[centre];
            const auto sH = highStep[centre];

            for (int v = 0; v < vectors; ++v)
            {
                kL = kL + sL;
                kH = kH + sH;
                V d;
                std::memcpy (&d, laned + (j + v + centre) * lanes, sizeof (V));
                const V centreL = d * kL;
                const V centreH = d * kH;
                const V l = accL[v] + centreL;
                const V h = accH[v] + centreH;

                for (int lane = 0; lane < lanes; ++lane)
                {
                    lowPart[lane * segment + j + v] = l[lane];
                    highPart[lane * segment + j + v] = h[lane];
                }
            }

            std::memcpy (lowLanes + centre * lanes, &kL, sizeof (V));
            std::memcpy (highLanes + centre * lanes, &kH, sizeof (V));
        }
    }

    // The crossfading run split over whole blocks of lanes * 4 samples;
    // returns how many samples it split.
    template <typename V>
    VEXA_ALWAYS_INLINE int splitCrossfadeBlocks (const float* const* windows,
                                                 int numChannels,
                                                 int length,
                                                 float* low,
                                                 float* high,
                                                 const float* lowStep,
                                                 const float* highStep,
                                                 float* const* lowParts,
                                                 float* const* highParts,
                                                 Engine::CrossfadeScratch& scratch) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        constexpr int block = lanes * 4;
        const auto blocked = length / block * block;

        if (blocked == 0)
            return 0;

        const auto segment = blocked / lanes;
        stepKernel<V> (low, lowStep, segment, scratch.lowStart.data());
        stepKernel<V> (high, highStep, segment, scratch.highStart.data());

        for (int ch = 0; ch < numChannels; ++ch)
            splitLanes<V> (windows[ch], segment, scratch.lowStart.data(), scratch.highStart.data(), lowStep,
                           highStep, scratch, lowParts[ch], highParts[ch]);

        return blocked;
    }

    using Float4 = float __attribute__ ((vector_size (16)));
    using Float8 = float __attribute__ ((vector_size (32)));
   #endif

    #undef VEXA_ALWAYS_INLINE

    void splitSamplesPortable (const float* window, int length, const float* low, const float* high,
                               float* accL, float* accH) noexcept
    {
       #if defined(__GNUC__)
        const auto done = splitBlocks<Float4> (window, length, low, high, accL, accH);
        splitSamples (window + done, length - done, low, high, accL + done, accH + done);
       #else
        splitSamples (window, length, low, high, accL, accH);
       #endif
    }

   #if VEXA_SPLIT_AVX2
    // Only ever called after the processor has been asked; the rest of the
    // program stays portable.
    __attribute__ ((target ("avx2")))
    void splitSamplesAvx2 (const float* window, int length, const float* low, const float* high,
                           float* accL, float* accH) noexcept
    {
        const auto done = splitBlocks<Float8> (window, length, low, high, accL, accH);
        splitSamples (window + done, length - done, low, high, accL + done, accH + done);
    }

    __attribute__ ((target ("avx2")))
    int splitCrossfadeAvx2 (const float* const* windows, int numChannels, int length, float* low, float* high,
                            const float* lowStep, const float* highStep, float* const* lowParts,
                            float* const* highParts, Engine::CrossfadeScratch& scratch) noexcept
    {
        return splitCrossfadeBlocks<Float8> (windows, numChannels, length, low, high, lowStep, highStep, lowParts,
                                             highParts, scratch);
    }
   #endif

    int splitCrossfadePortable (const float* const* windows, int numChannels, int length, float* low, float* high,
                                const float* lowStep, const float* highStep, float* const* lowParts,
                                float* const* highParts, Engine::CrossfadeScratch& scratch) noexcept
    {
       #if defined(__GNUC__)
        return splitCrossfadeBlocks<Float4> (windows, numChannels, length, low, high, lowStep, highStep, lowParts,
                                             highParts, scratch);
       #else
        juce::ignoreUnused (windows, numChannels, length, low, high, lowStep, highStep, lowParts, highParts, scratch);
        return 0;
       #endif
    }

    inline bool sameBits (float a, float b) noexcept
    {
        uint32_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }

    // Anything that is not a number would poison the ring for the whole length
    // of the filter; a finite sample is held to the engine's input limit.
    inline float boundedInput (float x) noexcept
    {
        return std::isfinite (x) ? std::min (std::max (x, -Engine::inputLimit), Engine::inputLimit) : 0.0f;
    }
}

bool Engine::canRun (SplitPath path) noexcept
{
    if (path == SplitPath::portable)
        return true;

   #if VEXA_SPLIT_AVX2
    return __builtin_cpu_supports ("avx2");
   #else
    return false;
   #endif
}

Engine::SplitPath Engine::fastestSplitPath() noexcept
{
    return canRun (SplitPath::avx2) ? SplitPath::avx2 : SplitPath::portable;
}

void Engine::splitRun (const float* window, int length, const Kernel& low, const Kernel& high,
                       float* lowPart, float* highPart, SplitPath path) noexcept
{
   #if VEXA_SPLIT_AVX2
    if (path == SplitPath::avx2 && canRun (path))
    {
        splitSamplesAvx2 (window, length, low.data(), high.data(), lowPart, highPart);
        return;
    }
   #else
    juce::ignoreUnused (path);
   #endif

    splitSamplesPortable (window, length, low.data(), high.data(), lowPart, highPart);
}

int Engine::splitCrossfadeRun (const float* const* windows, int numChannels, int length, Kernel& low, Kernel& high,
                               const Kernel& lowStep, const Kernel& highStep, float* const* lowParts,
                               float* const* highParts, CrossfadeScratch& scratch, SplitPath path) noexcept
{
    // The scratch holds one run's lanes; the rest is the caller's, as a
    // remainder always is.
    length = juce::jmin (length, runLength);

   #if VEXA_SPLIT_AVX2
    if (path == SplitPath::avx2 && canRun (path))
        return splitCrossfadeAvx2 (windows, numChannels, length, low.data(), high.data(), lowStep.data(),
                                   highStep.data(), lowParts, highParts, scratch);
   #else
    juce::ignoreUnused (path);
   #endif

    return splitCrossfadePortable (windows, numChannels, length, low.data(), high.data(), lowStep.data(),
                                   highStep.data(), lowParts, highParts, scratch);
}

void Engine::process (juce::AudioBuffer<float>& buffer)
{
    if (! prepared)
    {
        buffer.clear();
        return;
    }

    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    std::array<float*, 2> channels {};

    for (int ch = 0; ch < numChannels; ++ch)
        channels[(size_t) ch] = buffer.getWritePointer (ch);

    const auto numSamples = buffer.getNumSamples();

    // The split of a sample depends on nothing but the input and the kernels,
    // so it runs ahead for a whole run of samples; everything after it keeps
    // its per-sample order. While a crossfade moves the kernels on every
    // sample, a run ends where the crossfade ends at the latest, so that only
    // a run's last sample can be the one that lands on the targets.
    for (int start = 0; start < numSamples;)
    {
        auto length = juce::jmin (runLength, numSamples - start);

        if (crossfadeRemaining > 0)
        {
            length = juce::jmin (length, crossfadeRemaining);
            splitCrossfading (channels.data(), numChannels, start, length);
        }
        else
        {
            splitSteady (channels.data(), numChannels, start, length);
        }

        finishRun (channels.data(), numChannels, start, length);
        start += length;
    }
}

void Engine::loadRun (float* const* channels, int numChannels, int start, int length) noexcept
{
    for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
    {
        auto& ring = history[ch];
        auto& line = window[ch];
        const auto* input = channels[ch] + start;

        // The 512 inputs before the run, oldest first, in at most two pieces
        // of the ring.
        const auto oldest = (writeIndex - 2 * latency) & ringMask;
        const auto first = juce::jmin (2 * latency, ringSize - oldest);
        std::copy_n (ring.data() + oldest, first, line.data());
        std::copy_n (ring.data(), 2 * latency - first, line.data() + first);

        // The whole run goes into the ring at once: a sample's split reads
        // the 512 before it and never the slots that later samples take.
        for (int r = 0; r < length; ++r)
        {
            const auto x = boundedInput (input[r]);
            line[(size_t) (2 * latency + r)] = x;
            ring[(size_t) ((writeIndex + r) & ringMask)] = x;
        }
    }
}

void Engine::bandsOfParts (int numChannels, int length) noexcept
{
    for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
    {
        const auto& line = window[ch];
        const auto& low = runLow[ch];
        auto& mid = runMid[ch];
        auto& high = runHigh[ch];
        auto& delayed = runDelayed[ch];

        for (size_t r = 0; r < (size_t) length; ++r)
        {
            const auto d = line[(size_t) latency + r];
            const auto highPart = high[r];
            delayed[r] = d;
            mid[r] = highPart - low[r];
            high[r] = d - highPart;
        }
    }
}

void Engine::splitSteady (float* const* channels, int numChannels, int start, int length) noexcept
{
    loadRun (channels, numChannels, start, length);

    for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
        splitRun (window[ch].data(), length, lowKernel, highKernel, runLow[ch].data(), runHigh[ch].data(), splitPath);

    bandsOfParts (numChannels, length);
    writeIndex = (writeIndex + length) & ringMask;
}

void Engine::splitCrossfading (float* const* channels, int numChannels, int start, int length) noexcept
{
    loadRun (channels, numChannels, start, length);

    // The crossfade's last sample takes the targets themselves, so it stays
    // out of the blocks; the run ends there at the latest.
    const auto stepped = length < crossfadeRemaining ? length : length - 1;
    const std::array<const float*, 2> lines { window[0].data(), window[1].data() };
    const std::array<float*, 2> lows { runLow[0].data(), runLow[1].data() };
    const std::array<float*, 2> highs { runHigh[0].data(), runHigh[1].data() };

    const auto blocked = splitCrossfadeRun (lines.data(), numChannels, stepped, lowKernel, highKernel, lowStep,
                                            highStep, lows.data(), highs.data(), crossfadeScratch, splitPath);
    crossfadeRemaining -= blocked;
    bandsOfParts (numChannels, blocked);

    for (auto r = (size_t) blocked; r < (size_t) length; ++r)
    {
        advanceCrossfade();

        for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
        {
            const auto bands = split (history[ch].data(), (writeIndex + (int) r) & ringMask, lowKernel, highKernel);
            runDelayed[ch][r] = bands.delayed;
            runLow[ch][r] = bands.low;
            runMid[ch][r] = bands.mid;
            runHigh[ch][r] = bands.high;
        }
    }

    writeIndex = (writeIndex + length) & ringMask;
}

void Engine::finishRun (float* const* channels, int numChannels, int start, int length) noexcept
{
    // The character and the bitcrusher's controls are pure functions of one
    // control value each; while that value stays the same within the run,
    // their last results stand in for computing them again.
    auto characterMode = std::numeric_limits<float>::quiet_NaN();
    auto crushFor = std::numeric_limits<float>::quiet_NaN();
    CrushControls crush {};

    for (size_t r = 0; r < (size_t) length; ++r)
    {
        const auto a = amountRamp.getNextValue();
        const auto cr = bitcrushRamp.getNextValue();
        const auto o = outputRamp.getNextValue();
        const auto up = upRamp.getNextValue();
        const auto down = downRamp.getNextValue();
        const auto mode = modeRamp.getNextValue();

        if (sampleCounter % (uint32_t) characterUpdateInterval == 0 && ! sameBits (mode, characterMode))
        {
            updateCharacter (mode, sampleRate);
            characterMode = mode;
        }

        std::array<float, 3> peaks {};

        for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
        {
            peaks[0] = std::max (peaks[0], std::abs (runLow[ch][r]));
            peaks[1] = std::max (peaks[1], std::abs (runMid[ch][r]));
            peaks[2] = std::max (peaks[2], std::abs (runHigh[ch][r]));
        }

        ++sampleCounter;

        std::array<float, 3> multipliers {};

        for (size_t b = 0; b < 3; ++b)
        {
            const auto g = bandGainChange ((int) b, peaks[b], up, down);
            const auto bandGain = bandGainRamps[b].getNextValue();
            multipliers[b] = decibelsToGain (g) * bandGain;
        }

        if (! sameBits (cr, crushFor))
        {
            crush = crushControls (cr);
            crushFor = cr;
        }

        const auto capture = advanceCrushPhase (crush.inc);

        for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
        {
            auto y = runDelayed[ch][r] + (runLow[ch][r] * a) * (multipliers[0] - 1.0f);
            y = y + (runMid[ch][r] * a) * (multipliers[1] - 1.0f);
            y = y + (runHigh[ch][r] * a) * (multipliers[2] - 1.0f);

            if (capture)
                held[ch] = quantise (y, crush.steps);

            if (cr > 0.0f)
                y = y + (held[ch] - y) * crush.mix;

            channels[ch][(size_t) start + r] = y * o;
        }
    }
}

//==============================================================================
// Band dynamics

float Engine::timeCoefficient (float milliseconds, double rate) noexcept
{
    // A time of 0 divides to minus infinity: the coefficient 0 follows the
    // target at once.
    return (float) std::exp (-1.0 / (((double) milliseconds * 0.001) * rate));
}

void Engine::updateCharacter (float mode, double rate) noexcept
{
    const auto whole = std::trunc (mode);
    const auto lo = whole > 0.0f ? (whole < 2.0f ? (int) whole : 2) : 0;
    const auto hi = std::min (lo + 1, 2);
    const auto f = mode - (float) lo;
    const auto w = 1.0f - f;

    const auto& a = characters[(size_t) lo];
    const auto& b = characters[(size_t) hi];
    auto blend = [&] (float Character::*field) { return a.*field * w + b.*field * f; };

    character = { blend (&Character::downAttack),
                  blend (&Character::downRelease),
                  blend (&Character::upAttack),
                  blend (&Character::upRelease),
                  blend (&Character::knee),
                  blend (&Character::downRatio),
                  blend (&Character::upRatio),
                  blend (&Character::upMax) };

    characterCoefficients = { timeCoefficient (character.downAttack, rate),
                              timeCoefficient (character.downRelease, rate),
                              timeCoefficient (character.upAttack, rate),
                              timeCoefficient (character.upRelease, rate) };
}

float Engine::levelOf (float envelope) noexcept
{
    return envelope > 0.0f ? std::max (20.0f * log10f (envelope), -120.0f) : -120.0f;
}

float Engine::kneeCurve (float difference, float knee) noexcept
{
    if (knee < 0.001f)
        return std::max (difference, 0.0f);

    const auto half = knee * 0.5f;

    if (difference <= -half)
        return 0.0f;

    if (difference >= half)
        return difference;

    const auto s = half + difference;
    return (s * s) / (knee + knee);
}

float Engine::upwardTarget (const Character& c, int band, float level) noexcept
{
    const auto slope = 1.0f - 1.0f / c.upRatio;

    // Near silence nothing is lifted: the noise floor would come up with it.
    const auto gate = juce::jlimit (0.0f, 1.0f, (level + 90.0f) / 15.0f);

    const auto lift = kneeCurve (upThresholds[(size_t) band] - level, c.knee) * slope;
    return std::min (lift, c.upMax) * gate;
}

float Engine::downwardTarget (const Character& c, int band, float level) noexcept
{
    const auto slope = 1.0f - 1.0f / c.downRatio;
    return -kneeCurve (level - downThresholds[(size_t) band], c.knee) * slope;
}

float Engine::bandGainChange (int band, float peak, float up, float down) noexcept
{
    const auto b = (size_t) band;

    auto& envelope = detector[b];
    const auto detectorCoefficient = peak > envelope ? detectorAttack : detectorRelease;
    envelope = (envelope - peak) * detectorCoefficient + peak;

    const auto level = levelOf (envelope);
    const auto upTarget = upwardTarget (character, band, level);
    const auto downTarget = downwardTarget (character, band, level);

    const auto upCoefficient = upTarget > upGain[b] ? characterCoefficients[2] : characterCoefficients[3];
    upGain[b] = (upGain[b] - upTarget) * upCoefficient + upTarget;

    const auto downCoefficient = downGain[b] > downTarget ? characterCoefficients[0] : characterCoefficients[1];
    downGain[b] = (downGain[b] - downTarget) * downCoefficient + downTarget;

    return upGain[b] * up + downGain[b] * down;
}

//==============================================================================
// Bitcrusher

Engine::CrushControls Engine::crushControls (float crush) noexcept
{
    const auto d = crush + crush;
    const auto bits = 16.0f - 12.0f * std::min (d, 1.0f);
    const auto holdLength = std::max (d - 1.0f, 0.0f) * 15.0f + 1.0f;
    return { exp2f (bits - 1.0f), holdLength, 1.0f / holdLength, std::min (20.0f * crush, 1.0f) };
}

bool Engine::advanceCrushPhase (float inc) noexcept
{
    // The decision uses the phase before the increment; the fraction carries
    // over, so a fractional hold alternates between its neighbouring lengths.
    const auto old = crushPhase;
    const auto capture = old >= 1.0f;
    crushPhase = (capture ? old - std::floor (old) : old) + inc;
    return capture;
}

float Engine::quantise (float sample, float steps) noexcept
{
    const auto scaled = sample * steps;

    // Past the float range the grid lies far below the sample's own
    // resolution, so the sample is already on it.
    if (! std::isfinite (scaled))
        return sample;

    // std::round takes halves away from zero.
    return std::round (scaled) / steps;
}

} // namespace vexa

//==============================================================================
// Processor
//==============================================================================

namespace
{
    // The property names under which the parameter tree keeps each
    // parameter's child.
    const juce::Identifier idProperty ("id");
    const juce::Identifier valueProperty ("value");

    /** The XML text of a state block: as long as its length field says, or as
        the bytes that are there. Empty where the header rules the block out. */
    std::string_view xmlTextOf (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return {};

        return { static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length) };
    }

    /** The text with its first exponent shortened to nine digits where it has
        ten or more. JUCE reads a number's exponent into an int without a
        bound; one that long is beyond any double either way, so the text
        reads as the same number, without the overflow. Only the first "e" can
        be JUCE's exponent: nothing before it in a number holds one. */
    juce::String withBoundedExponent (const juce::String& text)
    {
        const auto s = text.toStdString();
        const auto e = s.find_first_of ("eE");

        if (e == std::string::npos)
            return text;

        const auto digits = [&] (size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
        auto start = e + 1;

        if (start < s.size() && (s[start] == '+' || s[start] == '-'))
            ++start;

        auto first = start;
        while (first < s.size() && s[first] == '0')
            ++first;

        auto end = first;
        while (digits (end))
            ++end;

        if (end - first < 10)
            return text;

        const auto bounded = s.substr (0, start) + "999999999" + s.substr (end);
        return juce::String::fromUTF8 (bounded.data(), (int) bounded.size());
    }

    /** Whether a root's name is the state's, in any mix of cases; ASCII only,
        so that no locale decides it. */
    bool isStateName (std::string_view name)
    {
        const std::string_view type (vexa::stateType);
        auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };

        return name.size() == type.size()
               && std::equal (name.begin(), name.end(), type.begin(), [&] (char a, char b) { return lower (a) == lower (b); });
    }

    /** Reads a state's XML text straight into a tree, with expat: well-formed
        UTF-8 up to the root's end tag, whatever follows ignored, as JUCE's
        reader does. A DOCTYPE, binary ("base64:") attributes, another root
        and more than the limits allow are refused. */
    class StateReader final
    {
    public:
        /** The state's tree, or an invalid tree where the text is not one we take. */
        static juce::ValueTree read (std::string_view text)
        {
            if (text.size() > (size_t) std::numeric_limits<int>::max())
                return {};

            std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);

            if (parser == nullptr)
                return {};

            StateReader reader (parser.get());
            XML_SetUserData (parser.get(), &reader);
            XML_SetElementHandler (parser.get(), startElement, endElement);
            XML_SetStartDoctypeDeclHandler (parser.get(), startDoctype);
            XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE);

            if (! reader.complete || ! reader.fitsAsSaved())
                return {};

            return reader.root;
        }

    private:
        explicit StateReader (XML_Parser p) : parser (p) {}

        static void XMLCALL startElement (void* reader, const XML_Char* name, const XML_Char** nameValuePairs)
        {
            static_cast<StateReader*> (reader)->start (name, nameValuePairs);
        }

        static void XMLCALL endElement (void* reader, const XML_Char*)
        {
            static_cast<StateReader*> (reader)->end();
        }

        static void XMLCALL startDoctype (void* reader, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<StateReader*> (reader)->stop();
        }

        void start (const char* name, const char** nameValuePairs)
        {
            if (stopped)
                return;

            if ((int) open.size() >= vexa::deepestState || ++elements > vexa::mostStateElements || (open.empty() && ! isStateName (name)))
                return stop();

            juce::ValueTree element { juce::Identifier (juce::String::fromUTF8 (name)) };

            for (auto** a = nameValuePairs; *a != nullptr; a += 2)
            {
                // JUCE would decode these into binary values, of any size.
                if (++attributes > vexa::mostStateAttributes || std::string_view (a[0]).substr (0, 7) == "base64:")
                    return stop();

                element.setProperty (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]), nullptr);
            }

            if (open.empty())
                root = element;
            else
                open.back().appendChild (element, nullptr);

            open.push_back (element);
        }

        void end()
        {
            if (stopped)
                return;

            open.pop_back();

            if (open.empty())
            {
                complete = true;
                stop();
            }
        }

        // Before the root's end, stopping refuses the text.
        void stop()
        {
            if (! stopped)
            {
                stopped = true;
                XML_StopParser (parser, XML_FALSE);
            }
        }

        /** Whether the state is within the limits as it will be saved: with a
            child, with an id and a value, for each parameter that no child
            names, and a value for each parameter's child that lacks one (the
            last child that names it, which the parameter takes). So what we
            take, we take again once saved. */
        bool fitsAsSaved() const
        {
            auto savedElements = elements;
            auto savedAttributes = attributes;

            for (auto* id : vexa::ids::hostOrder)
            {
                juce::ValueTree bound;

                for (const auto& child : root)
                    if (child[idProperty].toString() == id)
                        bound = child;

                if (! bound.isValid())
                {
                    savedElements += 1;
                    savedAttributes += 2;
                }
                else if (! bound.hasProperty (valueProperty))
                {
                    savedAttributes += 1;
                }
            }

            return savedElements <= vexa::mostStateElements && savedAttributes <= vexa::mostStateAttributes;
        }

        XML_Parser parser;
        juce::ValueTree root;
        std::vector<juce::ValueTree> open;
        int elements = 0, attributes = 0;
        bool stopped = false, complete = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateReader)
    };
}

VexaProcessor::VexaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, vexa::stateType, layout()),
      sampleRate (44100.0),
      amountValue (parameters.getRawParameterValue (vexa::ids::amount)),
      bitcrushValue (parameters.getRawParameterValue (vexa::ids::bitcrush)),
      outputValue (parameters.getRawParameterValue (vexa::ids::output)),
      upValue (parameters.getRawParameterValue (vexa::ids::up)),
      downValue (parameters.getRawParameterValue (vexa::ids::down)),
      lowGainValue (parameters.getRawParameterValue (vexa::ids::lowGain)),
      midGainValue (parameters.getRawParameterValue (vexa::ids::midGain)),
      highGainValue (parameters.getRawParameterValue (vexa::ids::highGain)),
      lowCrossoverValue (parameters.getRawParameterValue (vexa::ids::lowCrossover)),
      highCrossoverValue (parameters.getRawParameterValue (vexa::ids::highCrossover)),
      modeValue (parameters.getRawParameterValue (vexa::ids::mode))
{
    // The tree starts each raw value, and its copy in the tree, at an unsnapped
    // round trip through the skewed range (119.99999 for 120 Hz), which the
    // engine and the saved state would then see. Setting every parameter to
    // its default through the ordinary path makes the raw value exact; the
    // tree does not take a change that small by itself, so it is written too.
    for (auto* id : vexa::ids::hostOrder)
    {
        auto* parameter = parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameters.state.getChildWithProperty (idProperty, id)
            .setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
    }

    setLatencySamples (latencySamples);
}

VexaProcessor::~VexaProcessor() = default;

const juce::String VexaProcessor::getName() const
{
    return "QUAB VEXA!";
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout VexaProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    auto addFloatParameter = [&result] (const char* id, const char* name, float minimum, float maximum,
                                        float interval, float defaultValue, const char* label, float skew)
    {
        result.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, vexa::parameterVersionHint },
            name,
            juce::NormalisableRange<float> (minimum, maximum, interval, skew, false),
            defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (label)));
    };

    for (const auto& p : vexa::floatParameters)
        addFloatParameter (p.id, p.name, p.minimum, p.maximum, p.interval, p.defaultValue, p.label, p.skew);

    juce::StringArray choices;
    for (auto* choice : vexa::modeChoices)
        choices.add (choice);

    result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { vexa::ids::mode, vexa::parameterVersionHint },
                                                              vexa::modeName,
                                                              choices,
                                                              vexa::defaultMode));
    return result;
}

vexa::Settings VexaProcessor::settings() const
{
    // Each value is read exactly once; anything that is not a finite number
    // would poison the engine's state, so it enters as 0.
    auto read = [] (const std::atomic<float>* value)
    {
        const auto v = value->load();
        return std::isfinite (v) ? v : 0.0f;
    };

    vexa::Settings s;
    s.amount        = read (amountValue);
    s.bitcrush      = read (bitcrushValue);
    s.output        = read (outputValue);
    s.up            = read (upValue);
    s.down          = read (downValue);
    s.lowGain       = read (lowGainValue);
    s.midGain       = read (midGainValue);
    s.highGain      = read (highGainValue);
    s.lowCrossover  = read (lowCrossoverValue);
    s.highCrossover = read (highCrossoverValue);
    s.mode          = read (modeValue);
    return s;
}

//==============================================================================
void VexaProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    engine.prepare (newSampleRate, settings());
    prepared = true;
}

void VexaProcessor::releaseResources()
{
    prepared = false;
}

void VexaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    for (auto ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    if (! prepared)
    {
        buffer.clear();
        return;
    }

    engine.set (settings());
    engine.process (buffer);
}

void VexaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    if (! prepared)
    {
        buffer.clear();
        return;
    }

    // The engine keeps running with the neutral mix so the output glides to
    // the delayed input and the latency stays the same.
    auto snapshot = settings();
    snapshot.amount = 0.0f;
    snapshot.bitcrush = 0.0f;
    snapshot.output = 0.0f;
    engine.set (snapshot);
    engine.process (buffer);
}

double VexaProcessor::getTailLengthSeconds() const
{
    // jmax keeps its first argument when the rate is NaN.
    return tailSamples / juce::jmax (1.0, getSampleRate());
}

bool VexaProcessor::acceptsMidi() const { return false; }
bool VexaProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* VexaProcessor::createEditor()
{
    return new VexaEditor (*this);
}

bool VexaProcessor::hasEditor() const { return true; }

int VexaProcessor::getNumPrograms() { return 1; }
int VexaProcessor::getCurrentProgram() { return 0; }
void VexaProcessor::setCurrentProgram (int) {}
const juce::String VexaProcessor::getProgramName (int) { return "Default"; }
void VexaProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void VexaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // What the saved child of a parameter says must be what the parameter
    // holds. The tree writes a value only when its parameter moves, so a
    // loaded child without a value, or with a text that the range held to
    // the value the parameter already had ("-1.0" for a bitcrush at 0),
    // would be saved as it came, and a new processor could load it otherwise
    // than this one plays it. The bound child is the last that names the
    // parameter.
    juce::StringArray written;

    for (auto i = state.getNumChildren(); --i >= 0;)
    {
        auto child = state.getChild (i);
        const auto id = child[idProperty].toString();

        if (written.contains (id))
            continue;

        if (const auto* value = parameters.getRawParameterValue (id))
        {
            written.add (id);
            const auto current = value->load();

            // The tree's own test for a value worth writing.
            if (! child.hasProperty (valueProperty) || ! juce::approximatelyEqual ((float) child[valueProperty], current))
                child.setProperty (valueProperty, current, nullptr);
        }
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VexaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Anything the reader does not take keeps the current state.
    auto state = StateReader::read (xmlTextOf (data, sizeInBytes));

    if (! state.isValid())
        return;

    // JUCE reads the values of the children that name a parameter as
    // numbers: their exponents are bounded first, and a "value" that reads as
    // not-a-number ("nan"), which would slip past the range clamp and leave
    // the parameter NaN, reads as 0 like any other text that is no number.
    // Children that name no parameter stay untouched.
    for (auto child : state)
    {
        if (parameters.getParameter (child[idProperty].toString()) == nullptr || ! child.hasProperty (valueProperty))
            continue;

        const auto text = child[valueProperty].toString();
        const auto bounded = withBoundedExponent (text);

        if (bounded != text)
            child.setProperty (valueProperty, bounded, nullptr);

        if (std::isnan ((double) child[valueProperty]))
            child.setProperty (valueProperty, 0.0, nullptr);
    }

    parameters.replaceState (state);
}

bool VexaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VexaProcessor();
}
