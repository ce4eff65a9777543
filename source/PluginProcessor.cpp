#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>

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
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VexaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    // The root is matched without regard to case; anything else keeps the
    // current state.
    if (xml != nullptr && xml->hasTagName (parameters.state.getType()))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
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
