#pragma once

#include "PluginProcessor.h"

#include <array>
#include <string>

namespace vexa::test
{

using Values = std::array<float, 11>;

/** The parameters' current values in their own units, in host order. */
inline Values rawValues (VexaProcessor& p)
{
    Values v {};

    for (size_t i = 0; i < v.size(); ++i)
        v[i] = p.parameters.getRawParameterValue (ids::hostOrder[i])->load();

    return v;
}

inline juce::RangedAudioParameter& parameter (VexaProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    jassert (param != nullptr);
    return *param;
}

/** Sets a parameter as a host would: through its normalised value. */
inline void setValue (VexaProcessor& p, const char* id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

/** Values inside every range and off every default, for telling "unchanged" from "reset". */
inline const Values& offDefaultValues()
{
    static const Values v { 12.5f, 33.0f, -6.5f, 150.0f, 25.0f, 3.0f, -4.0f, 7.5f, 300.0f, 9000.0f, 0.0f };
    return v;
}

inline void setValues (VexaProcessor& p, const Values& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        setValue (p, ids::hostOrder[i], v[i]);
}

inline juce::MemoryBlock stateOf (VexaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** The XML text of a state block. */
inline std::string stateText (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};

    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

/** A well-formed state block around the given XML text. */
inline juce::MemoryBlock blockWithText (const std::string& text)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
    }
    return block;
}

inline void load (VexaProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

} // namespace vexa::test
