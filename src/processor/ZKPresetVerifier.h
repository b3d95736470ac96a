#pragma once

#include <juce_core/juce_core.h>

#include "foundation/VersionNumber.h"

class ZKDatabase;

// Checks a preset once it and its samples have loaded: whether it needs a newer program, and whether
// samples are missing, in which case it reloads the preset from the places its library was seen, or
// offers the missing-library dialog.
class ZKPresetVerifier
{
public:
    // The dialogs that verification shows through the active editor.
    class Dialogs
    {
    public:
        virtual ~Dialogs() = default;
        // The minimum-version dialog (350 x 160), keeping the dialogs already shown.
        virtual void showMinimumVersionDialog (const juce::String& minimumVersion) = 0;
        // The missing-library dialog for the preset's library (320 x 250), keeping the dialogs already shown.
        virtual void showFindMissingLibraryDialog (const juce::URL& canonicalPresetUrl) = 0;
    };

    // What verification reads and changes of the file manager and its loading status.
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual bool isPresetReady() = 0;
        virtual bool isHostStateReloadAllowed() = 0;
        virtual void clearHostStateReloadAllowed() = 0;
        virtual void setVerificationDone() = 0;
        virtual int getOrigin() = 0;
        virtual juce::URL getCurrentPresetUrl() = 0;
        virtual juce::URL getCanonicalPresetUrl() = 0;
        // The root attribute `minVersion` of the preset tree (empty when absent).
        virtual juce::String getMinimumVersion() = 0;
        // The sounds of the instrument whose samples are still awaiting loading.
        virtual int countSoundsAwaitingLoading() = 0;
        // Reloads the current preset as if opened from the candidate (install false, keep the current state).
        virtual bool reloadFrom (const juce::URL& candidate, int origin) = 0;
        // The dialogs of the active editor, or null when no editor is open.
        virtual Dialogs* getActiveEditorDialogs() = 0;
        // This program's version.
        virtual VersionNumber getProgramVersion();
    };

    ZKPresetVerifier (Host& host, ZKDatabase& database);

    void verifyPreset (bool checkMinimumVersion);

    // A new load begins: its first verification without an editor is logged again.
    void loadBegins() { waitingForEditor = false; }

    // True while the current load's verification waits for an editor to show its dialog in; the
    // retries meanwhile log nothing.
    bool isWaitingForEditor() const { return waitingForEditor; }

    // The places to reload the current preset from, in the order they are tried.
    juce::Array<juce::URL> buildCandidates();

    static bool isNewerThan (const juce::String& requiredVersion, const VersionNumber& programVersion);

private:
    void finish();

    Host& host;
    ZKDatabase& database;
    bool waitingForEditor = false;
    // The last reload found the preset in a place that exists: its library is not lost, whatever
    // samples the next verification still finds missing.
    bool reloadedFromAPlace = false;
};
