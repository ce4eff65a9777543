#include "ProcessorHelpers.h"
#include "fuzz/StateChecks.h"

#include <gtest/gtest.h>

// Every block in the state fuzzer's corpus (the seeds and each input it
// found worth keeping, crashes included once mended) goes through the same
// checks as under the fuzzer, in every build.

TEST (StateFuzzCorpus, EveryBlockPassesTheStateChecks)
{
    const juce::File corpus (juce::String (VEXA_SOURCE_DIR) + "/tests/fuzz/corpus");
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (files.size(), 20);

    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        EXPECT_EQ (vexa::statecheck::checkStateBlock (static_cast<const juce::uint8*> (block.getData()), block.getSize()),
                   juce::String())
            << file.getFileName();
    }
}

namespace
{

juce::MemoryBlock blockWithText (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return block;
}

juce::String nested (int depth)
{
    std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VEXA_STATE><PARAM id=\"amount\" value=\"5.0\"/>");
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</VEXA_STATE>";
}

} // namespace

// A block nested deeper than any stack can follow (700 kB of "<a>") is
// ignored whole: the parameters stay as they were and nothing overflows.
TEST (StateFuzzCorpus, DeeplyNestedBlockIsIgnored)
{
    const auto block = blockWithText (nested (100000));

    VexaProcessor p;
    auto* amount = p.parameters.getParameter (vexa::ids::amount);
    amount->setValueNotifyingHost (amount->convertTo0to1 (42.0f));
    const auto before = vexa::statecheck::save (p);

    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (p.parameters.getRawParameterValue (vexa::ids::amount)->load(), 42.0f);
    EXPECT_EQ (vexa::statecheck::save (p), before);
}

// The guard leaves room: a state with many more elements than it needs,
// nested a little, is still taken and written back.
TEST (StateFuzzCorpus, StateWithManyUnknownChildrenIsStillTaken)
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VEXA_STATE><PARAM id=\"amount\" value=\"5.0\"/>");
    for (int i = 0; i < 100; ++i)
        text << "<EXTRA n=\"" << i << "\"><INNER/></EXTRA>";
    text << "</VEXA_STATE>";
    const auto block = blockWithText (text);

    VexaProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue (vexa::ids::amount)->load(), 5.0f);

    const auto saved = vexa::statecheck::save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 111);
}

// Text that ends inside a UTF-8 sequence, or whose sequence is broken by a
// byte that cannot continue it, within a quoted value: JUCE's reader would
// step past the end of its buffer (AddressSanitizer reports it). Such a block
// is ignored; well-formed multi-byte text is still taken.
TEST (StateFuzzCorpus, BrokenUtf8IsIgnoredAndWellFormedUtf8Taken)
{
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VEXA_STATE><PARAM id=\"amount\" value=\"5";

    struct Case
    {
        const char* name;
        std::string text;
        bool taken;
    };

    const std::vector<Case> cases {
        { "two-byte lead at the end", start + "\xc3", false },
        { "three-byte sequence cut after two", start + "\xe2\x82", false },
        { "four-byte lead at the end", start + "\xf0", false },
        { "zero inside a sequence", start + std::string ("\xe2\x00\x41\"/></VEXA_STATE>", 19), false },
        { "stray continuation byte", start + "\x80\"/></VEXA_STATE>", false },
        { "lead byte that starts nothing", start + "\xff\"/></VEXA_STATE>", false },
        { "well-formed", start + "\"/><PARAM id=\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\" value=\"1\"/></VEXA_STATE>", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) c.text.size());
        out.write (c.text.data(), c.text.size());
        out.flush();

        VexaProcessor p;
        auto* amount = p.parameters.getParameter (vexa::ids::amount);
        amount->setValueNotifyingHost (amount->convertTo0to1 (42.0f));
        const auto before = vexa::statecheck::save (p);

        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (p.parameters.getRawParameterValue (vexa::ids::amount)->load(), c.taken ? 5.0f : 42.0f);
        if (! c.taken)
        {
            EXPECT_EQ (vexa::statecheck::save (p), before);
        }
    }

    // A length field that cuts a sequence in two is the same as text that
    // ends inside it.
    const auto whole = start + "\xc3\xa4\"/></VEXA_STATE>";
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) start.size() + 1);
    out.write (whole.data(), whole.size());
    out.flush();

    VexaProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue (vexa::ids::amount)->load(), 70.0f);
}

// A processing instruction inside an element, followed by text, sends JUCE's
// XML reader round in circles for ever. Such a block is ignored at once; the
// declaration that opens every state is still read.
TEST (StateFuzzCorpus, InstructionInsideTheStateIsIgnored)
{
    for (const auto* text : { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VEXA_STATE><?x?>t</VEXA_STATE>",
                              "<VEXA_STATE><PARAM id=\"amount\" value=\"5.0\"/><?xml version=\"1.0\"?> \"/></VEXA_STATE>" })
    {
        SCOPED_TRACE (text);
        const auto block = blockWithText (text);

        VexaProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p.parameters.getRawParameterValue (vexa::ids::amount)->load(), 70.0f);
    }

    const auto declared = blockWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VEXA_STATE><PARAM id=\"amount\" value=\"5.0\"/></VEXA_STATE>");
    VexaProcessor p;
    p.setStateInformation (declared.getData(), (int) declared.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue (vexa::ids::amount)->load(), 5.0f);
}

namespace
{

std::string repeated (const std::string& s, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += s;
    return result;
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
const std::string amount33 = "<PARAM id=\"amount\" value=\"33\"/>";

/** A processor whose amount is 42, and the block it saves. */
struct AtFortyTwo
{
    AtFortyTwo()
    {
        auto* amount = p.parameters.getParameter (vexa::ids::amount);
        amount->setValueNotifyingHost (amount->convertTo0to1 (42.0f));
        before = vexa::statecheck::save (p);
    }

    float amount() { return p.parameters.getRawParameterValue (vexa::ids::amount)->load(); }

    VexaProcessor p;
    juce::MemoryBlock before;
};

} // namespace

// Text that a user or a tool may leave in a state file, and that JUCE's
// reader reads without harm: the state in it is loaded, and what we then
// save loads again to the same state and the same bytes.
TEST (StateFuzzCorpus, TextsTheReaderTakesSafelyAreLoaded)
{
    struct Case
    {
        const char* name;
        std::string text;
    };

    const std::vector<Case> cases {
        { "comment holding an instruction's opening", "<VEXA_STATE><!-- saved by hand <? -->" + amount33 + "</VEXA_STATE>" },
        { "the same after the declaration", declaration + "<VEXA_STATE><!-- saved by hand <? -->" + amount33 + "</VEXA_STATE>" },
        { "comment holding a whole instruction and text", "<VEXA_STATE><!-- <?xml version=\"1.0\"?> text -->" + amount33 + "</VEXA_STATE>" },
        { "comment before the root holding an instruction", "<!-- <?x?> t --><VEXA_STATE>" + amount33 + "</VEXA_STATE>" },
        { "comment holding a stray continuation byte", "<VEXA_STATE><!-- \xa9 2024 -->" + amount33 + "</VEXA_STATE>" },
        { "comment holding UTF-8 text", "<VEXA_STATE><!-- caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 -->" + amount33 + "</VEXA_STATE>" },
        { "character data holding an instruction and markup", "<VEXA_STATE>" + amount33 + "<NOTE><![CDATA[<?x?>t <<< &]]></NOTE></VEXA_STATE>" },
        { "instruction after the declaration, before the root", "<?xml version=\"1.0\"?><?another?><VEXA_STATE>" + amount33 + "</VEXA_STATE>" },
        { "instruction inside the state followed by an element", "<VEXA_STATE><?x?>" + amount33 + "</VEXA_STATE>" },
        { "instruction between a tag's attributes", "<VEXA_STATE><PARAM <?x?> id=\"amount\" value=\"33\"/></VEXA_STATE>" },
        { "instruction in an attribute value", "<VEXA_STATE>" + amount33 + "<NOTE text=\"<?x?> t\"/></VEXA_STATE>" },
        { "instruction and text after the root", "<VEXA_STATE>" + amount33 + "</VEXA_STATE><?x?>t" },
        { "stray byte after the root", "<VEXA_STATE>" + amount33 + "</VEXA_STATE>\xe9" },
        { "numeric character references", "<VEXA_STATE>" + amount33 + "<NOTE text=\"&#x41;&#66;\"/></VEXA_STATE>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AtFortyTwo f;
        const auto block = vexa::test::blockWithText (c.text);
        f.p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (f.amount(), 33.0f);

        const auto saved = vexa::statecheck::save (f.p);
        VexaProcessor fresh;
        fresh.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (vexa::statecheck::save (fresh), saved);
        EXPECT_EQ (vexa::statecheck::checkStateBlock (static_cast<const juce::uint8*> (block.getData()), block.getSize()), juce::String());
    }
}

// Text on which JUCE's reader would loop for ever, read outside its buffer,
// overflow the stack or recurse without end is ignored whole, before the
// reader sees it.
TEST (StateFuzzCorpus, TextsThatWouldHarmTheReaderAreIgnored)
{
    struct Case
    {
        const char* name;
        std::string text;
    };

    const std::vector<Case> cases {
        // Loops: the instruction is skipped as white space, text found, and
        // the reader steps back to the instruction to read the text.
        { "instruction then text", "<VEXA_STATE>" + amount33 + "<?x?>t</VEXA_STATE>" },
        { "comment, instruction, white space and text", "<VEXA_STATE>" + amount33 + "<!--c--><?x?> <!--d--> t</VEXA_STATE>" },
        { "instruction then an entity", "<VEXA_STATE>" + amount33 + "<?x?>&amp;</VEXA_STATE>" },
        { "instruction then text in a nested element", "<VEXA_STATE>" + amount33 + "<A><B>x<?x?>y</B></A></VEXA_STATE>" },
        // Reads past the end: a lead byte promises more bytes than are left.
        { "cut sequence in a value at the end", "<VEXA_STATE>" + amount33 + "<N v=\"\xe2\x82" },
        { "cut sequence in a name at the end", "<VEXA_STATE>" + amount33 + "<N\xe4\xb8" },
        { "Latin-1 byte in a comment at the end", "<VEXA_STATE>" + amount33 + "<!--\xe9-->" },
        // Not at the end the same bytes make the reader lose its place: the
        // comment's end and the start of the next element are swallowed.
        { "Latin-1 byte in a comment", "<VEXA_STATE><!-- caf\xe9 -->" + amount33 + "</VEXA_STATE>" },
        { "Latin-1 byte in a value", "<VEXA_STATE>" + amount33 + "<N v=\"caf\xe9\"/></VEXA_STATE>" },
        // Steps past the end: a hexadecimal reference that the text ends in.
        { "\"&#x\" at the end of a value", "<VEXA_STATE>" + amount33 + "<N v=\"&#x" },
        { "\"&#x4\" at the end of the content", "<VEXA_STATE>" + amount33 + "&#x4" },
        // Overflows the stack: nesting that a tag broken before a quote
        // hides from any count that takes the quote as opening a value.
        { "nesting after a broken tag", "<VEXA_STATE>" + amount33 + "<P x#\"/>" + repeated ("<a>", 200000) },
        // Nesting inside an entity's name, which the reader parses as markup.
        { "nesting inside an entity name", "<VEXA_STATE>" + amount33 + "&" + repeated ("<a>", 200000) + ";</VEXA_STATE>" },
        // Recurses without end: an entity of the text's own DTD.
        { "entity of the document's DTD", "<!DOCTYPE r [<!ENTITY a \"&xa;\">]><VEXA_STATE>" + amount33 + "&a;</VEXA_STATE>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AtFortyTwo f;
        const auto block = vexa::test::blockWithText (c.text);
        f.p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (f.amount(), 42.0f);
        EXPECT_EQ (vexa::statecheck::save (f.p), f.before);
    }
}

// JUCE's reader goes on after a broken tag, so nesting behind one counts as
// much as any: a state is taken only if the tree the reader builds is no
// deeper than ours may be, and then the block we save from it loads again to
// the same state, unknown children and all.
TEST (StateFuzzCorpus, WhatIsTakenSavesToABlockThatIsTakenAgain)
{
    // The unknown entity is an error the reader carries on from, which also
    // forgets the broken tag.
    auto behindABrokenTag = [] (int levels)
    {
        return "<VEXA_STATE>" + amount33 + "<P x#\"/>" + repeated ("<a>", levels) + "&x;" + repeated ("</a>", levels) + "</VEXA_STATE>";
    };

    {
        AtFortyTwo f;
        const auto block = vexa::test::blockWithText (behindABrokenTag (63));
        f.p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (f.amount(), 33.0f);

        const auto saved = vexa::statecheck::save (f.p);
        const std::string savedText (static_cast<const char*> (saved.getData()), saved.getSize());
        EXPECT_NE (savedText.find (repeated ("<a>", 62) + "<a/>" + repeated ("</a>", 62)), std::string::npos) << savedText;

        VexaProcessor fresh;
        fresh.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (fresh.parameters.getRawParameterValue (vexa::ids::amount)->load(), 33.0f);
        EXPECT_EQ (vexa::statecheck::save (fresh), saved);
    }

    {
        AtFortyTwo f;
        const auto block = vexa::test::blockWithText (behindABrokenTag (64));
        f.p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (f.amount(), 42.0f);
        EXPECT_EQ (vexa::statecheck::save (f.p), f.before);
    }

    // The block the fuzzer found: malformed, deeply nested, unknown children.
    juce::MemoryBlock found;
    ASSERT_TRUE (juce::File (juce::String (VEXA_SOURCE_DIR) + "/tests/fuzz/corpus/saved-then-refused").loadFileAsData (found));
    EXPECT_EQ (vexa::statecheck::checkStateBlock (static_cast<const juce::uint8*> (found.getData()), found.getSize()), juce::String());
}

// The corpus inputs that once crashed, hung or read outside the text are
// ignored still; those that only look like them are taken.
TEST (StateFuzzCorpus, CorpusInputsThatHarmedTheReaderStayIgnored)
{
    struct Case
    {
        const char* file;
        bool taken;
    };

    const Case cases[] {
        { "deep-nesting", false },
        { "instruction-in-content", false },
        { "instruction-then-text", false },
        { "invalid-utf8", false },
        { "utf8-cut-by-length-field", false },
        { "utf8-cut-in-quotes", false },
        { "utf8-zero-in-sequence", false },
        { "comment-latin1-at-end", false },
        { "comment-holding-latin1", false },
        { "hex-reference-at-end", false },
        { "nesting-after-broken-tag", false },
        { "nesting-in-entity-name", false },
        { "dtd-entity", false },
        { "saved-then-refused", false },
        { "comment-holding-instruction", true },
        { "comment-holding-stray-byte", true },
        { "instruction-in-prolog", true },
        // Its cut sequence follows the root's end tag, where the reader
        // never looks.
        { "truncated-utf8", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::MemoryBlock block;
        ASSERT_TRUE (juce::File (juce::String (VEXA_SOURCE_DIR) + "/tests/fuzz/corpus/" + c.file).loadFileAsData (block));

        VexaProcessor p;
        const auto& start = vexa::statecheck::startingState();
        p.setStateInformation (start.getData(), (int) start.getSize());
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (vexa::statecheck::save (p) != start, c.taken);
    }
}
