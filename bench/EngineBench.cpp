// Speed of vexa::Engine::process next to the straightforward per-sample engine
// of the tests, measured side by side in one run.
//
// Every benchmark processes one block per iteration the way the processor
// does (set, then process, with denormals off) and reports two counters:
// per_frame (CPU time per sample frame, all channels; shown as ns) and
// rt_factor (seconds of audio per second of CPU time). At the end a table sets the engine against
// the reference, from the medians when the run has repetitions.

#include "PluginProcessor.h"
#include "ReferenceEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using vexa::Engine;
using vexa::Settings;

//==============================================================================
enum class Controls
{
    steady,    // the defaults, set unchanged every block
    ramping,   // all nine ramped controls get new targets every block
    crossfade  // both crossovers move every block: a crossfade all the time
};

const char* nameOf (Controls c)
{
    switch (c)
    {
        case Controls::steady:    return "steady";
        case Controls::ramping:   return "ramping";
        case Controls::crossfade: return "crossfade";
    }

    return "";
}

enum class Kind
{
    engine,         // vexa::Engine as built, on the fastest split path
    enginePortable, // vexa::Engine pinned to the portable split path
    reference       // the per-sample engine of the tests
};

const char* nameOf (Kind k)
{
    switch (k)
    {
        case Kind::engine:         return "engine";
        case Kind::enginePortable: return "engine_portable";
        case Kind::reference:      return "reference";
    }

    return "";
}

/** Settings for block number b. */
Settings settingsFor (Controls controls, int64_t b)
{
    Settings s;

    if (controls == Controls::ramping)
    {
        // A different value every block for each control, so each ramp
        // restarts before it arrives and never rests.
        const auto t = (float) (b % 2);
        const auto u = (float) (b % 3);
        s.amount = 40.0f + 20.0f * t + u;
        s.bitcrush = 5.0f + 10.0f * t + u;
        s.output = -3.0f + 2.0f * t + 0.5f * u;
        s.up = 80.0f + 30.0f * t + u;
        s.down = 90.0f + 40.0f * t + u;
        s.lowGain = 3.0f * t - u;
        s.midGain = -2.0f * t + u;
        s.highGain = 4.0f * t - u;
        s.mode = (float) (b % 3);
    }
    else if (controls == Controls::crossfade)
    {
        s.lowCrossover = 120.0f + (float) (b % 2) * 15.0f;
        s.highCrossover = 6200.0f - (float) (b % 2) * 300.0f;
    }

    return s;
}

/** One second of a busy mix, looped through the blocks. */
juce::AudioBuffer<float> source (int channels, double rate)
{
    const auto length = (int) rate;
    juce::AudioBuffer<float> buffer (channels, length);
    juce::Random random (7);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < length; ++n)
        {
            const auto t = (double) n / rate;
            const auto x = 0.6 * std::exp (-std::fmod (t, 0.5) * 10.0) * std::sin (twoPi * 60.0 * t)
                           + 0.2 * std::sin (twoPi * (220.0 + 3.0 * ch) * t)
                           + 0.1 * (2.0 * random.nextDouble() - 1.0);
            buffer.setSample (ch, n, (float) x);
        }

    return buffer;
}

template <typename E>
void runEngine (benchmark::State& state, E& engine, int channels, double rate, int blockSize, Controls controls)
{
    const auto input = source (channels, rate);
    juce::AudioBuffer<float> block (channels, blockSize);

    juce::ScopedNoDenormals noDenormals;
    engine.prepare (rate, settingsFor (controls, 0));

    int64_t b = 0;
    int position = 0;

    for (auto _ : state)
    {
        // Copying the block in costs about a nanosecond per frame; it keeps
        // the signal the same from run to run.
        if (position + blockSize > input.getNumSamples())
            position = 0;

        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, position, blockSize);

        position += blockSize;

        engine.set (settingsFor (controls, ++b));
        engine.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

void engineBenchmark (benchmark::State& state, Kind kind, int channels, double rate, int blockSize, Controls controls)
{
    if (kind == Kind::reference)
    {
        auto engine = std::make_unique<vexa::reference::Engine>();
        runEngine (state, *engine, channels, rate, blockSize, controls);
    }
    else
    {
        auto engine = std::make_unique<Engine>();
        engine->splitPath = kind == Kind::engine ? Engine::fastestSplitPath() : Engine::SplitPath::portable;
        runEngine (state, *engine, channels, rate, blockSize, controls);
    }
}

//==============================================================================
// The band split alone, one channel, blocks of 512 at 48 kHz: the reference
// splits each sample from the ring; the engine's way copies the ring into a
// line and splits runs of samples.

enum class SplitKind
{
    runs,         // Engine::splitRun on the fastest path
    runsPortable, // Engine::splitRun on the portable path
    reference     // the per-sample split from the ring
};

const char* nameOf (SplitKind k)
{
    switch (k)
    {
        case SplitKind::runs:         return "engine";
        case SplitKind::runsPortable: return "engine_portable";
        case SplitKind::reference:    return "reference";
    }

    return "";
}

void splitBenchmark (benchmark::State& state, SplitKind kind)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr auto reach = 2 * Engine::latency;

    const auto input = source (1, rate);
    const auto low = vexa::lowpassKernel (120.0f, rate);
    const auto high = vexa::lowpassKernel (6200.0f, rate);

    std::array<float, Engine::ringSize> ring {};
    std::array<float, reach + Engine::runLength> line {};
    std::array<float, blockSize> lowOut {}, midOut {}, highOut {};
    int writeIndex = 0;
    int position = 0;
    const auto path = kind == SplitKind::runs ? Engine::fastestSplitPath() : Engine::SplitPath::portable;

    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        if (position + blockSize > input.getNumSamples())
            position = 0;

        const auto* x = input.getReadPointer (0, position);
        position += blockSize;

        if (kind == SplitKind::reference)
        {
            for (int n = 0; n < blockSize; ++n)
            {
                ring[(size_t) writeIndex] = x[n];
                const auto bands = vexa::reference::split (ring.data(), writeIndex, low, high);
                lowOut[(size_t) n] = bands.low;
                midOut[(size_t) n] = bands.mid;
                highOut[(size_t) n] = bands.high;
                writeIndex = (writeIndex + 1) & Engine::ringMask;
            }
        }
        else
        {
            for (int start = 0; start < blockSize; start += Engine::runLength)
            {
                const auto length = juce::jmin (Engine::runLength, blockSize - start);
                const auto oldest = (writeIndex - reach) & Engine::ringMask;
                const auto first = juce::jmin (reach, Engine::ringSize - oldest);
                std::copy_n (ring.data() + oldest, first, line.data());
                std::copy_n (ring.data(), reach - first, line.data() + first);

                for (int r = 0; r < length; ++r)
                {
                    line[(size_t) (reach + r)] = x[start + r];
                    ring[(size_t) ((writeIndex + r) & Engine::ringMask)] = x[start + r];
                }

                auto* l = lowOut.data() + start;
                auto* m = midOut.data() + start;
                auto* h = highOut.data() + start;
                Engine::splitRun (line.data(), length, low, high, l, h, path);

                for (int r = 0; r < length; ++r)
                {
                    const auto d = line[(size_t) (Engine::latency + r)];
                    const auto highPart = h[r];
                    m[r] = highPart - l[r];
                    h[r] = d - highPart;
                }

                writeIndex = (writeIndex + length) & Engine::ringMask;
            }
        }

        benchmark::DoNotOptimize (lowOut.data());
        benchmark::DoNotOptimize (midOut.data());
        benchmark::DoNotOptimize (highOut.data());
        benchmark::ClobberMemory();
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

//==============================================================================
/** The usual console output, then a table of the engine against the
    reference, from the medians when there are repetitions. */
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    SummaryReporter()
        : ConsoleReporter (isatty (fileno (stdout)) != 0 ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            // The table is the engine's; other benchmarks have no frames.
            if (run.error_occurred || run.counters.count ("per_frame") == 0)
                continue;

            const auto isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const auto isSingle = run.run_type == Run::RT_Iteration && run.repetitions <= 1;

            if (! (isMedian || isSingle))
                continue;

            // Names are group/kind; the group is everything before the kind.
            const auto name = run.run_name.function_name;
            const auto slash = name.rfind ('/');
            auto& figures = table[name.substr (0, slash)][name.substr (slash + 1)];
            figures.nsPerFrame = run.counters.at ("per_frame").value * 1.0e9;
            figures.rtFactor = run.counters.at ("rt_factor").value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        std::printf ("\nSpeed-up against the per-sample reference (%s)\n", "medians where repeated");
        std::printf ("%-36s %12s %12s %12s %9s %9s | %11s %11s\n", "", "engine", "portable", "reference", "speed-up",
                     "portable", "engine", "reference");
        std::printf ("%-36s %12s %12s %12s %9s %9s | %11s %11s\n", "benchmark", "ns/frame", "ns/frame", "ns/frame", "",
                     "speed-up", "x realtime", "x realtime");

        for (const auto& [group, kinds] : table)
        {
            auto get = [&kinds] (const char* kind) -> const Figures*
            {
                const auto found = kinds.find (kind);
                return found != kinds.end() ? &found->second : nullptr;
            };

            const auto* fast = get ("engine");
            const auto* portable = get ("engine_portable");
            const auto* reference = get ("reference");

            auto ns = [] (const Figures* f) { return f != nullptr ? f->nsPerFrame : std::nan (""); };
            auto rt = [] (const Figures* f) { return f != nullptr ? f->rtFactor : std::nan (""); };

            std::printf ("%-36s %12.1f %12.1f %12.1f %8.2fx %8.2fx | %11.0f %11.0f\n", group.c_str(), ns (fast),
                         ns (portable), ns (reference), ns (reference) / ns (fast), ns (reference) / ns (portable),
                         rt (fast), rt (reference));
        }
    }

private:
    struct Figures
    {
        double nsPerFrame = 0.0, rtFactor = 0.0;
    };

    std::map<std::string, std::map<std::string, Figures>> table;
};

void registerAll()
{
    for (auto kind : { SplitKind::runs, SplitKind::runsPortable, SplitKind::reference })
        benchmark::RegisterBenchmark ((std::string ("Split/mono/48000/512/") + nameOf (kind)).c_str(),
                                      [kind] (benchmark::State& state) { splitBenchmark (state, kind); })
;

    for (auto controls : { Controls::steady, Controls::ramping, Controls::crossfade })
        for (auto channels : { 2, 1 })
            for (auto rate : { 48000.0, 44100.0 })
                for (auto blockSize : { 64, 512, 4096 })
                    for (auto kind : { Kind::engine, Kind::enginePortable, Kind::reference })
                    {
                        const auto name = std::string ("Engine/") + (channels == 2 ? "stereo" : "mono") + "/"
                                          + std::to_string ((int) rate) + "/" + std::to_string (blockSize) + "/"
                                          + nameOf (controls) + "/" + nameOf (kind);

                        benchmark::RegisterBenchmark (name.c_str(),
                                                      [=] (benchmark::State& state)
                                                      { engineBenchmark (state, kind, channels, rate, blockSize, controls); });
                    }
}

} // namespace

int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
