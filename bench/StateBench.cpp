// Time to load a saved state and to save it again: the blocks that cost the
// most to read, the largest blocks within the loader's limits, and growing
// blocks of one kind each, to show how the time scales with the size.
//
// Each iteration loads the block into a fresh processor (the time shown) and
// then saves it, through the processor's public interface alone. Counters:
//   bytes      size of the block loaded
//   saved      size of the block saved after the load
//   taken      1 when that block differs from the one saved before the load
//   amount     the amount parameter after the load: 33 where the block sets
//              it, else the default 70
//   save_ms    time of the save after the load
//   load_ns/B, save_ns/B   the two times per byte of the block loaded

#include "ProcessorHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace
{

using Clock = std::chrono::steady_clock;

//==============================================================================
constexpr const char* amountValue = "33";

std::string amountChild()
{
    return std::string ("<PARAM id=\"amount\" value=\"") + amountValue + "\"/>";
}

/** A child with an id and a value for every parameter, amount at 33 and the
    rest at their defaults, so that the block counts as it will be saved. */
std::string allParameterChildren()
{
    auto children = amountChild();

    for (const auto& p : vexa::floatParameters)
        if (std::string (p.id) != vexa::ids::amount)
            children += std::string ("<PARAM id=\"") + p.id + "\" value=\"" + juce::String (p.defaultValue).toStdString() + "\"/>";

    return children + "<PARAM id=\"" + vexa::ids::mode + "\" value=\"" + std::to_string (vexa::defaultMode) + "\"/>";
}

std::string stateWith (const std::string& rootAttributes, const std::string& children)
{
    return "<VEXA_STATE" + rootAttributes + ">" + children + "</VEXA_STATE>";
}

std::string repeated (const std::string& piece, size_t count)
{
    std::string s;
    s.reserve (piece.size() * count);

    for (size_t i = 0; i < count; ++i)
        s += piece;

    return s;
}

/** Distinct empty attributes named prefix0, prefix1, ... */
std::string emptyAttributes (const std::string& prefix, int count)
{
    std::string s;

    for (int i = 0; i < count; ++i)
        s += " " + prefix + std::to_string (i) + "=\"\"";

    return s;
}

// The root and the eleven parameter children: 12 elements, 22 attributes.
constexpr int parameterElements = 12;
constexpr int parameterAttributes = 22;

/** All parameters, then extra elements with distinct names, the first
    extraAttributes of them with one attribute each, all names distinct. */
std::string manyElements (int extraElements, int extraAttributes)
{
    auto children = allParameterChildren();

    for (int i = 0; i < extraElements; ++i)
    {
        const auto n = std::to_string (i);
        children += "<n" + n + (i < extraAttributes ? " b" + n + "=\"\"" : std::string()) + "/>";
    }

    return stateWith ({}, children);
}

/** All parameters inside a chain of nested elements: levels counts the root. */
std::string chain (int levels)
{
    std::string open, close;

    for (int i = 1; i < levels; ++i)
    {
        open += "<d" + std::to_string (i) + ">";
        close = "</d" + std::to_string (i) + ">" + close;
    }

    return stateWith ({}, allParameterChildren() + open + close);
}

//==============================================================================
enum class Filler
{
    comment,      // one comment
    plainValue,   // one attribute value of plain text
    entityValue   // one attribute value of "&lt;"
};

const char* nameOf (Filler f)
{
    switch (f)
    {
        case Filler::comment:     return "comment";
        case Filler::plainValue:  return "plain_value";
        case Filler::entityValue: return "entity_value";
    }

    return "";
}

/** A state whose text is about the given size, nearly all of it the filler. */
std::string largeState (Filler filler, size_t textBytes)
{
    const auto [before, after] = filler == Filler::comment ? std::pair<std::string, std::string> { "<!--", "-->" }
                                                           : std::pair<std::string, std::string> { "<X v=\"", "\"/>" };
    const auto overhead = stateWith ({}, amountChild() + before + after).size();
    const auto length = textBytes - overhead;
    std::string body;

    if (filler == Filler::entityValue)
    {
        body = repeated ("&lt;", length / 4);
    }
    else
    {
        // Text without '-', '<', '&' or '"', so that it fits a comment and a value.
        const std::string words = "The quick brown fox jumps over the lazy dog 0123456789. ";
        body.reserve (length);

        while (body.size() < length)
            body += words.substr (0, length - body.size());
    }

    return stateWith ({}, amountChild() + before + body + after);
}

//==============================================================================
void stateBenchmark (benchmark::State& state, const std::function<std::string()>& makeText)
{
    // The parameter tree starts a timer, which needs JUCE's messaging. Shut
    // down here rather than after main, where JUCE's own statics are gone.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto block = vexa::test::blockWithText (makeText());
    const auto bytes = (double) block.getSize();
    juce::MemoryBlock before, after;
    double loadSeconds = 0.0, saveSeconds = 0.0;
    float amount = 0.0f;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<VexaProcessor>();
        before.reset();
        p->getStateInformation (before);
        state.ResumeTiming();

        const auto loadStart = Clock::now();
        p->setStateInformation (block.getData(), (int) block.getSize());
        const auto loadEnd = Clock::now();

        state.PauseTiming();
        after.reset();
        const auto saveStart = Clock::now();
        p->getStateInformation (after);
        const auto saveEnd = Clock::now();

        amount = p->parameters.getRawParameterValue (vexa::ids::amount)->load();
        loadSeconds += std::chrono::duration<double> (loadEnd - loadStart).count();
        saveSeconds += std::chrono::duration<double> (saveEnd - saveStart).count();
        p.reset();
        state.ResumeTiming();
    }

    const auto iterations = (double) state.iterations();
    const auto inBytes = [] (double n) { return benchmark::Counter (n, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024); };
    state.counters["bytes"] = inBytes (bytes);
    state.counters["saved"] = inBytes ((double) after.getSize());
    state.counters["taken"] = after != before ? 1.0 : 0.0;
    state.counters["amount"] = amount;
    state.counters["save_ms"] = saveSeconds * 1.0e3 / iterations;
    state.counters["load_ns/B"] = loadSeconds * 1.0e9 / iterations / bytes;
    state.counters["save_ns/B"] = saveSeconds * 1.0e9 / iterations / bytes;
}

void add (const std::string& name, std::function<std::string()> makeText, int iterations)
{
    auto* b = benchmark::RegisterBenchmark (("State/" + name).c_str(),
                                            [makeText] (benchmark::State& state) { stateBenchmark (state, makeText); });
    b->Unit (benchmark::kMillisecond);

    if (iterations > 0)
        b->Iterations (iterations);
}

void registerAll()
{
    // Blocks that have cost the most to load or to save, each read once.
    add ("worst/base64_2147483647", [] { return std::string (R"(<VEXA_STATE base64:a="2147483647."/>)"); }, 1);
    add ("worst/base64_minus_1", [] { return std::string (R"(<VEXA_STATE base64:a="-1."/>)"); }, 1);
    add ("worst/attributes_95000", [] { return stateWith (emptyAttributes ("a", 95000), amountChild()); }, 1);
    add ("worst/entities_1000000", [] { return stateWith ({}, amountChild() + "<X v=\"" + repeated ("&lt;", 1000000) + "\"/>"); }, 1);

    add ("worst/siblings_380000", []
         {
             std::string siblings;

             for (int i = 0; i < 380000; ++i)
                 siblings += "<e" + std::to_string (i) + "/>";

             return stateWith ({}, amountChild() + siblings);
         },
         1);

    // U+3000, an ideographic space, after the name.
    add ("worst/nested_50000_u3000", []
         { return stateWith ({}, amountChild() + repeated ("<a\xe3\x80\x80>", 50000) + repeated ("</a\xe3\x80\x80>", 50000)); },
         1);

    // The limits' largest blocks, each next to one that goes one further.
    constexpr int extraElements = vexa::mostStateElements - parameterElements;
    constexpr int extraAttributes = vexa::mostStateAttributes - parameterAttributes;

    struct Limit
    {
        const char* name;
        std::function<std::string()> makeText;
    };

    const Limit limits[] {
        { "elements_and_attributes_1024", [] { return manyElements (extraElements, extraAttributes); } },
        { "elements_1025", [] { return manyElements (extraElements + 1, extraAttributes); } },
        { "attributes_1025", [] { return manyElements (extraElements, extraAttributes + 1); } },
        { "root_1002_attributes", [] { return stateWith (emptyAttributes ("r", extraAttributes), allParameterChildren()); } },
        { "root_1003_attributes", [] { return stateWith (emptyAttributes ("r", extraAttributes + 1), allParameterChildren()); } },
        { "depth_64", [] { return chain (vexa::deepestState); } },
        { "depth_65", [] { return chain (vexa::deepestState + 1); } },
    };

    for (const auto& limit : limits)
        add (std::string ("limits/") + limit.name, limit.makeText, 0);

    for (auto filler : { Filler::comment, Filler::plainValue, Filler::entityValue })
        for (int megabytes : { 1, 4, 16, 64 })
            add (std::string ("scale/") + nameOf (filler) + "/" + std::to_string (megabytes) + "MiB",
                 [filler, megabytes] { return largeState (filler, (size_t) megabytes << 20); },
                 megabytes <= 4 ? 3 : 1);
}

[[maybe_unused]] const auto registered = (registerAll(), true);

} // namespace
