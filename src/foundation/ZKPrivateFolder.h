#pragma once

#include <juce_core/juce_core.h>

/**
    Folders that belong to the current user alone: the program's own folder in the system's
    temporary folder, its sub-folders and the working folders of installs. Nobody else may list,
    read or change what lies in them.

    One implementation per platform (ZKPrivateFolder_posix.cpp, ...).
*/
namespace ZKPrivateFolder
{
enum class Made
{
    yes,
    nameTaken, // something already has that name (never taken over here)
    failed
};

/** Creates the folder with access for the current user only; error receives the reason in the
    system's words when it fails. */
Made create (const juce::File& folder, juce::String& error);

/** True when the path names a real folder (not a link) that belongs to the current user; its access
    is then narrowed to that user alone when it was wider. */
bool isOwn (const juce::File& folder);

/** The name of a folder that a temporary folder shared by all users holds for each of them: the
    name with the user's number ("Corvalinthrop-1000"), or the name alone where each user has a
    temporary folder of their own. */
juce::String perUserName (const juce::String& name);

/** Creates the folder owner-only, or accepts it when it already is the user's own private folder. */
bool makeOrAccept (const juce::File& folder);
} // namespace ZKPrivateFolder
