#include "processor/ZKPresetVerifier.h"

#include "foundation/ZKVersion.h"
#include "library/ZKDatabase.h"
#include "library/ZKLibraryLog.h"

#include <utility>

VersionNumber ZKPresetVerifier::Host::getProgramVersion()
{
    return ZKVersion::current();
}

ZKPresetVerifier::ZKPresetVerifier (Host& h, ZKDatabase& db) : host (h), database (db) {}

bool ZKPresetVerifier::isNewerThan (const juce::String& requiredVersion, const VersionNumber& programVersion)
{
    return VersionNumber (requiredVersion) > programVersion;
}

juce::Array<juce::URL> ZKPresetVerifier::buildCandidates()
{
    juce::Array<juce::URL> candidates;
    const auto current = host.getCurrentPresetUrl();
    const auto canonical = host.getCanonicalPresetUrl();
    if (! current.isEmpty())
        candidates.add (current);
    if (! canonical.isEmpty())
        candidates.add (canonical);

    auto searchText = juce::URL::removeEscapeChars (canonical.getFileName());
    if (searchText.isEmpty())
        searchText = juce::URL::removeEscapeChars (current.getFileName());
    if (searchText.isNotEmpty())
        for (const auto& library : database.findSampleLibrariesMatchingPath (searchText))
            candidates.add (library.fileUrl);
    return candidates;
}

void ZKPresetVerifier::verifyPreset (bool checkMinimumVersion)
{
    if (! host.isPresetReady())
        return;

    // Without an editor nothing can be shown and the verification is tried again (every 100 ms): it
    // says so once per load, and the retries that follow are silent until an editor is open.
    const bool silent = waitingForEditor && host.getActiveEditorDialogs() == nullptr;

    const auto current = host.getCurrentPresetUrl();
    const auto canonical = host.getCanonicalPresetUrl();
    if (! silent)
        zklog::verbose ("verifyPreset() begins for `" + canonical.toString (false) + "` loaded from `" + current.toString (false));

    if (checkMinimumVersion)
    {
        const auto required = host.getMinimumVersion();
        if (required.isNotEmpty() && isNewerThan (required, host.getProgramVersion()))
        {
            auto* dialogs = host.getActiveEditorDialogs();
            if (dialogs == nullptr)
            {
                // The dialog can only be shown in an editor; the check runs again once one is open.
                if (! silent)
                    zklog::detail ("This preset needs version " + required
                                     + " or newer of the program. The message will be shown when the editor is open.");
                waitingForEditor = true;
                return;
            }
            dialogs->showMinimumVersionDialog (required);
            finish();
            return;
        }
    }

    const int missing = host.countSoundsAwaitingLoading();
    if (missing == 0)
    {
        reloadedFromAPlace = false;
        finish();
        return;
    }
    if (! silent)
        zklog::verbose ("There were initially " + juce::String (missing) + " missing samples.");

    bool reloadAttempted = false;
    if (host.isHostStateReloadAllowed())
    {
        reloadedFromAPlace = false;
        for (const auto& candidate : buildCandidates())
        {
            if (! candidate.isLocalFile() || ! candidate.getLocalFile().exists())
                continue;

            reloadAttempted = true;
            zklog::detail ("Attempting a DUMB reload from " + candidate.toString (false));
            host.clearHostStateReloadAllowed();
            if (host.reloadFrom (candidate, host.getOrigin()))
            {
                finish();
                reloadedFromAPlace = true;
                return;
            }
        }
    }

    if (auto* dialogs = host.getActiveEditorDialogs())
    {
        finish();
        zklog::detail ("At the end of verifyPreset(), there were still " + juce::String (host.countSoundsAwaitingLoading())
                       + " samples missing.");
        // A library that lies where the preset says it does (the default bundle of the library
        // folder, or one reloaded from where it lies) is not lost: the loading dialog's status lines
        // name the samples it still misses, and nobody is sent to look for the library.
        const bool reloadedInPlace = std::exchange (reloadedFromAPlace, false);
        const auto library = host.getCanonicalPresetUrl();
        const bool libraryInPlace = reloadedInPlace || (library.isLocalFile() && library.getLocalFile().exists());
        if (host.getOrigin() == 2 && ! reloadAttempted && ! libraryInPlace)
            dialogs->showFindMissingLibraryDialog (library);
        return;
    }

    if (! silent)
        zklog::standard ("ERROR: There is currently no active editor. We are not going to be able to show any error boxes. "
                         "Aborting verifyPreset().");
    waitingForEditor = true;
}

void ZKPresetVerifier::finish()
{
    waitingForEditor = false;
    host.setVerificationDone();
}
