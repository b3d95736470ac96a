#pragma once

#include "processor/ZKFileManager.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"
#include "ui/widgets/ZKProgressBar.h"

class ZKAudioProcessor;
class ZKInstrument;

// Shows the progress of a preset load and, when it ends, the lines its loading jobs wrote: it
// closes itself after a clean load and stays with "ERRORS WERE ENCOUNTERED" otherwise. One object
// serves every load; the main view shows it and hands each load over with beginLoad().
class ZKSampleLoadingModal : public ZKModal,
                             private juce::Timer,
                             private ZKFileManager::Listener
{
public:
    ZKSampleLoadingModal (ZKAudioProcessor& processor, ZKInstrument& instrument);
    ~ZKSampleLoadingModal() override;

    // Starts over for a new load (from any state, also while shown).
    void beginLoad();

    // How many status lines the file manager holds now: an open asked for after this that fails
    // before any load begins shows the lines from here (showFailedOpen).
    int countStatusLines() const;

    // Shows an open that failed before its load began as a load that failed: the status lines from
    // firstLine on, then the given lines, as errors that keep the dialog up.
    void showFailedOpen (int firstLine, const juce::StringArray& lines);

    bool isLoadRunning() const noexcept { return isLoading; }
    bool hasErrorLines() const noexcept { return hasErrors; }

    // The log of the current or last load, as the view shows it when errors keep the dialog open.
    const juce::String& getLogText() const noexcept { return logText; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The timer's work, also reachable without waiting for the timer.
    void timerCallback() override;

    ZKLabel titleLabel { "screenTitle", "LOADING" };
    juce::TextEditor logView { "log" };

private:
    void presetLoadFailed() override;
    void takeInStatusLines();
    void finishLoad();

    ZKAudioProcessor& processor;
    ZKFileManager& fileManager;
    juce::String logText;

    // The bar reads this copy, taken under the status's lock, never the loading thread's value.
    double progress = 0.0;
    ZKProgressBar progressBar { progress };

    bool isLoading = false;
    int processedLines = 0;
    bool hasErrors = false;
};
