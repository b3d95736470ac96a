#include "foundation/ZKLogger.h"

#include "foundation/Folders.h"
#include "foundation/ZKVersion.h"

#include <juce_events/juce_events.h>

namespace
{

// Guards creation and destruction of the shared instance and the holder count.
juce::CriticalSection& holderLock()
{
    static juce::CriticalSection cs;
    return cs;
}

std::atomic<ZKLogger*> sharedInstance { nullptr };
bool beingCreated = false;
int holders = 0;
} // namespace

ZKLogger* ZKLogger::getInstance()
{
    if (auto* existing = sharedInstance.load (std::memory_order_acquire))
        return existing;

    const juce::ScopedLock sl (holderLock());

    if (auto* existing = sharedInstance.load (std::memory_order_acquire))
        return existing;

    if (beingCreated)
        return nullptr;

    beingCreated = true;
    auto* created = new ZKLogger();
    beingCreated = false;
    sharedInstance.store (created, std::memory_order_release);
    return created;
}

void ZKLogger::acquire()
{
    const juce::ScopedLock sl (holderLock());
    ++holders;
    getInstance();
}

void ZKLogger::deleteInstance()
{
    const juce::ScopedLock sl (holderLock());

    if (holders > 0 && --holders > 0)
        return; // another plug-in instance still uses the log

    delete sharedInstance.exchange (nullptr, std::memory_order_acq_rel);
}

ZKLogger::ZKLogger()
{
    const auto number = juce::Random::getSystemRandom().nextInt (99998) + 1;
    const auto start = juce::Time::getCurrentTime();
    const auto file = getFallbackAppDataFolder()
                          .getChildFile (makeFileNameRoot (number) + start.formatted ("%Y-%m-%d_%H-%M-%S") + ".log")
                          .getNonexistentSibling();

    fileLogger = std::make_unique<juce::FileLogger> (file, "Corvalinthrop " + ZKVersion::text());

    deleteOldLogFiles (file.getParentDirectory(), juce::Time::currentTimeMillis());
}

ZKLogger::~ZKLogger()
{
    const juce::ScopedLock sl (lock);
    fileLogger.reset();
}

void ZKLogger::log (int level, const juce::String& message)
{
    if (level < getThreshold())
        return;

    // Writing happens on the message thread only; lines from other threads are dropped.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const juce::ScopedLock sl (lock);

    if (fileLogger != nullptr)
        fileLogger->logMessage (formatTimeStamp (juce::Time::getCurrentTime()) + ": " + message);
}

juce::File ZKLogger::getLogFolder() const
{
    return getLogFile().getParentDirectory();
}

juce::File ZKLogger::getLogFile() const
{
    const juce::ScopedLock sl (lock);
    return fileLogger != nullptr ? fileLogger->getLogFile() : juce::File();
}

juce::String ZKLogger::getLogText() const
{
    return getLogFile().loadFileAsString();
}

void ZKLogger::deleteOldLogFiles (const juce::File& folder, juce::int64 nowMs)
{
    // Only this program's own log files: the folder may also hold sample libraries.
    const auto files = findFilesRecursively (folder, 2, juce::File::findFiles, "ZKLog_*.log");

    log (ZKLogLevel::verbose, "Found " + juce::String (files.size()) + " log files.");

    for (const auto& file : files)
    {
        const auto modified = file.getLastModificationTime().toMilliseconds();
        const auto ageInDays = (double) (nowMs - modified) * 0.001 / 86400.0;

        if (ageInDays > 7.0)
        {
            log (ZKLogLevel::verbose, "Deleting file " + file.getFullPathName());

            if (file.existsAsFile())
                file.deleteFile();
        }
    }
}

juce::String ZKLogger::makeFileNameRoot (int number)
{
    return "ZKLog_" + juce::String (number).paddedLeft ('0', 5) + "_";
}

juce::String ZKLogger::formatTimeStamp (juce::Time time)
{
    return time.formatted ("%Y-%m-%d %H:%M:%S") + "." + juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
}
