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
                              "<VEXA_STATE><PARAM id=\"amount\" value=\"5.0\"/><?xml version=\"1.0\"?> \"/></VEXA_STATE>",
                              "<?xml version=\"1.0\"?><?another?><VEXA_STATE><PARAM id=\"amount\" value=\"5.0\"/></VEXA_STATE>" })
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
