#pragma once

#include <juce_core/juce_core.h>
#include <memory>

class ZKStoreHttpRequest;

// The latest published version of the program, as the maker's versions file states it.
struct ZKVersionInfo
{
    ZKVersionInfo (juce::String versionText, juce::String notes);

    // True when `version` is newer than the program's own version.
    bool isNewerThanCurrentVersion() const;

    juce::String version;
    juce::String releaseNotes;
};

// The program's own version text.
juce::String getCurrentProgramVersion();

// True when `candidate` is newer than `reference`; both are dotted version texts, each of the first
// three parts read the way atol reads a number.
bool isVersionTextNewer (const juce::String& candidate, const juce::String& reference);

// Asks the versions file for the latest version. Blocks the calling thread (never call it on the
// message thread); gives an empty pointer when nothing usable was found.
std::unique_ptr<ZKVersionInfo> fetchLatestVersionInfo (const juce::String& format);

// The same through the caller's request, which another thread may cancel (the lookup then gives an
// empty pointer at once).
std::unique_ptr<ZKVersionInfo> fetchLatestVersionInfo (const juce::String& format, ZKStoreHttpRequest& request);
