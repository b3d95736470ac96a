#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zktest
{
// A stand-in for the desktop's opener ("xdg-open"), first on PATH while it lives: it records the
// arguments of every call it gets (a shell would have run them as a command instead).
class FakeDesktopOpener
{
public:
    FakeDesktopOpener();
    ~FakeDesktopOpener();

    // The arguments of every finished call, oldest first.
    std::vector<juce::StringArray> calls() const;

    // Runs the message loop until that many calls have finished (or a generous time has passed).
    bool waitForCalls (int count) const;

private:
    juce::File folder;
    juce::File record;
    juce::String oldPath;

    JUCE_DECLARE_NON_COPYABLE (FakeDesktopOpener)
};

// A desktop without the opener while this lives: PATH holds only an empty folder.
class NoDesktopOpener
{
public:
    NoDesktopOpener();
    ~NoDesktopOpener();

private:
    juce::String oldPath;

    JUCE_DECLARE_NON_COPYABLE (NoDesktopOpener)
};
} // namespace zktest
