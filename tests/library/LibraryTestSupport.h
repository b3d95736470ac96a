/*
 * Shared helpers for the library tests: a database in a fresh folder, text conversion for
 * comparisons, file writing and a row count.
 */
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <memory>

#include "library/ZKDatabase.h"
#include "support/TestEnvironment.h"

namespace libtest
{
inline std::string str (const juce::String& s) { return s.toStdString(); }
inline std::string str (const std::string& s) { return s; }

// A database on its own file in a fresh folder; the sample-library folder is a child of that folder.
struct DatabaseFixture
{
    // Declared first because the two members below are built from it.
    juce::File folder = zktest::makeTempFolder ("db");
    juce::File dbFile = folder.getChildFile ("SampleLibrary.db");
    juce::File libraryFolder = folder.getChildFile ("Sample Libraries");

    std::unique_ptr<ZKDatabase> make()
    {
        libraryFolder.createDirectory();
        // The callback captures this copy of the path, so it does not refer to the fixture.
        auto libs = libraryFolder;
        return std::make_unique<ZKDatabase> ([libs] { return libs; }, dbFile);
    }
};

inline juce::File writeFile (const juce::File& f, const juce::String& text = "x")
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    return f;
}

inline int countRows (const juce::File& dbFile, const std::string& table)
{
    // A separate read-only connection, so counting cannot change the file.
    SQLite::Database db (dbFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet ("SELECT count(*) FROM \"" + table + "\"").getInt();
}
} // namespace libtest
