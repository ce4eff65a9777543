#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

    // XML that repeats an attribute within one element is not well-formed,
    // but JUCE reads it: the tree keeps both, a parameter takes the first and
    // the next save writes the last, so the saved state would not be the one
    // in use.
    bool repeatsAProperty (const juce::ValueTree& tree)
    {
        for (int i = 0; i < tree.getNumProperties(); ++i)
            for (int j = i + 1; j < tree.getNumProperties(); ++j)
                if (tree.getPropertyName (i) == tree.getPropertyName (j))
                    return true;

        for (const auto& child : tree)
            if (repeatsAProperty (child))
                return true;

        return false;
    }

    /** The XML text of a state block as JUCE's reader will take it. */
    std::string_view xmlTextOf (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return {};

        return { static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length) };
    }

    // Our state is two levels deep; a block nested more than this is not one
    // of ours, and JUCE's reader, which descends one call per level, would
    // overflow the stack on one nested some ten thousand levels deep.
    constexpr int deepestState = 64;

    /** Walks a text the way JUCE's XmlDocument reads it, step for step and
        with the same UTF-8 stepping, but builds nothing, so that we learn
        before JUCE reads it whether the reader would harm us: descend deeper
        than we allow, go round for ever (it does on an instruction inside an
        element followed by text: it skips the instruction as white space,
        finds text, and steps back to the instruction to read that text),
        step past the end of its text (it skips a UTF-8 sequence by what the
        lead byte promises, but counts characters by the bytes that are
        there; it also steps past the end after "&#x" that ends the text), or
        expand an entity of the text's own DTD, which can recurse without
        end. A walk over text written by JUCE's writer finds exactly the
        nesting that the written tree has, so what we accept we can save and
        load again.

        Bytes are read through the same four ways JUCE's UTF-8 pointer has:
        what a character reads as, reading and stepping past it, stepping by
        the lead byte, and stepping back. Where the reader would read outside
        the text, the walk stops. */
    class ReaderWalk final
    {
    public:
        enum class Verdict
        {
            safe,
            tooDeep,
            endless,
            outsideTheText,
            documentEntity
        };

        struct Range
        {
            const char* begin;
            const char* end;
        };

        ReaderWalk (std::string_view textToRead, int deepestElement)
            : text (textToRead.data()),
              start (text),
              end (text + (std::find (textToRead.begin(), textToRead.end(), '\0') - textToRead.begin())),
              input (start),
              deepest (deepestElement),
              budget (64 * ((juce::int64) textToRead.size() + 64))
        {
        }

        Verdict walk()
        {
            try
            {
                if (byteAt (input) != 0 && parseHeader() && parseDTD())
                    readNextElement();
            }
            catch (Verdict v)
            {
                return v;
            }

            return Verdict::safe;
        }

        /** The comments the reader skipped, which it never reads as text,
            in the order of the text. */
        const std::vector<Range>& comments() const noexcept { return skippedComments; }

        /** How many bytes from the start of the text the reader looks at. */
        std::ptrdiff_t bytesRead() const noexcept { return readUpTo; }

    private:
        using Char = juce::juce_wchar;

        //==============================================================================
        // JUCE's CharPointer_UTF8, on bytes whose end is known.
        juce::uint8 byteAt (const char* p) const
        {
            if (p < start || p > end)
                throw Verdict::outsideTheText;

            if (start == text)
                readUpTo = std::max (readUpTo, p - text + 1);

            return p == end ? 0 : (juce::uint8) *p;
        }

        void spend()
        {
            if (--budget < 0)
                throw Verdict::endless;
        }

        static int followingBytes (juce::uint8 lead) noexcept
        {
            int n = 0;

            for (juce::uint8 bit = 0x40; (lead & bit) != 0 && bit > 0x8; bit >>= 1)
                ++n;

            return n;
        }

        Char valueAt (const char* p) const
        {
            const auto lead = byteAt (p);

            if (lead < 0x80)
                return lead;

            const auto n = followingBytes (lead);
            auto value = (Char) (lead & (0x7f >> n));

            for (int i = 1; i <= n; ++i)
            {
                const auto next = byteAt (p + i);

                if ((next & 0xc0) != 0x80)
                    break;

                value = (value << 6) | (next & 0x3f);
            }

            return value;
        }

        Char next (const char*& p)
        {
            spend();
            const auto value = valueAt (p);
            const auto lead = byteAt (p++);

            if (lead >= 0x80)
                for (auto n = followingBytes (lead); --n >= 0 && (byteAt (p) & 0xc0) == 0x80;)
                    ++p;

            return value;
        }

        const char* stepped (const char* p)
        {
            spend();
            const auto lead = byteAt (p);
            p += 1 + (lead >= 0x80 ? followingBytes (lead) : 0);

            if (p > end)
                throw Verdict::outsideTheText;

            return p;
        }

        const char* backed (const char* p) const
        {
            for (int count = 0; ((byteAt (--p) & 0xc0) == 0x80) && ++count < 4;)
            {
            }

            return p;
        }

        const char* advanced (const char* p, int characters)
        {
            while (--characters >= 0)
                p = stepped (p);

            return p;
        }

        Char at (const char* p, int index) { return valueAt (advanced (p, index)); }

        //==============================================================================
        // JUCE's CharacterFunctions, as the reader calls them.
        int compareUpTo (const char* p, const char* ascii, int count)
        {
            while (--count >= 0)
            {
                const auto c = next (p);
                const auto wanted = (Char) (juce::uint8) *ascii;

                if (c != wanted)
                    return 1;

                if (c == 0)
                    break;

                ++ascii;
            }

            return 0;
        }

        int compareIgnoreCaseUpTo (const char* p, const char* ascii, int count)
        {
            while (--count >= 0)
            {
                const auto c = next (p);

                if (juce::CharacterFunctions::compareIgnoreCase (c, (Char) (juce::uint8) *ascii) != 0)
                    return 1;

                if (c == 0)
                    break;

                ++ascii;
            }

            return 0;
        }

        int indexOf (const char* p, const char* ascii)
        {
            const auto length = (int) std::strlen (ascii);

            for (int index = 0;; ++index)
            {
                if (compareUpTo (p, ascii, length) == 0)
                    return index;

                if (next (p) == 0)
                    return -1;
            }
        }

        int indexOfChar (const char* p, Char wanted)
        {
            for (int index = 0; byteAt (p) != 0; ++index)
                if (next (p) == wanted)
                    return index;

            return -1;
        }

        static bool isWhitespace (Char c) noexcept { return juce::CharacterFunctions::isWhitespace (c); }

        static bool isIdentifierChar (Char c) noexcept
        {
            if (c < 0x80)
                return juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '_' || c == '-' || c == ':' || c == '.';

            // The reader's table holds no identifier characters from 128 to 159.
            return c >= 160 && (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.');
        }

        const char* endOfToken (const char* p)
        {
            while (isIdentifierChar (valueAt (p)))
                p = stepped (p);

            return p;
        }

        //==============================================================================
        // XmlDocument's reading, call for call.
        Char readNextChar()
        {
            const auto c = next (input);

            if (c == 0)
            {
                outOfData = true;
                input = backed (input);
            }

            return c;
        }

        bool skipPast (const char* terminator, int opening)
        {
            input = advanced (input, opening);
            const auto* body = input;
            const auto at = indexOf (input, terminator);

            if (at < 0)
                return false;

            input = advanced (input, at + (int) std::strlen (terminator));

            if (start == text && std::strcmp (terminator, "-->") == 0)
                skippedComments.push_back ({ body, input });

            return true;
        }

        bool startsComment (const char* p) { return at (p, 1) == '!' && at (p, 2) == '-' && at (p, 3) == '-'; }

        void skipNextWhiteSpace()
        {
            for (;;)
            {
                while (isWhitespace (valueAt (input)))
                    input = stepped (input);

                if (byteAt (input) == 0)
                {
                    outOfData = true;
                    break;
                }

                if (valueAt (input) == '<')
                {
                    if (startsComment (input))
                    {
                        if (! skipPast ("-->", 4))
                        {
                            outOfData = true;
                            break;
                        }

                        continue;
                    }

                    if (at (input, 1) == '?')
                    {
                        if (! skipPast ("?>", 2))
                        {
                            outOfData = true;
                            break;
                        }

                        continue;
                    }
                }

                break;
            }
        }

        bool parseHeader()
        {
            skipNextWhiteSpace();

            if (compareUpTo (input, "<?xml", 5) == 0)
            {
                auto headerEnd = input;

                while (compareUpTo (headerEnd, "?>", 2) != 0 && byteAt (headerEnd) != 0)
                    headerEnd = stepped (headerEnd);

                if (byteAt (headerEnd) == 0)
                    return false;

                input = advanced (headerEnd, 2);
                skipNextWhiteSpace();
            }

            return true;
        }

        bool parseDTD()
        {
            if (compareUpTo (input, "<!DOCTYPE", 9) == 0)
            {
                input = advanced (input, 9);
                const auto* dtdStart = input;

                for (int n = 1; n > 0;)
                {
                    const auto c = readNextChar();

                    if (outOfData)
                        return false;

                    if (c == '<')
                        ++n;
                    else if (c == '>')
                        --n;
                }

                // The reader copies the declaration up to the character
                // before the input, which a stray continuation byte can put
                // before the declaration's start. Anything in it but white
                // space may define entities.
                const auto* dtdEnd = backed (input);

                if (dtdEnd < dtdStart)
                    throw Verdict::outsideTheText;

                hasDtd = std::any_of (dtdStart, dtdEnd, [] (char c) { return ! juce::CharacterFunctions::isWhitespace (c); });
            }

            return true;
        }

        void readQuotedString()
        {
            const auto quote = readNextChar();

            while (! outOfData)
            {
                const auto c = readNextChar();

                if (c == quote)
                    break;

                input = backed (input);

                if (c == '&')
                {
                    readEntity();
                }
                else
                {
                    for (;;)
                    {
                        const auto character = valueAt (input);

                        if (character == quote)
                        {
                            input = stepped (input);
                            return;
                        }

                        if (character == '&')
                            break;

                        if (character == 0)
                        {
                            outOfData = true;
                            break;
                        }

                        input = stepped (input);
                    }
                }
            }
        }

        /** Returns the entity's text where it may be more than one character. */
        juce::String readEntity()
        {
            input = stepped (input);

            for (auto [name, length] : { std::pair { "amp;", 4 }, { "quot;", 5 }, { "apos;", 5 }, { "lt;", 3 }, { "gt;", 3 } })
            {
                if (compareIgnoreCaseUpTo (input, name, length) == 0)
                {
                    input = advanced (input, length);
                    return {};
                }
            }

            if (valueAt (input) == '#')
            {
                input = stepped (input);

                if (const auto c = valueAt (input); c == 'x' || c == 'X')
                {
                    input = stepped (input);

                    for (int numChars = 0; at (input, 0) != ';'; input = stepped (input))
                    {
                        if (juce::CharacterFunctions::getHexDigitValue (at (input, 0)) < 0 || ++numChars > 8)
                            break;
                    }

                    input = stepped (input);
                }
                else if (c >= '0' && c <= '9')
                {
                    for (int numChars = 0;; input = stepped (input))
                    {
                        const auto digit = at (input, 0);

                        if (digit == 0)
                            return {};

                        if (digit == ';' || ++numChars > 12)
                            break;
                    }

                    input = stepped (input);
                }

                return {};
            }

            const auto* nameStart = input;
            const auto semicolon = indexOfChar (input, ';');

            if (semicolon < 0)
            {
                outOfData = true;
                return {};
            }

            input = advanced (input, semicolon + 1);

            if (hasDtd)
                throw Verdict::documentEntity;

            // With no DTD an unknown entity reads as its own name.
            return juce::String (juce::CharPointer_UTF8 (nameStart), (size_t) semicolon);
        }

        bool readNextElement()
        {
            skipNextWhiteSpace();

            if (outOfData || valueAt (input) != '<')
                return false;

            input = stepped (input);
            auto tagEnd = endOfToken (input);

            if (tagEnd == input)
            {
                skipNextWhiteSpace();
                tagEnd = endOfToken (input);

                if (tagEnd == input)
                    return false;
            }

            if (depth + 1 > deepest)
                throw Verdict::tooDeep;

            input = tagEnd;

            for (;;)
            {
                skipNextWhiteSpace();
                const auto c = valueAt (input);

                if (c == '/' && at (input, 1) == '>')
                {
                    input = advanced (input, 2);
                    break;
                }

                if (c == '>')
                {
                    input = stepped (input);
                    ++depth;
                    readChildElements();
                    --depth;
                    break;
                }

                if (isIdentifierChar (c))
                {
                    input = endOfToken (input);
                    skipNextWhiteSpace();

                    if (readNextChar() == '=')
                    {
                        skipNextWhiteSpace();

                        if (const auto quote = valueAt (input); quote == '"' || quote == '\'')
                        {
                            readQuotedString();
                            continue;
                        }
                    }
                }

                // A broken tag ends the element where it broke; the reader
                // keeps it and carries on from there.
                break;
            }

            return true;
        }

        void readChildElements()
        {
            for (;;)
            {
                const auto* preWhitespaceInput = input;
                skipNextWhiteSpace();

                if (outOfData)
                    break;

                if (valueAt (input) == '<')
                {
                    const auto c1 = at (input, 1);

                    if (c1 == '/')
                    {
                        if (const auto closeTag = indexOfChar (input, '>'); closeTag >= 0)
                            input = advanced (input, closeTag + 1);

                        break;
                    }

                    if (c1 == '!' && compareUpTo (advanced (input, 2), "[CDATA[", 7) == 0)
                    {
                        input = advanced (input, 9);

                        for (;; input = stepped (input))
                        {
                            const auto c0 = valueAt (input);

                            if (c0 == 0)
                            {
                                outOfData = true;
                                break;
                            }

                            if (c0 == ']' && at (input, 1) == ']' && at (input, 2) == '>')
                            {
                                input = advanced (input, 3);
                                break;
                            }
                        }
                    }
                    else if (! readNextElement())
                    {
                        break;
                    }

                    continue;
                }

                // A block of characters, from before the white space.
                input = preWhitespaceInput;

                for (;;)
                {
                    const auto c = valueAt (input);

                    if (c == '<')
                    {
                        if (startsComment (input))
                        {
                            if (! skipPast ("-->", 4))
                            {
                                outOfData = true;
                                return;
                            }

                            continue;
                        }

                        break;
                    }

                    if (c == 0)
                    {
                        outOfData = true;
                        return;
                    }

                    if (c == '&')
                    {
                        const auto entity = readEntity();

                        if (entity.startsWithChar ('<') && entity[1] != 0)
                            readElementsOf (entity);
                    }
                    else
                    {
                        for (;; input = stepped (input))
                        {
                            const auto nextChar = valueAt (input);

                            if (nextChar == '\r' && at (input, 1) == '\n')
                                continue;

                            if (nextChar == '<' || nextChar == '&')
                                break;

                            if (nextChar == 0)
                            {
                                outOfData = true;
                                return;
                            }
                        }
                    }
                }

                // Nothing read: the next round starts where this one did.
                if (input == preWhitespaceInput)
                    throw Verdict::endless;
            }
        }

        /** The reader parses an entity that reads as markup as elements in
            their own right, from the entity's own text. */
        void readElementsOf (const juce::String& entity)
        {
            const auto saved = std::tuple { start, end, input, outOfData };
            start = input = entity.getCharPointer().getAddress();
            end = start + entity.getNumBytesAsUTF8();
            outOfData = false;

            while (readNextElement())
            {
            }

            std::tie (start, end, input, outOfData) = saved;
        }

        //==============================================================================
        const char* const text;
        const char* start;
        const char* end;
        const char* input;
        mutable std::ptrdiff_t readUpTo = 0;
        const int deepest;
        juce::int64 budget;
        int depth = 0;
        bool outOfData = false, hasDtd = false;
        std::vector<Range> skippedComments;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReaderWalk)
    };

    // A lead byte that promises more continuation bytes than follow it makes
    // the reader step by one rule and count by another, and so lose its
    // place; at the end of the text it steps past it. Inside comments, which
    // the reader only steps over, that is the only harm; elsewhere the bytes
    // end up in names and values, so what the reader looks at there must be
    // well-formed UTF-8.
    bool keepsItsPlace (std::string_view text, const ReaderWalk& walk)
    {
        const auto* end = text.data() + juce::jmin ((std::ptrdiff_t) text.size(), walk.bytesRead());
        auto comment = walk.comments().begin();

        for (const auto* p = text.data(); p < end;)
        {
            const auto lead = (juce::uint8) *p++;

            if (lead < 0x80)
                continue;

            const auto* at = p - 1;

            while (comment != walk.comments().end() && comment->end <= at)
                ++comment;

            const auto inComment = comment != walk.comments().end() && comment->begin <= at;
            int following = 0;

            if (inComment)
            {
                // The reader's own promise; a stray continuation byte is
                // stepped over alike either way.
                following = lead < 0xc0 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
            }
            else
            {
                following = lead >= 0xc2 && lead <= 0xdf ? 1
                          : lead >= 0xe0 && lead <= 0xef ? 2
                          : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                         : -1;

                if (following < 0)
                    return false;
            }

            for (; following > 0; --following, ++p)
                if (p >= text.data() + text.size() || ((juce::uint8) *p & 0xc0) != 0x80)
                    return false;
        }

        return true;
    }

    /** Whether JUCE's reader can be given the text: it will not nest deeper
        than our state may, loop, read outside the text or expand entities of
        its own DTD. */
    bool isSafeToRead (std::string_view text)
    {
        ReaderWalk walk (text, deepestState);
        return walk.walk() == ReaderWalk::Verdict::safe && keepsItsPlace (text, walk);
    }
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

    if (! isSafeToRead (xmlTextOf (data, sizeInBytes)))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    // The root is matched without regard to case; anything else keeps the
    // current state.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);

    if (repeatsAProperty (state))
        return;

    // A "value" that reads as not-a-number ("nan") would slip past the range
    // clamp and leave the parameter NaN; read it as 0 like any other text
    // that is no number. Children that name no parameter stay untouched.
    for (auto child : state)
        if (const auto* value = child.getPropertyPointer (valueProperty))
            if (std::isnan ((double) *value) && parameters.getParameter (child[idProperty].toString()) != nullptr)
                child.setProperty (valueProperty, 0.0, nullptr);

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
