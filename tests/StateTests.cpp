/*
 * Tests how the processor writes and reads its saved-state blocks: the exact bytes of a default
 * save, round trips, refused blocks, values held to their ranges, defaults for missing parameters,
 * kept foreign children, and random damage. Most tests start from a Changed processor, load a
 * block built from hand-written XML, and then compare both the raw parameter values and the next
 * save with what came before. A refused load must leave both untouched, so each case can tell a
 * refusal from a load that only reset values to their defaults. The last test feeds thousands of
 * random and mutated blocks into one processor and checks that every value stays within its range
 * and survives a further round trip.
 */
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vexa::test;

namespace
{
    // The exact text a new processor saves: children sorted by id, and each value written with at
    // least one decimal. The test below pins its length at 437 bytes.
    const std::string defaultText =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VEXA_STATE>"
        "<PARAM id=\"amount\" value=\"70.0\"/>"
        "<PARAM id=\"bitcrush\" value=\"0.0\"/>"
        "<PARAM id=\"down\" value=\"100.0\"/>"
        "<PARAM id=\"highCrossover\" value=\"6200.0\"/>"
        "<PARAM id=\"highGain\" value=\"0.0\"/>"
        "<PARAM id=\"lowCrossover\" value=\"120.0\"/>"
        "<PARAM id=\"lowGain\" value=\"0.0\"/>"
        "<PARAM id=\"midGain\" value=\"0.0\"/>"
        "<PARAM id=\"mode\" value=\"1.0\"/>"
        "<PARAM id=\"output\" value=\"0.0\"/>"
        "<PARAM id=\"up\" value=\"100.0\"/>"
        "</VEXA_STATE>";

    // Prefix for hand-built blocks. Some tests leave it out and their blocks still load, so the
    // reader does not require it.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    std::string param (const char* id, const char* value)
    {
        // Writes one child exactly as a save writes it, so find() on saved text can match a whole
        // child, with its id and value together.
        return std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
    }

    /** A processor whose every parameter is away from its default. */
    struct Changed
    {
        // Every parameter is moved off its default first, so a load that resets values, and a
        // refused load that keeps them, give different results.
        Changed() { setValues (p, offDefaultValues()); }

        VexaProcessor p;
    };

    // The raw values of a freshly made processor, in host order, used as the expected outcome of
    // any reset.
    Values defaults()
    {
        VexaProcessor fresh;
        return rawValues (fresh);
    }

    // Checks that, after a load, every raw value is finite and within its range, and that the
    // host's normalised value converts back to exactly that raw value.
    void expectInRange (VexaProcessor& p, const std::string& context)
    {
        for (size_t i = 0; i < 11; ++i)
        {
            auto& param = parameter (p, vexa::ids::hostOrder[i]);
            const auto& r = param.getNormalisableRange();
            const auto v = p.parameters.getRawParameterValue (vexa::ids::hostOrder[i])->load();
            ASSERT_TRUE (std::isfinite (v)) << context << " " << vexa::ids::hostOrder[i];
            ASSERT_GE (v, r.start) << context << " " << vexa::ids::hostOrder[i];
            ASSERT_LE (v, r.end) << context << " " << vexa::ids::hostOrder[i];
            // Exact equality: the atomic raw value and the host-facing parameter must not have
            // drifted apart during a load.
            ASSERT_EQ (param.convertFrom0to1 (param.getValue()), v) << context << " " << vexa::ids::hostOrder[i];
        }

        const auto mode = p.parameters.getRawParameterValue ("mode")->load();
        // Mode counts as an index, so any loaded text must end up as a whole number.
        ASSERT_EQ (mode, std::round (mode)) << context;
    }
}

TEST (State, NewProcessorWritesTheDefaultBlockByteForByte)
{
    VexaProcessor p;
    const auto block = stateOf (p);

    ASSERT_EQ (defaultText.size(), 437u);
    // 446 = 8 header bytes + the 437 text bytes + one closing zero byte.
    ASSERT_EQ (block.getSize(), 446u);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // The magic word followed by the length word, both in little-endian order, as withLength below
    // also writes them.
    const unsigned char header[] { 0x56, 0x43, 0x32, 0x21, 0xb5, 0x01, 0x00, 0x00 };
    EXPECT_EQ (std::memcmp (bytes, header, 8), 0);
    EXPECT_EQ (stateText (block), defaultText);
    // The final byte, at index 445, is the zero that ends the text.
    EXPECT_EQ (bytes[445], 0);

    // The destination is overwritten from its start and ends at the block's size.
    juce::MemoryBlock reused (2000, true);
    // 2000 bytes of 0xee must shrink to the 446 bytes of a plain save, with none of the old bytes
    // left behind.
    reused.fillWith (0xee);
    p.getStateInformation (reused);
    EXPECT_EQ (reused, block);
}

TEST (State, DefaultBlockRestoresEveryDefault)
{
    Changed c;
    // Guards the test itself: if Changed matched the defaults, the reset below would prove
    // nothing.
    ASSERT_NE (rawValues (c.p), defaults());

    VexaProcessor fresh;
    load (c.p, stateOf (fresh));
    EXPECT_EQ (rawValues (c.p), defaults());
    // The save after the reset is the same, byte for byte, so nothing left over from the changed
    // values stays in the tree.
    EXPECT_EQ (stateOf (c.p), stateOf (fresh));
}

TEST (State, RoundTripKeepsEveryValue)
{
    Changed c;
    const auto saved = stateOf (c.p);

    VexaProcessor q;
    load (q, saved);
    EXPECT_EQ (rawValues (q), rawValues (c.p));
    // Saving what was loaded gives the same bytes, not just the same values.
    EXPECT_EQ (stateOf (q), saved);
}

TEST (State, ValueTextsOfOddValues)
{
    VexaProcessor p;
    // Saves and returns the text on every call, so each check sees the state as it is at that
    // moment.
    auto textOf = [&] { return stateText (stateOf (p)); };

    setValue (p, "amount", 70.5f);
    // 70.5 sits on the amount grid and is written with its one decimal; whole numbers such as -12
    // and 2 gain a ".0".
    EXPECT_NE (textOf().find (param ("amount", "70.5")), std::string::npos) << textOf();

    setValue (p, "output", -12.0f);
    setValue (p, "mode", 2.0f);
    EXPECT_NE (textOf().find (param ("output", "-12.0")), std::string::npos) << textOf();
    EXPECT_NE (textOf().find (param ("mode", "2.0")), std::string::npos) << textOf();

    // The float nearest to 33.33, written into the tree.
    p.parameters.state.getChildWithProperty ("id", "amount").setProperty ("value", 33.33f, nullptr);
    // The tree holds the float, and the save writes its full double expansion, not the 33.33 that
    // was asked for.
    EXPECT_NE (textOf().find (param ("amount", "33.33000183105469")), std::string::npos) << textOf();

    // Set through the parameter, 33.33 lands on the interval grid as
    // 0.01f * 3333, which is the float just below it.
    setValue (p, "amount", 10.0f);
    // A save in between, as the tree's timer would do, so the step to 33.33 starts from a value
    // the save has already written.
    textOf();
    setValue (p, "amount", 33.33f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amount")->load(), 0.01f * 3333.0f);
    EXPECT_NE (textOf().find (param ("amount", "33.32999801635742")), std::string::npos) << textOf();
}

//==============================================================================
TEST (State, RejectedBlocksLeaveEveryParameterUnchanged)
{
    VexaProcessor fresh;
    const auto good = stateOf (fresh);

    auto withLength = [&] (juce::uint32 n)
    {
        auto b = good;
        // Overwrites the second 32-bit word, the length field, kept in little-endian order
        // whatever the machine.
        static_cast<juce::uint32*> (b.getData())[1] = juce::ByteOrder::swapIfBigEndian (n);
        return b;
    };

    auto withMagicByte = [&] (unsigned char byte)
    {
        auto b = good;
        // Index 3 is the last byte of the magic word, so only the magic changes and the length and
        // text stay valid.
        static_cast<unsigned char*> (b.getData())[3] = byte;
        return b;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        int size; // -2: the block's own size
        bool nullData = false;
    };

    std::vector<Case> cases;
    // A null pointer together with the real size, so only the pointer can cause the refusal.
    cases.push_back ({ "null pointer", good, -2, true });
    cases.push_back ({ "size 0", good, 0 });
    cases.push_back ({ "negative size", good, -1 });
    cases.push_back ({ "one byte", good, 1 });
    // Exactly the header, with no text after it.
    cases.push_back ({ "header only, 8 bytes", good, 8 });
    cases.push_back ({ "other magic", withMagicByte (0x22), -2 });
    cases.push_back ({ "magic in the other byte order", blockWithText (defaultText), -2 });
    cases.push_back ({ "length 0", withLength (0), -2 });
    // 0xffffffff reads as -1 when taken as a signed int, and 0x80000000 reads as the lowest int.
    cases.push_back ({ "length -1", withLength (0xffffffffu), -2 });
    cases.push_back ({ "length of the lowest int", withLength (0x80000000u), -2 });
    // 200 of the 437 text bytes cut the XML off partway, leaving unclosed elements.
    cases.push_back ({ "truncated XML", withLength (200), -2 });
    cases.push_back ({ "plain text", blockWithText ("hello, world"), -2 });
    cases.push_back ({ "declaration only", blockWithText (declaration), -2 });
    cases.push_back ({ "zero byte as text", blockWithText (std::string (1, '\0')), -2 });
    cases.push_back ({ "unclosed root", blockWithText (declaration + "<VEXA_STATE>" + param ("amount", "1.0")), -2 });
    cases.push_back ({ "other root", blockWithText (declaration + "<OTHER>" + param ("amount", "1.0") + "</OTHER>"), -2 });
    // No declaration in these two: the block is refused because of the root name alone, which
    // differs from VEXA_STATE by one letter or several.
    cases.push_back ({ "longer root", blockWithText ("<VEXA_STATES>" + param ("amount", "1.0") + "</VEXA_STATES>"), -2 });
    cases.push_back ({ "shorter root", blockWithText ("<VEXA>" + param ("amount", "1.0") + "</VEXA>"), -2 });

    // The magic written big-endian is another number.
    {
        // Index 6 is the "other byte order" case above, so adding cases before it would make this
        // reverse the wrong block.
        auto& b = cases[6].block;
        auto* bytes = static_cast<unsigned char*> (b.getData());
        std::swap (bytes[0], bytes[3]);
        // Reversing the four bytes turns the little-endian magic into its big-endian form.
        std::swap (bytes[1], bytes[2]);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Changed changed;
        const auto before = rawValues (changed.p);
        const auto stateBefore = stateOf (changed.p);

        // A size of -2 stands for the block's own size, so the size cases can pass 0, -1, 1 or 8
        // with the same good bytes.
        changed.p.setStateInformation (c.nullData ? nullptr : c.block.getData(),
                                       c.size == -2 ? (int) c.block.getSize() : c.size);

        EXPECT_EQ (rawValues (changed.p), before);
        // The save must match too, so a refused block cannot have changed the tree while leaving
        // the raw values alone.
        EXPECT_EQ (stateOf (changed.p), stateBefore);
    }
}

//==============================================================================
TEST (State, LowerCaseRootIsAcceptedAndKept)
{
    for (const auto* root : { "vexa_state", "Vexa_State" })
    {
        SCOPED_TRACE (root);
        Changed c;
        // The root name is compared without regard to case.
        load (c.p, blockWithText (declaration + "<" + root + ">" + param ("amount", "55.0") + "</" + root + ">"));

        auto expected = defaults();
        // Index 0 of the host order is amount; all the other values reset to their defaults.
        expected[0] = 55.0f;
        EXPECT_EQ (rawValues (c.p), expected);

        const auto text = stateText (stateOf (c.p));
        // rfind at position 0 checks that the text starts with this prefix: the save keeps the
        // root spelled as it was loaded.
        EXPECT_EQ (text.rfind (declaration + "<" + root + ">" + param ("amount", "55.0"), 0), 0u) << text;
        EXPECT_NE (text.find (std::string ("</") + root + ">"), std::string::npos) << text;

        // A second round keeps it.
        VexaProcessor q;
        load (q, stateOf (c.p));
        EXPECT_EQ (rawValues (q), expected);
    }
}

TEST (State, MissingParametersTakeTheirDefaultsAndAreAppended)
{
    Changed c;
    // Mode's default is 1, so moving it to 0 makes the reset of the left-out child visible.
    setValue (c.p, "mode", 0.0f);

    // Everything but "mode", in an order of its own.
    const auto body = param ("up", "150.0") + param ("amount", "20.0") + param ("bitcrush", "10.0")
                      + param ("down", "30.0") + param ("highCrossover", "8000.0") + param ("highGain", "1.0")
                      + param ("lowCrossover", "200.0") + param ("lowGain", "2.0") + param ("midGain", "3.0")
                      + param ("output", "-3.0");
    load (c.p, blockWithText (declaration + "<VEXA_STATE>" + body + "</VEXA_STATE>"));

    // Listed in host order: amount, bitcrush, output, up, down, lowGain, midGain, highGain,
    // lowCrossover, highCrossover, mode.
    const Values expected { 20.0f, 10.0f, -3.0f, 150.0f, 30.0f, 2.0f, 3.0f, 1.0f, 200.0f, 8000.0f, 1.0f };
    EXPECT_EQ (rawValues (c.p), expected);
    // The loaded children keep their order, and the missing mode child is added at the end with
    // its default.
    EXPECT_EQ (stateText (stateOf (c.p)), declaration + "<VEXA_STATE>" + body + param ("mode", "1.0") + "</VEXA_STATE>");

    // An empty root resets all eleven, and what it saves reads back the same.
    load (c.p, blockWithText ("<VEXA_STATE/>"));
    // A self-closed root with no children is a valid load, and it sets every parameter to its
    // default.
    EXPECT_EQ (rawValues (c.p), defaults());

    Changed other;
    // Another changed processor must also come out at the defaults from that save, so the save
    // names every parameter.
    load (other.p, stateOf (c.p));
    EXPECT_EQ (rawValues (other.p), defaults());
}

TEST (State, LoadedValuesAreHeldToTheirRanges)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
        const char* savedAs; // the value text of the next save, where the load rewrote it
    };
    // From these cases, amount holds to 0..100, lowCrossover starts at 40, highCrossover spans
    // 1500..12000 and mode 0..2, and text that cannot be read as a number counts as 0 before it is
    // held.
    const Case cases[] {
        { "amount", "150", 100.0f, "100.0" },
        { "amount", "-3", 0.0f, "0.0" },
        { "lowCrossover", "letters", 40.0f, "40.0" },
        { "lowCrossover", "", 40.0f, "40.0" },
        { "mode", "1.6", 2.0f, "2.0" },
        { "mode", "0.4", 0.0f, "0.0" },
        { "mode", "7", 2.0f, "2.0" },
        { "output", "-7.25", -7.25f, nullptr },
        { "up", "42abc", 42.0f, nullptr },
        { "highCrossover", "1e400", 12000.0f, "12000.0" },
        { "highCrossover", "-inf", 1500.0f, "1500.0" },
        { "amount", "inf", 100.0f, "100.0" },
        // Not a number at all: read as 0 like letters, then held to the range.
        { "amount", "nan", 0.0f, "0.0" },
        { "lowCrossover", "NaN", 40.0f, "40.0" },
        { "highGain", "-nan", 0.0f, "0.0" },
        // Exponents too long for an int: beyond any double, so held to the
        // range's ends; leading zeros do not count.
        { "highCrossover", "1e3080000000000", 12000.0f, "12000.0" },
        { "highCrossover", "-1E+2147483648", 1500.0f, "1500.0" },
        { "amount", "5e-99999999999999999999", 0.0f, "5e-999999999" },
        { "amount", "0e30800000000", 100.0f, "100.0" },
        { "lowGain", "1e00000000000000001", 10.0f, nullptr },
        { "up", "12 e3080000000000", 12.0f, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = \"" + c.text + "\"");
        Changed changed;
        load (changed.p, blockWithText ("<VEXA_STATE>" + param (c.id, c.text) + "</VEXA_STATE>"));
        // Raw values are compared exactly: "1.6" for mode rounds to 2, and "42abc" stops reading
        // at the letters, giving 42.
        EXPECT_EQ (changed.p.parameters.getRawParameterValue (c.id)->load(), c.expected);
        expectInRange (changed.p, c.text);

        // Where savedAs is null the text is not checked, and only the reload below is.
        if (c.savedAs != nullptr)
        {
            const auto text = stateText (stateOf (changed.p));
            EXPECT_NE (text.find (param (c.id, c.savedAs)), std::string::npos) << text;
        }

        VexaProcessor again;
        load (again, stateOf (changed.p));
        // Whatever the load settled on, a save and a load into a new processor give it back
        // unchanged.
        EXPECT_EQ (rawValues (again), rawValues (changed.p));
    }
}

TEST (State, BoundChildWithoutValueTakesTheDefaultAndTheLastDuplicateWins)
{
    Changed c;
    load (c.p, blockWithText ("<VEXA_STATE><PARAM id=\"amount\"/>" + param ("up", "10.0") + param ("up", "20.0")
                              + "</VEXA_STATE>"));

    // A child with no value attribute takes the default, 70, instead of keeping the changed value.
    EXPECT_EQ (c.p.parameters.getRawParameterValue ("amount")->load(), 70.0f);
    // Of the two "up" children, the later one, 20, is the one applied.
    EXPECT_EQ (c.p.parameters.getRawParameterValue ("up")->load(), 20.0f);
    // Children that are absent reset as well, so bitcrush returns to its default of 0.
    EXPECT_EQ (c.p.parameters.getRawParameterValue ("bitcrush")->load(), 0.0f);
}

TEST (State, UnknownChildrenAreWrittenBackUnchanged)
{
    Changed c;
    // The id matches no parameter and the child carries an attribute of its own; both must come
    // back in the save as they were.
    const auto stranger = std::string ("<PARAM id=\"wobble\" value=\"3.5\" colour=\"teal\"/>");
    auto text = defaultText;
    const auto at = text.find (param ("highGain", "0.0"));
    text.insert (at, stranger);
    // Changing one known value shows that the load was taken up and not refused.
    text.replace (text.find (param ("amount", "70.0")), param ("amount", "70.0").size(), param ("amount", "12.0"));

    load (c.p, blockWithText (text));

    auto expected = defaults();
    expected[0] = 12.0f;
    EXPECT_EQ (rawValues (c.p), expected);
    // The whole text, foreign child included in its place before highGain, comes back byte for
    // byte.
    EXPECT_EQ (stateText (stateOf (c.p)), text);
}

TEST (State, ReaderUsesTheBytesThatAreThere)
{
    VexaProcessor fresh;

    // A length field far beyond the data.
    {
        Changed c;
        auto block = blockWithText (defaultText);
        // A length of 100000 against 437 text bytes; the load still succeeds, so reading stops
        // where the bytes end.
        static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian (100000u);
        load (c.p, block);
        EXPECT_EQ (rawValues (c.p), defaults());
    }

    // No closing zero byte.
    {
        Changed c;
        auto block = stateOf (fresh);
        // One byte short removes the closing zero, and the text is still read in full.
        c.p.setStateInformation (block.getData(), (int) block.getSize() - 1);
        EXPECT_EQ (rawValues (c.p), defaults());
    }

    // Bytes after the text are not read.
    {
        Changed c;
        auto block = stateOf (fresh);
        // Bytes after the zero are ignored, so the unclosed "<junk" does not spoil the load.
        block.append ("<junk", 5);
        load (c.p, block);
        EXPECT_EQ (rawValues (c.p), defaults());
    }
}

TEST (State, RepeatedAttributesAreNotWellFormedAndAreIgnored)
{
    // The parameter would take the first value and the next save write the last.
    const std::string texts[] {
        "<VEXA_STATE><PARAM id=\"amount\" value=\"1.0\" value=\"12.5\"/></VEXA_STATE>",
        "<VEXA_STATE><PARAM id=\"amount\" id=\"up\" value=\"5.0\"/></VEXA_STATE>",
        "<VEXA_STATE><PARAM id=\"amount\" value=\"1.0\" base64:value=\""
            + juce::MemoryBlock ("12.5", 4).toBase64Encoding().toStdString() + "\"/></VEXA_STATE>",
        "<VEXA_STATE a=\"1\" a=\"2\">" + param ("amount", "1.0") + "</VEXA_STATE>",
        "<VEXA_STATE>" + param ("amount", "1.0") + "<X><Y k=\"1\" k=\"1\"/></X></VEXA_STATE>",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        Changed c;
        const auto before = rawValues (c.p);
        load (c.p, blockWithText (text));
        // Every one of these is refused whole, at any depth, root attributes included.
        EXPECT_EQ (rawValues (c.p), before);
    }
}

TEST (State, DeeplyNestedBlocksAreIgnoredWithoutHarm)
{
    // Builds a root holding an amount of 1 followed by depth nested N elements, with inner at the
    // centre.
    auto nested = [] (int depth, const std::string& inner)
    {
        std::string t = "<VEXA_STATE>" + param ("amount", "1.0");
        for (int i = 0; i < depth; ++i)
            t += "<N>";
        t += inner;
        for (int i = 0; i < depth; ++i)
            t += "</N>";
        return t + "</VEXA_STATE>";
    };

    // Deep enough to overflow the stack of a recursive reader.
    for (int depth : { 65, 1000, 200000 })
    {
        SCOPED_TRACE (depth);
        Changed c;
        const auto before = rawValues (c.p);
        // Blocks this deep are refused without a crash, and the changed values stay as they were.
        load (c.p, blockWithText (nested (depth, "")));
        EXPECT_EQ (rawValues (c.p), before);
    }

    // Foreign children a few levels deep are kept, and nesting inside
    // comments, character data and attribute values does not count.
    const auto deepText = std::string (5000, '<');
    const std::string kept[] {
        // 62 levels of N are taken in, while 65 above are refused, so the depth limit lies between
        // the two.
        nested (62, ""),
        nested (4, "<!--" + deepText + "-->"),
        nested (4, "<![CDATA[" + deepText + "]]>"),
        nested (4, "<M v=\"" + std::string (5000, '>') + "\"/>"),
    };

    for (const auto& text : kept)
    {
        Changed c;
        load (c.p, blockWithText (text));
        EXPECT_EQ (c.p.parameters.getRawParameterValue ("amount")->load(), 1.0f) << text.substr (0, 200);
        // The foreign nesting comes back in the save; the thousands of angle brackets in comments,
        // CDATA or attributes do not count as depth.
        EXPECT_NE (stateText (stateOf (c.p)).find ("<N><N><N><N"), std::string::npos) << stateText (stateOf (c.p)).substr (0, 300);
    }
}

//==============================================================================
namespace
{
    // Returns a copy of source with 1 to 6 random edits: byte overwrites, inserts, deletions,
    // truncation, repeated stretches, a new length field or a flipped bit.
    juce::MemoryBlock mutate (const juce::MemoryBlock& source, juce::Random& r)
    {
        std::vector<unsigned char> b (static_cast<const unsigned char*> (source.getData()),
                                      static_cast<const unsigned char*> (source.getData()) + source.getSize());
        // sizeof counts the explicit zero and the terminator, so all 22 bytes, two of them zero,
        // can be picked.
        const char special[] = "<>\"/=&;!?- \0x.-e9PARM";

        for (int edits = 1 + r.nextInt (6); --edits >= 0;)
        {
            // With an empty vector, pos is 0, so inserting and truncating still have a valid
            // position.
            const auto pos = b.empty() ? 0 : (size_t) r.nextInt ((int) b.size());

            switch (r.nextInt (8))
            {
                case 0: if (! b.empty()) b[pos] = (unsigned char) r.nextInt (256); break;
                case 1: if (! b.empty()) b[pos] = (unsigned char) special[r.nextInt ((int) sizeof (special))]; break;
                case 2: b.insert (b.begin() + (long) pos, (unsigned char) special[r.nextInt ((int) sizeof (special))]); break;
                case 3: if (! b.empty()) b.erase (b.begin() + (long) pos); break;
                // Truncates at pos and drops everything from it to the end.
                case 4: b.resize (pos); break;
                case 5:
                {
                    // Repeat a stretch, as a damaged copy might.
                    const auto len = std::min ((size_t) r.nextInt (40), b.size() - pos);
                    // len is at most the bytes left after pos, so the copy never reads past the
                    // end.
                    std::vector<unsigned char> stretch (b.begin() + (long) pos, b.begin() + (long) (pos + len));
                    b.insert (b.begin() + (long) pos, stretch.begin(), stretch.end());
                    break;
                }
                case 6:
                    if (b.size() >= 8)
                    {
                        const auto n = (juce::uint32) (r.nextBool() ? r.nextInt ((int) b.size() + 20) : r.nextInt());
                        // Copied in the machine's own byte order, so on little-endian hosts a
                        // small value is a believable length.
                        std::memcpy (b.data() + 4, &n, 4);
                    }
                    break;
                default:
                    // Case 7 flips one random bit.
                    if (! b.empty()) b[pos] ^= (unsigned char) (1 << r.nextInt (8));
                    break;
            }
        }

        return { b.data(), b.size() };
    }

    juce::MemoryBlock randomBlock (juce::Random& r)
    {
        // 0 to 599 random bytes; on its own this almost never has the magic, so half the blocks of
        // eight bytes or more get the real magic and a length below their size.
        juce::MemoryBlock b ((size_t) r.nextInt (600), false);
        r.fillBitsRandomly (b.getData(), b.getSize());

        if (b.getSize() >= 8 && r.nextBool())
        {
            const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                          juce::ByteOrder::swapIfBigEndian ((juce::uint32) r.nextInt ((int) b.getSize())) };
            std::memcpy (b.getData(), header, 8);
        }

        return b;
    }
}

TEST (State, ArbitraryBytesNeverHarmTheParameters)
{
    juce::Random r (20240611);

    Changed source;
    setValue (source.p, "mode", 2.0f);
    // Three seeds: a changed save with mode 2, the default text, and a lower-case root with a
    // foreign child that has no value.
    const juce::MemoryBlock seeds[] { stateOf (source.p), blockWithText (defaultText),
                                      blockWithText ("<vexa_state>" + param ("amount", "33.5") + "<PARAM id=\"x\"/></vexa_state>") };

    // p is never reset, so each block is loaded on top of whatever the earlier ones left.
    VexaProcessor p, q;
    int accepted = 0;

    // Most mutations make the text malformed, which is refused whole; enough
    // of them are needed for the accepted ones to mean something.
    for (int i = 0; i < 12000; ++i)
    {
        // The first 1500 blocks are random, and the other 10500 mutate the seeds in turn.
        const auto block = i < 1500 ? randomBlock (r) : mutate (seeds[i % 3], r);
        const auto before = rawValues (p);
        const auto stateBefore = stateOf (p);

        load (p, block);
        expectInRange (p, "block " + std::to_string (i));

        // A changed save means the block was accepted; otherwise the raw values must also be
        // unchanged.
        if (stateOf (p) != stateBefore)
            ++accepted;
        else
            EXPECT_EQ (rawValues (p), before) << i;

        // Whatever was taken in saves and loads again to the same values.
        load (q, stateOf (p));
        // On a mismatch, the offending block and save are printed in full, and the loop stops at
        // the first one.
        ASSERT_EQ (rawValues (q), rawValues (p)) << i << "\nloaded: " << juce::String::toHexString (block.getData(), (int) block.getSize()) << "\nsaved: " << stateText (stateOf (p));

        if (HasFatalFailure())
            return;
    }

    // The mutations must reach the parameters often enough to mean something.
    EXPECT_GT (accepted, 500);
}
