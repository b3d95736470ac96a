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

// Everything below the folder, hidden names included, as paths relative to it.
inline juce::StringArray everythingIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

// An archive of the folder's files, stored below a folder named rootName.
inline juce::File zipFolder (const juce::File& zip, const juce::File& folder, const juce::String& rootName)
{
    juce::ZipFile::Builder builder;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        builder.addFile (entry.getFile(), 0, rootName + "/" + entry.getFile().getRelativePathFrom (folder));
    zip.getParentDirectory().createDirectory();
    juce::FileOutputStream out (zip);
    builder.writeToStream (out, nullptr);
    return zip;
}

// Whether the copy holds the library's files with the same bytes. Its library information file,
// which recording an installed library rewrites, only needs to be one with the same name.
inline bool sameLibrary (const juce::File& library, const juce::File& copy)
{
    if (everythingIn (library) != everythingIn (copy))
        return false;
    for (const auto& entry : juce::RangedDirectoryIterator (library, true, "*", juce::File::findFiles))
    {
        const auto other = copy.getChildFile (entry.getFile().getRelativePathFrom (library));
        if (entry.getFile().getFileName() == "ZKLibraryInfo.xml")
        {
            const auto original = juce::parseXML (entry.getFile());
            const auto info = juce::parseXML (other);
            if (original == nullptr || info == nullptr || ! info->hasTagName ("CorvalinthropLibraryInfo")
                || info->getStringAttribute ("name") != original->getStringAttribute ("name"))
                return false;
            continue;
        }

        juce::MemoryBlock left, right;
        entry.getFile().loadFileAsData (left);
        other.loadFileAsData (right);
        if (left != right)
            return false;
    }
    return true;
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
