#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vexa
{

//==============================================================================
// Engine
//==============================================================================

void Engine::prepare (double newSampleRate, const Settings&)
{
    sampleRate = newSampleRate;
    prepared = true;
}

void Engine::set (const Settings&)
{
}

void Engine::process (juce::AudioBuffer<float>& buffer)
{
    if (! prepared)
        buffer.clear();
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

    // JUCE's XML reader descends one call per level of nesting, so a block
    // nested deeply enough (some ten thousand levels) overflows the stack
    // and takes the app down. Our state is two levels deep; a block nested
    // more than this is not one of ours and is never parsed.
    constexpr int deepestState = 64;

    bool nestsDeeperThan (std::string_view text, int limit)
    {
        const auto* end = text.data() + text.size();
        int depth = 0;

        auto startsWith = [end] (const char* at, std::string_view prefix)
        {
            return (size_t) (end - at) >= prefix.size() && std::equal (prefix.begin(), prefix.end(), at);
        };

        auto skipPast = [end] (const char* from, std::string_view terminator)
        {
            const auto* found = std::search (from, end, terminator.begin(), terminator.end());
            return found == end ? end : found + terminator.size();
        };

        for (const auto* p = text.data(); p < end;)
        {
            if (*p != '<')
                ++p;
            else if (startsWith (p, "<!--"))
                p = skipPast (p + 4, "-->");
            else if (startsWith (p, "<![CDATA["))
                p = skipPast (p + 9, "]]>");
            else if (startsWith (p, "<?"))
                p = skipPast (p + 2, "?>");
            else if (startsWith (p, "<!"))
                p = skipPast (p + 2, ">");
            else if (startsWith (p, "</"))
            {
                depth = std::max (0, depth - 1);
                p = skipPast (p + 2, ">");
            }
            else
            {
                if (++depth > limit)
                    return true;

                // To the end of the tag, past quoted attribute values.
                char quote = 0;

                for (++p; p < end; ++p)
                {
                    if (quote != 0)
                    {
                        if (*p == quote)
                            quote = 0;
                    }
                    else if (*p == '"' || *p == '\'')
                    {
                        quote = *p;
                    }
                    else if (*p == '>')
                    {
                        if (p[-1] == '/')
                            --depth;

                        ++p;
                        break;
                    }
                }
            }
        }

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
    return new juce::GenericAudioProcessorEditor (*this);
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
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VexaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (nestsDeeperThan (xmlTextOf (data, sizeInBytes), deepestState))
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
