#include "support/FakeDesktopOpener.h"

#include "support/TestEnvironment.h"

#include <cstdlib>

namespace zktest
{
FakeDesktopOpener::FakeDesktopOpener()
    : folder (makeTempFolder ("opener")), record (folder.getChildFile ("calls.txt"))
{
    const auto bin = folder.getChildFile ("bin");
    bin.createDirectory();
    const auto script = bin.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done >> '" + record.getFullPathName()
                                + "'\nprintf 'end\\n' >> '" + record.getFullPathName() + "'\n",
                            false, false, "\n");
    script.setExecutePermission (true);
    oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setEnvironmentVariable ("PATH", (bin.getFullPathName() + ":" + oldPath));
}

FakeDesktopOpener::~FakeDesktopOpener()
{
    setEnvironmentVariable ("PATH", oldPath);
}

std::vector<juce::StringArray> FakeDesktopOpener::calls() const
{
    std::vector<juce::StringArray> list;
    juce::StringArray current;
    for (auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
    {
        if (line.startsWith ("arg:"))
            current.add (line.substring (4));
        else if (line == "end")
            list.push_back (std::exchange (current, {}));
    }
    return list;
}

NoDesktopOpener::NoDesktopOpener()
    : oldPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
{
    setEnvironmentVariable ("PATH", makeTempFolder ("no-opener").getFullPathName());
}

NoDesktopOpener::~NoDesktopOpener()
{
    setEnvironmentVariable ("PATH", oldPath);
}

bool FakeDesktopOpener::waitForCalls (int count) const
{
    return runMessageLoopUntil ([this, count] { return (int) calls().size() >= count; }, 15000);
}
} // namespace zktest
