#pragma once

#include "PluginProcessor.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

// What must hold after any bytes at all reach setStateInformation. Shared by
// the state fuzzer and the test that replays its corpus, so that every input
// the fuzzer ever kept is checked by the ordinary test run too.

namespace vexa::statecheck
{

inline juce::MemoryBlock save (VexaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::array<float, 11> rawValues (VexaProcessor& p)
{
    std::array<float, 11> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = p.parameters.getRawParameterValue (ids::hostOrder[i])->load();
    return values;
}

inline bool sameBits (const std::array<float, 11>& a, const std::array<float, 11>& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}

/** Whether the block's header alone rules it out: fewer than 9 bytes, another
    magic number, or a length field that is not above 0 as a signed number. */
inline bool headerRejects (const juce::uint8* data, size_t size)
{
    if (size < 9)
        return true;

    auto le32 = [data] (size_t at)
    {
        return (juce::uint32) data[at] | ((juce::uint32) data[at + 1] << 8) | ((juce::uint32) data[at + 2] << 16)
               | ((juce::uint32) data[at + 3] << 24);
    };

    return le32 (0) != 0x21324356u || (juce::int32) le32 (4) <= 0;
}

/** Whether the block's text cannot hold the root tag in any case. Text with
    bytes beyond ASCII is left undecided: some letters elsewhere in Unicode
    fold to ASCII ones. */
inline bool lacksRootTag (const juce::uint8* data, size_t size)
{
    std::string text;
    for (size_t i = 8; i < size; ++i)
    {
        if (data[i] >= 0x80)
            return false;

        text += (char) std::tolower (data[i]);
    }

    return text.find (juce::String (stateType).toLowerCase().toStdString()) == std::string::npos;
}

/** Every parameter holds a value of its range, on its grid. */
inline juce::String checkRanges (VexaProcessor& p)
{
    for (const auto& definition : floatParameters)
    {
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter (definition.id));
        const auto v = p.parameters.getRawParameterValue (definition.id)->load();

        if (! std::isfinite (v) || v < definition.minimum || v > definition.maximum)
            return juce::String (definition.id) + " holds " + juce::String (v) + ", outside its range";

        if (parameter == nullptr || ! juce::exactlyEqual (parameter->range.snapToLegalValue (v), v))
            return juce::String (definition.id) + " holds " + juce::String (v) + ", off its grid";
    }

    const auto mode = p.parameters.getRawParameterValue (ids::mode)->load();
    if (! juce::exactlyEqual (mode, 0.0f) && ! juce::exactlyEqual (mode, 1.0f) && ! juce::exactlyEqual (mode, 2.0f))
        return "mode holds " + juce::String (mode);

    return {};
}

/** The state every check starts from: a running processor's, away from the
    defaults, so that a change to any value shows. */
inline const juce::MemoryBlock& startingState()
{
    static const auto block = []
    {
        VexaProcessor p;
        for (auto [id, value] : { std::pair { ids::amount, 12.5f }, { ids::output, -3.0f }, { ids::lowCrossover, 333.3f },
                                  { ids::highCrossover, 2000.0f }, { ids::mode, 0.0f }, { ids::up, 150.0f } })
        {
            auto* parameter = p.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        return save (p);
    }();

    return block;
}

/** Loads the bytes into a running processor that holds the starting state,
    checks everything that must hold afterwards and processes a block of
    noise. The processor may be one kept from check to check: it is put back
    into the starting state first. Returns what failed, or an empty string. */
inline juce::String checkStateBlock (VexaProcessor& p, const juce::uint8* data, size_t size)
{
    // A state block comes from a file or the host; its size fits an int.
    const auto length = (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max());

    // The reader gets the bytes in a heap block of exactly their size, so
    // that AddressSanitizer sees any read past them.
    std::unique_ptr<juce::uint8[]> exact (new juce::uint8[(size_t) length]);
    std::copy (data, data + length, exact.get());
    data = exact.get();

    // Prepared, with noise in its filters, so that the block after the load
    // carries signal through every stage.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    juce::Random noise (1);

    auto processNoise = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, noise.nextFloat() * 2.0f - 1.0f);

        p.processBlock (buffer, midi);
    };

    p.setStateInformation (startingState().getData(), (int) startingState().getSize());
    p.prepareToPlay (44100.0, 64);
    processNoise();

    const auto before = save (p);
    const auto valuesBefore = rawValues (p);

    if (before != startingState())
        return "the processor did not take the starting state";

    p.setStateInformation (data, length);

    if (auto failure = checkRanges (p); failure.isNotEmpty())
        return "after the load " + failure;

    const auto after = save (p);
    const auto valuesAfter = rawValues (p);

    // Blocks that cannot be a state must leave everything as it was.
    if (headerRejects (data, (size_t) length) || lacksRootTag (data, (size_t) length))
    {
        if (after != before || ! sameBits (valuesAfter, valuesBefore))
            return "a block that is no state changed the state";
    }

    // Whatever the processor now holds saves as a state that a new processor
    // restores exactly, and that this one takes back without a change.
    VexaProcessor fresh;
    fresh.setStateInformation (after.getData(), (int) after.getSize());

    if (! sameBits (rawValues (fresh), valuesAfter))
        return "the saved state does not restore the same values";

    if (save (fresh) != after)
        return "save, load and save again differ";

    p.setStateInformation (after.getData(), (int) after.getSize());
    if (save (p) != after || ! sameBits (rawValues (p), valuesAfter))
        return "loading its own saved state changed the processor";

    // Whatever was loaded, the next block of noise comes out finite.
    processNoise();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            if (const auto y = buffer.getSample (ch, i); ! std::isfinite (y) || std::fpclassify (y) == FP_SUBNORMAL)
                return "the block after the load put out " + juce::String (y);

    return {};
}

inline juce::String checkStateBlock (const juce::uint8* data, size_t size)
{
    VexaProcessor p;
    return checkStateBlock (p, data, size);
}

} // namespace vexa::statecheck
