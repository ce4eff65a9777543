/*
 * Checks that a VexaProcessor exposes eleven parameters in a fixed host order, with the declared
 * ids, names, units, ranges, defaults and text, and that its settings() snapshot reads them. Each
 * float parameter is compared field by field against the written table, and mode is checked as a
 * three-way choice. The helpers set values through the normalised path a host uses, so any
 * clamping and snapping comes from the parameter ranges themselves. Most tests build a fresh
 * processor, so they start from defaults.
 */
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vexa::test;

namespace
{
    // One row per float parameter. A row's position in expectedFloats must equal the parameter's
    // index in getParameters(), because FloatParametersAsDeclared looks parameters up by that
    // index.
    struct ExpectedFloat
    {
        const char* id;
        const char* name;
        const char* label;
        // skew is the NormalisableRange exponent, so 1.0 gives a linear mapping. minimum, maximum
        // and defaultValue are in the parameter's own units.
        float minimum, maximum, interval, skew, defaultValue;
        // The host text for the default. Its decimals follow the interval: 0.01 gives "70.00" and
        // 0.1 gives "120.0".
        const char* defaultText;
    };

    // Written out in full rather than taken from the sources, so a slip in
    // either shows.
    const ExpectedFloat expectedFloats[] {
        { "amount", "Amount", "%", 0.0f, 100.0f, 0.01f, 1.0f, 70.0f, "70.00" },
        { "bitcrush", "Bitcrush", "%", 0.0f, 100.0f, 0.01f, 1.0f, 0.0f, "0.00" },
        { "output", "Output", "dB", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "0.00" },
        { "up", "Upward compression", "%", 0.0f, 200.0f, 0.01f, 1.0f, 100.0f, "100.00" },
        { "down", "Downward compression", "%", 0.0f, 200.0f, 0.01f, 1.0f, 100.0f, "100.00" },
        { "lowGain", "Low band gain", "dB", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "0.00" },
        { "midGain", "Mid band gain", "dB", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "0.00" },
        { "highGain", "High band gain", "dB", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "0.00" },
        { "lowCrossover", "Low crossover", "Hz", 40.0f, 1000.0f, 0.1f, 0.4f, 120.0f, "120.0" },
        { "highCrossover", "High crossover", "Hz", 1500.0f, 12000.0f, 0.1f, 0.6f, 6200.0f, "6200.0" },
    };
}

TEST (Parameters, HostOrderAndTypes)
{
    VexaProcessor p;
    const auto& params = p.getParameters();
    // ASSERT rather than EXPECT, because the loop below indexes positions 0 to 10.
    ASSERT_EQ (params.size(), 11);

    const char* order[] { "amount", "bitcrush", "output", "up", "down", "lowGain", "midGain",
                          "highGain", "lowCrossover", "highCrossover", "mode" };

    for (int i = 0; i < 11; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr) << i;
        EXPECT_EQ (withId->paramID, juce::String (order[i])) << i;
        // The host index must match the position in the list, not just the order of the ids.
        EXPECT_EQ (withId->getParameterIndex(), i);
        EXPECT_EQ (withId->getVersionHint(), 1) << order[i];
        // The tree-state lookup by id and the host list must return the same object, so both views
        // drive one parameter.
        EXPECT_EQ (p.parameters.getParameter (order[i]), params[i]) << order[i];
        // The first ten are floats. Position 10, mode, is checked as a choice below.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (params[i]) != nullptr, i < 10) << order[i];
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[10]), nullptr);
    // The state tree's type names the root of the saved state.
    EXPECT_EQ (p.parameters.state.getType().toString(), juce::String ("VEXA_STATE"));
}

TEST (Parameters, FloatParametersAsDeclared)
{
    VexaProcessor p;

    for (size_t i = 0; i < std::size (expectedFloats); ++i)
    {
        const auto& e = expectedFloats[i];
        SCOPED_TRACE (e.id);

        // Casting by index relies on expectedFloats being in host order.
        auto* typed = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[(int) i]);
        ASSERT_NE (typed, nullptr);
        // Everything below goes through the base interface, so it checks what a host reads rather
        // than the concrete class.
        juce::RangedAudioParameter* param = typed; // the interface hosts see

        EXPECT_EQ (param->paramID, juce::String (e.id));
        EXPECT_EQ (param->getName (100), juce::String (e.name));
        EXPECT_EQ (param->getLabel(), juce::String (e.label));

        // Exactly the floats nearest to the written numbers.
        const auto& range = param->getNormalisableRange();
        // Exact comparison is meaningful because both sides come from the same float literals.
        EXPECT_EQ (range.start, e.minimum);
        EXPECT_EQ (range.end, e.maximum);
        EXPECT_EQ (range.interval, e.interval);
        EXPECT_EQ (range.skew, e.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The default is checked three ways: the normalised default mapped back, the typed value,
        // and the raw atomic that the processor reads.
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), e.defaultValue);
        EXPECT_EQ (typed->get(), e.defaultValue);
        EXPECT_EQ (p.parameters.getRawParameterValue (e.id)->load(), e.defaultValue);

        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_FALSE (param->isDiscrete());
        EXPECT_FALSE (param->isBoolean());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // Host text: as many decimals as the interval has, the label apart.
        EXPECT_EQ (param->getCurrentValueAsText(), juce::String (e.defaultText));
        // The large length limit means truncation cannot explain a mismatch.
        EXPECT_EQ (param->getText (param->getDefaultValue(), 1024), juce::String (e.defaultText));
    }
}

// A choice of three maps index i to i / 2 in normalised terms, so the default index 1 reads 0.5,
// while the raw value holds the index itself as 1.0.
TEST (Parameters, ModeIsAChoiceOfThree)
{
    VexaProcessor p;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("mode"));
    ASSERT_NE (choice, nullptr);
    juce::RangedAudioParameter* mode = choice; // the interface hosts see

    EXPECT_EQ (mode->getName (100), juce::String ("Mode"));
    EXPECT_EQ (mode->getLabel(), juce::String());
    EXPECT_EQ (choice->choices, juce::StringArray ({ "SMOOTH", "PUNCH", "DESTROY" }));
    EXPECT_EQ (choice->getIndex(), 1);
    EXPECT_EQ (mode->getDefaultValue(), 0.5f);
    EXPECT_EQ (mode->getCurrentValueAsText(), juce::String ("PUNCH"));
    EXPECT_EQ (p.parameters.getRawParameterValue ("mode")->load(), 1.0f);
    EXPECT_TRUE (mode->isAutomatable());
    EXPECT_EQ (mode->getCategory(), juce::AudioProcessorParameter::genericParameter);

    // Index i sits at i / 2 and the names read back.
    const char* names[] { "SMOOTH", "PUNCH", "DESTROY" };
    for (int i = 0; i < 3; ++i)
    {
        // Passing 0, 0.5 and 1.0 gives indices 0, 1 and 2.
        mode->setValueNotifyingHost ((float) i / 2.0f);
        EXPECT_EQ (choice->getIndex(), i);
        EXPECT_EQ (p.parameters.getRawParameterValue ("mode")->load(), (float) i);
        EXPECT_EQ (mode->getText (mode->getValue(), 100), juce::String (names[i]));
        EXPECT_EQ (mode->getValueForText (names[i]), (float) i / 2.0f);
    }

    // Whole indices only.
    mode->setValueNotifyingHost (0.3f);
    // 0.3 times 2 is 0.6, which rounds to index 1. Below, 0.8 times 2 is 1.6, which rounds to
    // index 2.
    EXPECT_EQ (p.parameters.getRawParameterValue ("mode")->load(), 1.0f);
    mode->setValueNotifyingHost (0.8f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("mode")->load(), 2.0f);
}

TEST (Parameters, SkewedCrossoversSpreadTheLowFrequencies)
{
    VexaProcessor p;
    auto& low = parameter (p, "lowCrossover");
    auto& high = parameter (p, "highCrossover");

    // Low: ((120 − 40) / 960)^0.4 = 0.0833^0.4 ≈ 0.370. High: ((6200 − 1500) / 10500)^0.6 =
    // 0.4476^0.6 ≈ 0.617.
    EXPECT_NEAR (low.getDefaultValue(), 0.370f, 0.0005f);
    EXPECT_NEAR (high.getDefaultValue(), 0.617f, 0.0005f);

    // n = ((v - min) / (max - min))^k and back through n^(1/k).
    struct Case
    {
        const char* id;
        float value;
    };
    for (const auto& c : { Case { "lowCrossover", 40.0f }, Case { "lowCrossover", 250.0f },
                           Case { "lowCrossover", 1000.0f }, Case { "highCrossover", 1500.0f },
                           Case { "highCrossover", 3000.0f }, Case { "highCrossover", 12000.0f },
                           Case { "amount", 25.0f }, Case { "output", -6.0f } })
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto& param = parameter (p, c.id);
        const auto& r = param.getNormalisableRange();
        // For amount and output the skew is 1, so the mapping is linear: 25 maps to 0.25, and −6
        // maps to (−6 + 24) / 48 = 0.375.
        const auto expected = std::pow ((c.value - r.start) / (r.end - r.start), r.skew);
        EXPECT_NEAR (param.convertTo0to1 (c.value), expected, 1.0e-6f);
        // The round trip may snap to the 0.1 crossover grid, so the tolerance is half that step
        // plus a small margin.
        EXPECT_NEAR (param.convertFrom0to1 (param.convertTo0to1 (c.value)), c.value, 0.051f);
    }

    // Halfway along the low crossover's travel is well below the middle of its range.
    EXPECT_NEAR (low.convertFrom0to1 (0.5f), 40.0f + 960.0f * std::pow (0.5f, 2.5f), 0.05f);
    // The low range's midpoint is (40 + 1000) / 2 = 520 Hz, while halfway along the travel gives
    // 40 + 960 × 0.5^2.5 ≈ 209.7 Hz.
    EXPECT_LT (low.convertFrom0to1 (0.5f), 520.0f);
    // The high range's midpoint is 6750 Hz. Halfway along the travel gives 1500 + 10500 ×
    // 0.5^(1/0.6) ≈ 4807 Hz.
    EXPECT_LT (high.convertFrom0to1 (0.5f), 6750.0f);
}

TEST (Parameters, ValuesAreClampedAndSnappedToTheGrid)
{
    struct Case
    {
        const char* id;
        float in, out;
    };
    // These rows cover both clamping (150 → 100, 10 → 40) and snapping to the interval (33.333 →
    // 33.33, 4321.06 → 4321.1). The tolerance allows for the snapped values not being exact
    // floats.
    const Case cases[] {
        { "amount", 33.333f, 33.33f },
        { "amount", 150.0f, 100.0f },
        { "amount", -5.0f, 0.0f },
        { "output", -30.0f, -24.0f },
        { "output", 3.456f, 3.46f },
        { "up", 250.0f, 200.0f },
        { "lowCrossover", 120.04f, 120.0f },
        { "lowCrossover", 10.0f, 40.0f },
        { "highCrossover", 20000.0f, 12000.0f },
        { "highCrossover", 4321.06f, 4321.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.in));
        // A fresh processor per case, so no earlier case affects the value read back.
        VexaProcessor p;
        // The value passes through convertTo0to1, so an out-of-range input arrives already clamped
        // to 0..1.
        setValue (p, c.id, c.in);
        EXPECT_NEAR (p.parameters.getRawParameterValue (c.id)->load(), c.out, 1.0e-3f);
    }
}

TEST (Parameters, ValueTextReadsBackTheLeadingNumber)
{
    VexaProcessor p;
    auto& amount = parameter (p, "amount");
    auto& low = parameter (p, "lowCrossover");
    auto& gain = parameter (p, "lowGain");

    // Text is parsed from its leading number, so a trailing unit such as "%" or "Hz", with or
    // without a space, is ignored.
    EXPECT_EQ (amount.convertFrom0to1 (amount.getValueForText ("42.5 %")), 42.5f);
    EXPECT_EQ (low.convertFrom0to1 (low.getValueForText ("250Hz")), 250.0f);
    EXPECT_EQ (gain.convertFrom0to1 (gain.getValueForText ("-12")), -12.0f);

    setValue (p, "lowGain", -12.0f);
    // Two decimals for the 0.01 grid here, and one decimal for the crossover's 0.1 grid below.
    EXPECT_EQ (gain.getCurrentValueAsText(), juce::String ("-12.00"));
    setValue (p, "lowCrossover", 432.1f);
    EXPECT_EQ (low.getCurrentValueAsText(), juce::String ("432.1"));
}

//==============================================================================
TEST (Settings, SnapshotTakesEachParameterIntoItsOwnField)
{
    // settings() copies each raw parameter value into its own named field. Mode arrives as its
    // index, so 1.0 means PUNCH.
    VexaProcessor p;

    const auto defaults = p.settings();
    EXPECT_EQ (defaults.amount, 70.0f);
    EXPECT_EQ (defaults.bitcrush, 0.0f);
    EXPECT_EQ (defaults.output, 0.0f);
    EXPECT_EQ (defaults.up, 100.0f);
    EXPECT_EQ (defaults.down, 100.0f);
    EXPECT_EQ (defaults.lowGain, 0.0f);
    EXPECT_EQ (defaults.midGain, 0.0f);
    EXPECT_EQ (defaults.highGain, 0.0f);
    EXPECT_EQ (defaults.lowCrossover, 120.0f);
    EXPECT_EQ (defaults.highCrossover, 6200.0f);
    EXPECT_EQ (defaults.mode, 1.0f);

    // A distinct value in every parameter shows any crossed wire.
    const Values v { 1.5f, 2.5f, -3.5f, 4.5f, 5.5f, -6.5f, 7.5f, -8.5f, 99.9f, 2345.6f, 2.0f };
    // v, the setters and got[] all follow host order. A field that read the wrong parameter would
    // therefore show up as a mismatch at that index.
    setValues (p, v);
    const auto s = p.settings();
    const float got[] { s.amount, s.bitcrush, s.output, s.up, s.down, s.lowGain, s.midGain,
                        s.highGain, s.lowCrossover, s.highCrossover, s.mode };
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ (got[i], v[i]) << vexa::ids::hostOrder[i];
}

// Goes over all 11 fields times 4 non-finite values, each on a fresh processor, so exactly one
// field is broken per run.
TEST (Settings, NonFiniteRawValuesEnterAsZeroAndOthersPassUnchanged)
{
    const float nonFinite[] { std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };

    for (size_t field = 0; field < 11; ++field)
    {
        for (auto bad : nonFinite)
        {
            VexaProcessor p;
            const auto* id = vexa::ids::hostOrder[field];
            // Storing into the raw atomic bypasses the range, so settings() sees the non-finite
            // value itself.
            p.parameters.getRawParameterValue (id)->store (bad);

            const auto s = p.settings();
            const float got[] { s.amount, s.bitcrush, s.output, s.up, s.down, s.lowGain, s.midGain,
                                s.highGain, s.lowCrossover, s.highCrossover, s.mode };
            // A default-constructed Settings supplies the values that every untouched field must
            // keep.
            const vexa::Settings d;
            const float defaults[] { d.amount, d.bitcrush, d.output, d.up, d.down, d.lowGain, d.midGain,
                                     d.highGain, d.lowCrossover, d.highCrossover, d.mode };

            for (size_t i = 0; i < 11; ++i)
            {
                if (i == field)
                {
                    EXPECT_EQ (got[i], 0.0f) << id << " " << bad;
                    // The zero must be positive, even for −NaN and −infinity.
                    EXPECT_FALSE (std::signbit (got[i])) << id << " " << bad;
                }
                else
                {
                    EXPECT_EQ (got[i], defaults[i]) << vexa::ids::hostOrder[i];
                }
            }
        }
    }

    // Finite values are not clamped or snapped on the way in.
    VexaProcessor p;
    // Raw stores that are finite but out of range or off the grid must reach settings() exactly as
    // stored.
    p.parameters.getRawParameterValue ("amount")->store (250.0f);
    p.parameters.getRawParameterValue ("lowCrossover")->store (3.25f);
    p.parameters.getRawParameterValue ("mode")->store (1.7f);
    p.parameters.getRawParameterValue ("output")->store (std::numeric_limits<float>::max());
    const auto s = p.settings();
    EXPECT_EQ (s.amount, 250.0f);
    EXPECT_EQ (s.lowCrossover, 3.25f);
    EXPECT_EQ (s.mode, 1.7f);
    EXPECT_EQ (s.output, std::numeric_limits<float>::max());
}
