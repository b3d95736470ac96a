#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "foundation/Folders.h"
#include "library/ZKDatabase.h"
#include "support/FileTestSupport.h"
#include "support/TestEnvironment.h"

namespace installtest
{
using zktest::str;
using zktest::writeFile;

// An archive of the given entries (name -> content); names ending in "/" are folders. Links are
// (stored name, file on disk that is a symbolic link) pairs written as link entries first.
inline juce::File makeZip (const juce::File& zip, const juce::StringPairArray& entries,
                           const juce::StringPairArray& links = {})
{
    juce::ZipFile::Builder builder;
    for (auto& name : links.getAllKeys())
        builder.addFile (juce::File (links[name]), 0, name);
    for (auto& name : entries.getAllKeys())
    {
        if (name.endsWithChar ('/'))
            builder.addEntry (new juce::MemoryInputStream (nullptr, 0, false), 0, name, juce::Time::getCurrentTime());
        else
            // The stream keeps its own copy: the block is a temporary and the builder reads the
            // stream only when the archive is written.
            builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (entries[name].toRawUTF8(), entries[name].getNumBytesAsUTF8()), true),
                              9, name, juce::Time::getCurrentTime());
    }
    zip.deleteFile();
    zip.getParentDirectory().createDirectory();
    juce::FileOutputStream out (zip);
    builder.writeToStream (out, nullptr);
    return zip;
}

struct Fixture
{
    juce::File folder = zktest::makeTempFolder ("inst");
    juce::File libraryFolder = folder.getChildFile ("Sample Libraries");
    std::unique_ptr<ZKDatabase> db;

    Fixture()
    {
        auto libs = libraryFolder;
        db = std::make_unique<ZKDatabase> ([libs] { return libs; }, folder.getChildFile ("SampleLibrary.db"));
    }
};
} // namespace installtest
