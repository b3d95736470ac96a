#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace zktest
{
// Creates a fresh scratch folder for this test process and points the program's application-data,
// home and temporary folders into it (through the environment overrides the foundation reads).
void isolateProgramFolders();

// Points the program's application-data, home and temporary folders into new folders inside base.
void pointProgramFoldersInto (const juce::File& base);

// New, empty application-data, home and temporary folders for the test about to run, so that no
// test sees settings, recent files, a library index or temporary files left by an earlier test of
// the same process.
void giveTestFreshProgramFolders();

// Sets or removes an environment variable of this process, as the program reads it.
void setEnvironmentVariable (const char* name, const juce::String& value);
void unsetEnvironmentVariable (const char* name);

// The scratch folder of this process (exists after isolateProgramFolders()).
juce::File scratchRoot();

// A new, empty folder inside the scratch folder.
juce::File makeTempFolder (const juce::String& prefix = "t");

void removeScratchRoot();

// True when the Windows build runs under Wine (which lacks some of the system's file features).
bool runsUnderWine();

// Runs the message loop until the predicate holds or the timeout passes; returns the predicate's last value.
// The timeout only ends a test whose state never comes: a passing test returns as soon as the state holds,
// so it is long enough for a machine loaded many times over.
bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs = 60000);

// The demo bundle (Demo.zkbundle with its presets and tones), written once per test process by
// scripts/make-demo-bundle; an invalid file when the script failed.
juce::File demoBundle();
} // namespace zktest
