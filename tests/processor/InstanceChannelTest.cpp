#include "processor/standalone/ZKInstanceChannel.h"

#include <gtest/gtest.h>

namespace
{
// What the first copy was handed, on its listening thread.
struct Handed
{
    void receive (const juce::String& commandLine)
    {
        {
            const juce::ScopedLock sl (lock);
            lines.add (commandLine);
        }
        arrived.signal();
    }

    juce::StringArray taken()
    {
        const juce::ScopedLock sl (lock);
        auto copy = lines;
        lines.clear();
        return copy;
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
    juce::WaitableEvent arrived;
};
} // namespace

// The first copy listens; a second finds it, hands over its command line whole (quoted paths,
// text beyond ASCII, more than one read's worth), and cannot listen itself. Once the first is gone
// nothing is handed to anyone and the next copy becomes the first.
TEST (InstanceChannel, ASecondCopyHandsItsCommandLineToTheFirst)
{
    EXPECT_FALSE (ZKInstanceChannel::sendToRunningInstance ("\"Nobody.zkpreset\""));

    Handed handed;
    {
        ZKInstanceChannel first ([&handed] (const juce::String& line) { handed.receive (line); });
        ASSERT_TRUE (first.startListening());

        ZKInstanceChannel second (nullptr);
        EXPECT_FALSE (second.startListening());

        const juce::String cases[] = {
            "\"C:\\Sample Libraries\\Piano.ZKBUNDLE\"",
            "'/home/someone/Lead.zkpreset'",
            juce::String (juce::CharPointer_UTF8 ("\"Pr\xc3\xa9r\xc3\xa9glages \xe2\x99\xaa \xe6\xa5\xbd\xe5\x99\xa8.zkpreset\"")),
            "\"" + juce::String::repeatedString ("Folder/", 3000) + "Deep.zkpreset\"",
        };

        for (const auto& commandLine : cases)
        {
            ASSERT_TRUE (ZKInstanceChannel::sendToRunningInstance (commandLine)) << commandLine.substring (0, 60);
            ASSERT_TRUE (handed.arrived.wait (20000)) << commandLine.substring (0, 60);
            EXPECT_EQ (handed.taken(), juce::StringArray (commandLine)) << commandLine.substring (0, 60);
        }
    }

    EXPECT_FALSE (ZKInstanceChannel::sendToRunningInstance ("\"Later.zkpreset\""));

    ZKInstanceChannel next (nullptr);
    EXPECT_TRUE (next.startListening());
}
