#include "processor/ZKPresetVerifier.h"

#include "foundation/ZKVersion.h"
#include "library/ZKDatabase.h"
#include "library/ZKLibraryLog.h"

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

    const auto current = host.getCurrentPresetUrl();
    const auto canonical = host.getCanonicalPresetUrl();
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
                zklog::detail ("This preset needs version " + required
                                 + " or newer of the program. The message will be shown when the editor is open.");
                return;
            }
            dialogs->showMinimumVersionDialog (required);
            host.setVerificationDone();
            return;
        }
    }

    const int missing = host.countSoundsAwaitingLoading();
    if (missing == 0)
    {
        host.setVerificationDone();
        return;
    }
    zklog::verbose ("There were initially " + juce::String (missing) + " missing samples.");

    bool reloadAttempted = false;
    if (host.isHostStateReloadAllowed())
    {
        for (const auto& candidate : buildCandidates())
        {
            if (! candidate.isLocalFile() || ! candidate.getLocalFile().exists())
                continue;

            reloadAttempted = true;
            zklog::detail ("Attempting a DUMB reload from " + candidate.toString (false));
            host.clearHostStateReloadAllowed();
            if (host.reloadFrom (candidate, host.getOrigin()))
            {
                host.setVerificationDone();
                return;
            }
        }
    }

    if (auto* dialogs = host.getActiveEditorDialogs())
    {
        host.setVerificationDone();
        zklog::detail ("At the end of verifyPreset(), there were still " + juce::String (host.countSoundsAwaitingLoading())
                       + " samples missing.");
        if (host.getOrigin() == 2 && ! reloadAttempted)
            dialogs->showFindMissingLibraryDialog (host.getCanonicalPresetUrl());
        return;
    }

    zklog::standard ("ERROR: There is currently no active editor. We are not going to be able to show any error boxes. "
                     "Aborting verifyPreset().");
}
