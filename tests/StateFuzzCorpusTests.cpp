#include "ProcessorHelpers.h"
#include "fuzz/StateChecks.h"

#include <gtest/gtest.h>

#include <clocale>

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

struct TextCase
{
    const char* name;
    std::string text;
};

/** A state whose amount is 33 inside the given opening and closing text. */
std::string state (const std::string& inside, const std::string& after = {})
{
    return "<VEXA_STATE>" + amount33 + inside + "</VEXA_STATE>" + after;
}

/** What the processor saves, a new processor takes to the same values and
    the same bytes. */
void expectSavedStateIsTakenAgain (VexaProcessor& p)
{
    const auto saved = vexa::statecheck::save (p);
    VexaProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (vexa::statecheck::rawValues (fresh), vexa::statecheck::rawValues (p));
    EXPECT_EQ (vexa::statecheck::save (fresh), saved);
}

void expectTaken (const std::string& text)
{
    AtFortyTwo f;
    const auto block = vexa::test::blockWithText (text);
    f.p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (f.amount(), 33.0f);
    expectSavedStateIsTakenAgain (f.p);
    EXPECT_EQ (vexa::statecheck::checkStateBlock (static_cast<const juce::uint8*> (block.getData()), block.getSize()), juce::String());
}

void expectRefused (const std::string& text)
{
    AtFortyTwo f;
    const auto block = vexa::test::blockWithText (text);
    f.p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (f.amount(), 42.0f);
    EXPECT_EQ (vexa::statecheck::save (f.p), f.before);
}

} // namespace

// Well-formed XML is taken whatever it holds besides elements and their
// attributes: comments, instructions, character data and text are dropped,
// and whatever follows the root's end tag is not read. Several of these once
// sent JUCE's own reader round for ever.
TEST (StateFuzzCorpus, WellFormedTextsAreTaken)
{
    const std::vector<TextCase> cases {
        // Comments and character data, whatever they hold.
        { "comment holding an instruction's opening", state ("<!-- saved by hand <? -->") },
        { "the same after the declaration", declaration + state ("<!-- saved by hand <? -->") },
        { "comment holding a whole instruction and text", state ("<!-- <?xml version=\"1.0\"?> text -->") },
        { "comment before the root holding an instruction", "<!-- <?x?> t -->" + state ("") },
        { "comment holding UTF-8 text", state ("<!-- caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 -->") },
        { "character data holding an instruction and markup", state ("<NOTE><![CDATA[<?x?>t <<< &]]></NOTE>") },
        // Instructions.
        { "instruction after the declaration, before the root", "<?xml version=\"1.0\"?><?another?>" + state ("") },
        { "instruction inside the state followed by an element", "<VEXA_STATE><?x?>" + amount33 + "</VEXA_STATE>" },
        { "instruction then text", state ("<?x?>t") },
        { "comment, instruction, white space and text", state ("<!--c--><?x?> <!--d--> t") },
        { "instruction then an entity", state ("<?x?>&amp;") },
        { "instruction then text in a nested element", state ("<A><B>x<?x?>y</B></A>") },
        // After the root's end tag nothing is read.
        { "instruction and text after the root", state ("", "<?x?>t") },
        { "a stray byte after the root", state ("", "\xe9") },
        { "a cut sequence after the root", state ("", "\xe2\x82") },
        { "a second root", state ("", "<VEXA_STATE><PARAM id=\"amount\" value=\"5\"/></VEXA_STATE>") },
        { "markup that never closes after the root", state ("", "<a b=\"") },
        // References and text.
        { "numeric character references", state ("<NOTE text=\"&#x41;&#66;&#9;&#10;&#x1F600;\"/>") },
        { "the five entities in a value", state ("<NOTE text=\"&lt;&gt;&amp;&quot;&apos;\"/>") },
        { "text and entities between elements", state ("text &lt; more") },
        // The prolog.
        { "no declaration", state ("") },
        { "a byte order mark before the declaration", "\xef\xbb\xbf" + declaration + state ("") },
        { "a declaration naming another encoding, read as UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + state ("<N v=\"\xc3\xa4\"/>") },
        { "line breaks and tabs between attributes", "<VEXA_STATE>\n\t<PARAM\n id=\"amount\"\r\n\tvalue=\"33\" />\n</VEXA_STATE>" },
        // Names and values beyond ASCII, and the root in any case.
        { "UTF-8 names and values", state ("<N\xc3\xa4 \xc3\xa9t\xc3\xa9=\"\xe2\x82\xac \xf0\x9f\x98\x80\"/>") },
        { "the root in lower case", "<vexa_state>" + amount33 + "</vexa_state>" },
        // As deep as a state may be: the root and 63 levels below it.
        { "the deepest nesting taken", state (repeated ("<a>", vexa::deepestState - 1) + repeated ("</a>", vexa::deepestState - 1)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectTaken (c.text);
    }
}

// Anything else leaves the state as it was: malformed XML, a DOCTYPE, values
// JUCE would decode as binary, another root, and more than a state may hold.
TEST (StateFuzzCorpus, OtherTextsAreRefused)
{
    const std::vector<TextCase> cases {
        // Not UTF-8.
        { "a stray continuation byte in a comment", state ("<!-- \xa9 2024 -->") },
        { "a Latin-1 byte in a comment", "<VEXA_STATE><!-- caf\xe9 -->" + amount33 + "</VEXA_STATE>" },
        { "a Latin-1 byte in a comment at the end", "<VEXA_STATE>" + amount33 + "<!--\xe9-->" },
        { "a Latin-1 byte in a value", state ("<N v=\"caf\xe9\"/>") },
        { "a cut sequence in a value at the end", "<VEXA_STATE>" + amount33 + "<N v=\"\xe2\x82" },
        { "a cut sequence in a name at the end", "<VEXA_STATE>" + amount33 + "<N\xe4\xb8" },
        { "an overlong encoding", state ("<N v=\"\xc0\xaf\"/>") },
        { "an encoded surrogate", state ("<N v=\"\xed\xa0\x80\"/>") },
        // Malformed markup.
        { "a tag broken before a quote", state ("<P x#\"/>") },
        { "an instruction between a tag's attributes", "<VEXA_STATE><PARAM <?x?> id=\"amount\" value=\"33\"/></VEXA_STATE>" },
        { "an instruction in an attribute value", state ("<NOTE text=\"<?x?> t\"/>") },
        { "a declaration inside the state", state ("<?xml version=\"1.0\"?> \"/>") },
        { "a declaration after white space", " " + declaration + state ("") },
        { "text before the root", "hello" + state ("") },
        { "a repeated attribute", "<VEXA_STATE><PARAM id=\"amount\" value=\"1.0\" value=\"33\"/></VEXA_STATE>" },
        { "an unclosed root", "<VEXA_STATE>" + amount33 },
        { "a mismatched end tag", state ("<A></B>") },
        // Names that JUCE's reader took but XML does not allow.
        { "an element name starting with a digit", state ("<1a/>") },
        { "an element name starting with a hyphen", state ("<-PARAM/>") },
        { "an attribute name starting with a digit", state ("<N 9d=\"1\"/>") },
        { "an ideographic space before a tag's end", state ("<a\xe3\x80\x80></a>") },
        // References that name no character XML allows, or no entity.
        { "a control character by reference", state ("<N v=\"&#16;\"/>") },
        { "a zero by reference", state ("<N v=\"&#0;\"/>") },
        { "\"&#x\" at the end of a value", "<VEXA_STATE>" + amount33 + "<N v=\"&#x" },
        { "\"&#x4\" at the end of the content", "<VEXA_STATE>" + amount33 + "&#x4" },
        { "an unknown entity", state ("<N v=\"&x;\"/>") },
        { "nesting inside an entity name", state ("&" + repeated ("<a>", 200000) + ";") },
        // A DOCTYPE, however plain.
        { "a DOCTYPE", "<!DOCTYPE VEXA_STATE>" + state ("") },
        { "an entity of the document's DTD", "<!DOCTYPE r [<!ENTITY a \"&xa;\">]>" + state ("&a;") },
        { "entities that expand a billion times", "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                                  "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" + state ("<N v=\"&c;\"/>") },
        { "an external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + state ("<N>&e;</N>") },
        // Attributes JUCE would decode into binary values.
        { "a binary attribute on the root", "<VEXA_STATE base64:a=\"-1.\">" + amount33 + "</VEXA_STATE>" },
        { "a binary value beside the value", "<VEXA_STATE><PARAM id=\"amount\" value=\"33\" base64:value=\""
                                                 + juce::MemoryBlock ("12.5", 4).toBase64Encoding().toStdString() + "\"/></VEXA_STATE>" },
        { "a binary attribute in a nested element", state ("<A><B base64:x=\"AAAA\"/></A>") },
        // Another root, also one that folds to ours outside ASCII.
        { "another root", "<OTHER>" + amount33 + "</OTHER>" },
        { "a root with a long s", "<VEXA_\xc5\xbfTATE>" + amount33 + "</VEXA_\xc5\xbfTATE>" },
        // Deeper than a state may be.
        { "one level too deep", state (repeated ("<a>", vexa::deepestState) + repeated ("</a>", vexa::deepestState)) },
        { "nesting after a broken tag", state ("<P x#\"/>" + repeated ("<a>", 200000)) },
        { "200,000 levels", state (repeated ("<a>", 200000) + repeated ("</a>", 200000)) },
        // Far more than a state may hold.
        { "95,000 distinct attributes on the root", [] {
              std::string t = "<VEXA_STATE";
              for (int i = 0; i < 95000; ++i)
                  t += " a" + std::to_string (i) + "=\"\"";
              return t + ">" + amount33 + "</VEXA_STATE>";
          }() },
        { "380,000 siblings with distinct names", [] {
              std::string t;
              for (int i = 0; i < 380000; ++i)
                  t += "<n" + std::to_string (i) + "/>";
              return state (t);
          }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRefused (c.text);
    }
}

// The limits hold for the state as it will be saved: a child with an id and
// a value for each parameter that no child names, and a value for a
// parameter's child that lacks one. So a block at a limit is taken, saves to
// a block that is taken again byte for byte, and one thing more is refused.
TEST (StateFuzzCorpus, TheLimitsHoldForTheStateAsSaved)
{
    const auto allParameters = [] {
        std::string t;
        for (auto* id : vexa::ids::hostOrder)
            t += std::string ("<PARAM id=\"") + id + "\" value=\"" + (id == std::string (vexa::ids::amount) ? "33" : "1") + "\"/>";
        return t;
    }();
    constexpr auto parameters = (int) vexa::ids::hostOrder.size();

    const auto elements = [] (int count) { return repeated ("<e/>", count); };
    const auto attributes = [] (int count) {
        std::string t = "<e";
        for (int i = 0; i < count; ++i)
            t += " a" + std::to_string (i) + "=\"\"";
        return t + "/>";
    };

    struct Case
    {
        const char* name;
        std::string atTheLimit, beyondIt;
    };

    const Case cases[] {
        // The root, the parameters' children, and empty elements.
        { "elements", "<VEXA_STATE>" + allParameters + elements (vexa::mostStateElements - 1 - parameters) + "</VEXA_STATE>",
          "<VEXA_STATE>" + allParameters + elements (vexa::mostStateElements - parameters) + "</VEXA_STATE>" },
        // The same with only amount named: saving adds ten children.
        { "elements, ten to be added", state (elements (vexa::mostStateElements - 2 - (parameters - 1))),
          state (elements (vexa::mostStateElements - 1 - (parameters - 1))) },
        // The parameters' two each, and one element carrying the rest.
        { "attributes", "<VEXA_STATE>" + allParameters + attributes (vexa::mostStateAttributes - 2 * parameters) + "</VEXA_STATE>",
          "<VEXA_STATE>" + allParameters + attributes (vexa::mostStateAttributes - 2 * parameters + 1) + "</VEXA_STATE>" },
        // Amount's child without a value, which saving gives it, and ten
        // children, with two attributes each, to be added.
        { "attributes, eleven to be added", "<VEXA_STATE><PARAM id=\"amount\"/>" + attributes (vexa::mostStateAttributes - 1 - 1 - 2 * (parameters - 1)) + "</VEXA_STATE>",
          "<VEXA_STATE><PARAM id=\"amount\"/>" + attributes (vexa::mostStateAttributes - 1 - 2 * (parameters - 1)) + "</VEXA_STATE>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        {
            AtFortyTwo f;
            const auto block = vexa::test::blockWithText (c.atTheLimit);
            f.p.setStateInformation (block.getData(), (int) block.getSize());
            EXPECT_NE (vexa::statecheck::save (f.p), f.before);
            expectSavedStateIsTakenAgain (f.p);
        }

        expectRefused (c.beyondIt);
    }
}

// The verdict on a block is the same in every locale: the reader asks none.
TEST (StateFuzzCorpus, TheVerdictIsTheSameInEveryLocale)
{
    const auto* previous = std::setlocale (LC_ALL, nullptr);
    const std::string restore (previous != nullptr ? previous : "C");

    for (const auto* locale : { "C", "C.UTF-8" })
    {
        SCOPED_TRACE (locale);
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr);

        expectRefused (state (repeated ("<a\xe3\x80\x80>", 50000)));
        expectRefused ("<VEXA_\xc5\xbfTATE>" + amount33 + "</VEXA_\xc5\xbfTATE>");
        expectTaken (state ("<N\xc3\xa4 \xc3\xa9t\xc3\xa9=\"\xe2\x82\xac \xf0\x9f\x98\x80\"/>"));
    }

    std::setlocale (LC_ALL, restore.c_str());
}

// The corpus inputs that once crashed, hung or read outside the text, those
// that only look like them, and those at the rules' edges, each with the
// verdict of the rules above.
TEST (StateFuzzCorpus, CorpusInputsAreJudgedByTheRules)
{
    struct Case
    {
        const char* file;
        bool taken;
    };

    const Case cases[] {
        { "binary-property", false },
        { "deep-nesting", false },
        { "instruction-in-content", false },
        { "invalid-utf8", false },
        { "utf8-cut-by-length-field", false },
        { "utf8-cut-in-quotes", false },
        { "utf8-zero-in-sequence", false },
        { "comment-latin1-at-end", false },
        { "comment-holding-latin1", false },
        { "comment-holding-stray-byte", false },
        { "hex-reference-at-end", false },
        { "nesting-after-broken-tag", false },
        { "nesting-in-entity-name", false },
        { "dtd-entity", false },
        { "saved-then-refused", false },
        { "instruction-then-text", true },
        { "comment-holding-instruction", true },
        { "instruction-in-prolog", true },
        // Its cut sequence follows the root's end tag, where nothing is read.
        { "truncated-utf8", true },
        { "at-the-element-limit", true },
        { "at-the-element-limit-as-saved", true },
        { "at-the-attribute-limit", true },
        { "at-the-attribute-limit-as-saved", true },
        { "deepest-taken", true },
        { "one-level-too-deep", false },
        { "doctype", false },
        { "external-entity", false },
        { "ideographic-space-in-tags", false },
        { "root-with-long-s", false },
        { "utf8-names-and-values", true },
        { "references-and-entities", true },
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

// Blocks that the program saved before expat read its states: those of the
// corpus inputs and of a few hundred damaged copies of them, with the values
// that program restored from each. Every one loads to the same values and
// saves to the same bytes. Blocks it saved from text that was not XML (names
// like "1d", characters by reference like "&#16;") are not among them: they
// are refused now.
TEST (StateFuzzCorpus, BlocksSavedBeforeLoadToTheSameValues)
{
    const juce::File folder (juce::String (VEXA_SOURCE_DIR) + "/tests/fuzz/earlier-saves");
    juce::StringArray rows;
    folder.getChildFile ("values.tsv").readLines (rows);
    rows.removeEmptyStrings();
    ASSERT_GT (rows.size(), 1);

    VexaProcessor p;
    const auto& start = vexa::statecheck::startingState();

    for (const auto& row : rows)
    {
        if (row.startsWith ("#"))
            continue;

        const auto fields = juce::StringArray::fromTokens (row, "\t", {});
        ASSERT_EQ (fields.size(), 12) << row;
        SCOPED_TRACE (fields[0]);

        std::array<float, 11> expected {};
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto bits = (juce::uint32) fields[(int) i + 1].getHexValue64();
            std::memcpy (&expected[i], &bits, sizeof (bits));
        }

        juce::MemoryBlock block;
        ASSERT_TRUE (folder.getChildFile (fields[0]).loadFileAsData (block));

        p.setStateInformation (start.getData(), (int) start.getSize());
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (vexa::statecheck::sameBits (vexa::statecheck::rawValues (p), expected));
        EXPECT_EQ (vexa::statecheck::save (p), block);
    }
}
