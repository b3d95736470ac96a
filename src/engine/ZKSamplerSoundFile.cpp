#include "engine/ZKSamplerSound.h"

#include "engine/ZKSamplerSoundTreeChange.h"
#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKMessageThread.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "platform/ZKFolderSafety.h"

#include <utility>

// A zone's file: the attributes it depends on, attaching and opening it, and the facts written back to the tree.

namespace zkzone
{
thread_local const ZKSamplerSound* zoneWritingInheritedAttribute = nullptr;
thread_local int zonesFollowingTreeChange = 0;
} // namespace zkzone

using namespace zkzone;

namespace
{
juce::String afterLastSeparator (const juce::String& fullPath)
{
    const auto slash = juce::jmax (fullPath.lastIndexOfChar ('/'), fullPath.lastIndexOfChar ('\\'));
    return fullPath.substring (slash + 1);
}
} // namespace

bool ZKSamplerSound::isFileAttribute (const juce::Identifier& property) noexcept
{
    namespace P = PropertyIds;
    return property == P::path || property == P::end || property == P::loopEnd || property == P::loopStart
           || property == P::loopCrossfade || property == P::loopEnabled;
}

void ZKSamplerSound::applyFileAttribute (const juce::Identifier& property, const juce::var& value)
{
    namespace P = PropertyIds;

    // The attribute's value, or the default when no level gives one.
    if (const int slot = findAtOnceSlot (property); slot >= 0)
    {
        takeSlotValue (slot, value.isVoid() ? getSlotDefault (slot) : value);
    }
    else if (property == P::loopEnabled)
    {
        setLoopEnabled (value.isVoid() ? loopEnd > 0 : (bool) value);
    }
    else if (property == P::loopCrossfade)
    {
        const int v = value.isVoid() ? 0 : juce::jmax (0, readIntegerValue (value));
        setLoopCrossfade (v);
        if (getLoopCrossfade() != v)
            setLoopCrossfade (getLoopCrossfade());
    }
}

void ZKSamplerSound::rememberFileAttribute (const juce::Identifier& property, const juce::var& value)
{
    namespace P = PropertyIds;
    const juce::ScopedLock sl (fileAttributesLock);

    if (property == P::path)
        fileAttributes.path = value.toString();
    else if (property == P::end)
        fileAttributes.end = value;
    else if (property == P::loopEnd)
        fileAttributes.loopEnd = value;
    else if (property == P::loopStart)
        fileAttributes.loopStart = value;
    else if (property == P::loopCrossfade)
        fileAttributes.loopCrossfade = value;
    else if (property == P::loopEnabled)
        fileAttributes.loopEnabled = value;
}

void ZKSamplerSound::takeFileAttributes()
{
    namespace P = PropertyIds;

    FileAttributes taken;
    taken.path = getInheritedProperty ({}, P::path, true, true).toString();
    taken.end = getInheritedProperty ({}, P::end, true, true);
    taken.loopEnd = getInheritedProperty ({}, P::loopEnd, true, true);
    taken.loopStart = getInheritedProperty ({}, P::loopStart, true, true);
    taken.loopCrossfade = getInheritedProperty ({}, P::loopCrossfade, true, true);
    taken.loopEnabled = getInheritedProperty ({}, P::loopEnabled, true, true);

    const juce::ScopedLock sl (fileAttributesLock);
    fileAttributes = std::move (taken);
}

ZKSamplerSound::FileAttributes ZKSamplerSound::getFileAttributes() const
{
    const juce::ScopedLock sl (fileAttributesLock);
    return fileAttributes;
}

void ZKSamplerSound::loadFile()
{
    attachFile (getFileAttributes().path);
}

//==============================================================================
void ZKSamplerSound::attachFile (const juce::String& text)
{
    if (cacheFile != nullptr && text == cacheFile->path)
        return;

    auto* registry = processor != nullptr ? processor->getWaveCache() : nullptr;
    if (registry == nullptr)
        return;

    ZKWaveCacheFile::Ptr newFile (registry->getOrCreateFile (text));

    {
        const juce::ScopedLock sl (fileLock);

        if (cacheFile != nullptr)
        {
            cacheFile->removeListener (this);
            if (countedInFile)
                --cacheFile->zoneCount;
        }

        cacheFile = newFile;
        attachedFile.store (newFile.get(), std::memory_order_release);
        countedInFile = group.load() != nullptr;
        if (countedInFile)
            ++newFile->zoneCount;
    }

    // The streams the file's first reads open are closed once the zone is ready.
    const ZKSampleData::ScopedLoadReads loadReads;

    // Whichever thread opens the file, it is open (or could not be opened) once open returns: the zone
    // takes the file's facts itself, on this thread, also when zones on other loading threads attach
    // the same file at once. Only a file that could not be opened is listened to, so that the zone
    // hears when it opens later (and a file shared by thousands of zones is not asked to add and drop
    // each of them).
    if (newFile->open() || ! newFile->addListenerUnlessOpen (this))
        waveCacheFileChanged (newFile.get());

    fileName = afterLastSeparator (newFile->file.getFullPathName());
}

void ZKSamplerSound::writeFileFacts()
{
    ZKWaveCacheFile::Ptr f = cacheFile;
    if (f == nullptr)
        return;

    FileFacts facts;
    facts.open = f->isOpen;
    facts.length = f->lengthInSamples;
    facts.rate = f->sampleRate;
    facts.loopStart = f->loopStart;
    facts.loopEnd = f->loopEnd;

    ZKEngineFiles* fm = processor != nullptr ? processor->getFileManager() : nullptr;
    juce::File presetFolder;
    if (fm != nullptr)
    {
        presetFolder = fm->getPresetFolder();

        // A restored host state has no preset folder: the path is kept relative to the folder the
        // file was found in, which the state records as its sample path.
        if (presetFolder.getFullPathName().isEmpty())
            presetFolder = fm->getSamplePathFolder();
    }
    else
    {
        presetFolder = juce::File::getCurrentWorkingDirectory();
    }

    // Without any folder the path stays as the preset wrote it.
    facts.pathKnown = presetFolder.getFullPathName().isNotEmpty();
    if (facts.pathKnown)
    {
        facts.relativePath = ZKFolderSafety::relativePathFrom (f->file, presetFolder);
       #if JUCE_WINDOWS
        // Presets keep their paths with forward slashes, so that they load on every system.
        facts.relativePath = facts.relativePath.replaceCharacter ('\\', '/');
       #endif
    }

    // The tree may only be read and changed on the message thread; the zone is kept alive until the
    // write ran.
    auto write = [self = Ptr (this), facts] { self->writeFileFactsToTree (facts); };

    if (fm != nullptr)
        fm->postTreeWrite (std::move (write), zonesFollowingTreeChange > 0);
    else
        zkengine::callOnMessageThread (std::move (write));
}

void ZKSamplerSound::writeFileFactsToTree (const FileFacts& facts)
{
    namespace P = PropertyIds;

    auto write = [this] (juce::ValueTree& t, const juce::Identifier& id, const juce::var& v)
    {
        if (! t.hasProperty (id) || t.getProperty (id) != v)
            t.setPropertyExcludingListener (this, id, v, nullptr);
    };

    if (facts.open)
    {
        write (sampleTree, P::_fileLength, facts.length);
        write (sampleTree, P::_fileSampleRate, facts.rate);
        write (sampleTree, P::_fileLoopStart, facts.loopStart);
        write (sampleTree, P::_fileLoopEnd, facts.loopEnd);
    }

    // The first of the sample, group and groups elements that carries a path gets the file's path
    // relative to the preset's folder.
    if (! facts.pathKnown)
        return;

    if (sampleTree.hasProperty (P::path))
    {
        write (sampleTree, P::path, facts.relativePath);
        return;
    }

    juce::ValueTree pathOwner;
    if (group.load() != nullptr && groupTree.hasProperty (P::path))
        pathOwner = groupTree;
    else if (groupsTree.hasProperty (P::path))
        pathOwner = groupsTree;

    if (pathOwner.isValid())
    {
        const auto* previous = std::exchange (zoneWritingInheritedAttribute, this);
        write (pathOwner, P::path, facts.relativePath);
        zoneWritingInheritedAttribute = previous;
    }
}

void ZKSamplerSound::waveCacheFileChanged (ZKWaveCacheFile* file)
{
    namespace P = PropertyIds;

    if (file == nullptr || file != getCacheFile())
        return;

    fileName = afterLastSeparator (file->file.getFullPathName());

    // The attributes as the zone last read them from its tree: the file may open on the loading
    // thread, which never reads the tree.
    const auto attributes = getFileAttributes();
    applyFileAttribute (P::end, attributes.end);
    applyFileAttribute (P::loopEnd, attributes.loopEnd);
    applyFileAttribute (P::loopStart, attributes.loopStart);
    applyFileAttribute (P::loopCrossfade, attributes.loopCrossfade);
    applyFileAttribute (P::loopEnabled, attributes.loopEnabled);

    if (loopEnabled && loopEnd == 0)
        setLoopEnd (getEnd());

    writeFileFacts();

    listeners.call ([this] (Listener& l) { l.soundChanged (this); });
}

//==============================================================================
bool ZKSamplerSound::hasOpenFile() const
{
    auto* f = getCacheFile();
    return f != nullptr && f->isOpen;
}

int ZKSamplerSound::fileLength() const
{
    auto* f = getCacheFile();
    return f != nullptr && f->isOpen ? f->lengthInSamples : 0;
}

bool ZKSamplerSound::isFileOpen() const
{
    return hasOpenFile();
}

juce::String ZKSamplerSound::getUnreadableReason() const
{
    auto* f = getCacheFile();
    return f != nullptr && ! f->isOpen ? f->getUnreadableReason() : juce::String();
}
