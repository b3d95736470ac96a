/*
 * Runs a storage operation under the storage lock and gives back the failure value its caller
 * chose when there is no storage or something is thrown, which is then logged.
 */
#pragma once

// The common frame of the database's operations, shared by its source files.
#include "library/ZKDatabase.h"
#include "library/ZKDatabaseStorage.h"
#include "library/ZKLibraryLog.h"

namespace zkdb
{
inline void logStorageFailure (const std::exception& e)
{
    const juce::String text (e.what());
    zklog::standard ("SQLite error: " + (text.isNotEmpty() ? text : juce::String ("Unknown exception")));
}

inline void logUnknownFailure() { zklog::standard ("Unknown SQLite unknown error"); }
} // namespace zkdb

template <typename Result, typename Fn>
Result ZKDatabase::guarded (Result failure, Fn&& fn)
{
    const juce::ScopedLock sl (storageLock);
    if (storage == nullptr)
        return failure;
    try
    {
        // Inside the try, so a throw here also ends in the failure value and fn does not run.
        keepFileInPlace();
        return fn();
    }
    catch (const std::exception& e)
    {
        zkdb::logStorageFailure (e);
    }
    catch (...)
    {
        zkdb::logUnknownFailure();
    }
    return failure;
}

