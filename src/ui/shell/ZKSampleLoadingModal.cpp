#include "ui/shell/ZKSampleLoadingModal.h"

#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKShellStyle.h"

namespace
{
juce::String importNote (const juce::String& format)
{
    return "NOTE: You are importing an " + format + " into Corvalinthrop format. The errors above are most likely just "
           "Corvalinthrop complaining that it can't find samples, but the conversion will still have taken place. To "
           "troubleshoot this, save the preset out to a file using the Developer Tools > Save Preset As... menu option, "
           "and look at the zkpreset in a text editor. Check to make sure that the paths look right in the <sample> tags.";
}
} // namespace

ZKSampleLoadingModal::ZKSampleLoadingModal (ZKAudioProcessor& p, ZKInstrument&)
    : processor (p), fileManager (p.fileManager)
{
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 20.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, ZKShellStyle::titleGrey);
    addAndMakeVisible (titleLabel);

    // Shown (and animated) only while this dialog is on screen.
    addChildComponent (progressBar);

    logView.setMultiLine (true, true);
    logView.setReadOnly (true);
    logView.setScrollbarsShown (true);
    addAndMakeVisible (logView);

    fileManager.addListener (this);
}

ZKSampleLoadingModal::~ZKSampleLoadingModal()
{
    fileManager.removeListener (this);
}

void ZKSampleLoadingModal::beginLoad()
{
    logView.setVisible (true);
    setClosesOnOutsideClick (false);

    hasErrors = false;
    processedLines = 0;
    progress = 0.0;
    titleLabel.setText ("LOADING", juce::dontSendNotification);

    logText = "Depending on the size of the sample library, loading may take a while.\n";
    logView.setText (logText, false);

    startTimer (100);
    isLoading = true;
}

int ZKSampleLoadingModal::countStatusLines() const
{
    auto& status = fileManager.loadingStatus;
    const juce::ScopedLock sl (status.lock);
    return status.statusLines.size();
}

void ZKSampleLoadingModal::showFailedOpen (int firstLine, const juce::StringArray& lines)
{
    beginLoad();
    processedLines = firstLine;
    takeInStatusLines();
    for (const auto& line : lines)
    {
        logText << "\n" << line;
        hasErrors = true;
    }
    // An open that failed says so even when nothing said why.
    hasErrors = true;
    finishLoad();
}

void ZKSampleLoadingModal::takeInStatusLines()
{
    // Only the lines not taken in yet are copied: a large load writes one per sample.
    juce::Array<ZKFileManager::LoadingStatus::StatusLine> lines;
    {
        auto& status = fileManager.loadingStatus;
        const juce::ScopedLock sl (status.lock);
        progress = juce::jlimit (0.0, 1.0, status.progress);

        // A status reset by a newer load starts the count again.
        if (processedLines > status.statusLines.size())
            processedLines = 0;

        for (int i = processedLines; i < status.statusLines.size(); ++i)
            lines.add (status.statusLines.getReference (i));

        processedLines = status.statusLines.size();
    }

    for (const auto& line : lines)
    {
        if (logText.isNotEmpty())
            logText << "\n";
        logText << line.text;
        hasErrors = hasErrors || line.isError;
    }
}

void ZKSampleLoadingModal::timerCallback()
{
    if (! isLoading)
    {
        stopTimer();
        return;
    }

    takeInStatusLines();

    if (! fileManager.loadingStatus.loadingInProgress.load())
        finishLoad();
}

void ZKSampleLoadingModal::presetLoadFailed()
{
    finishLoad();
}

void ZKSampleLoadingModal::finishLoad()
{
    if (! isLoading)
        return;

    isLoading = false;
    stopTimer();

    takeInStatusLines();
    logText << " ";

    if (hasErrors)
    {
        if (fileManager.isEXSImport)
            logText << importNote ("EXS");
        if (fileManager.isSFZImport)
            logText << importNote ("SFZ");
        titleLabel.setText ("ERRORS WERE ENCOUNTERED", juce::dontSendNotification);
    }
    else
    {
        titleLabel.setText ("LOADING COMPLETE", juce::dontSendNotification);
    }

    logText << " ";
    setClosesOnOutsideClick (true);

    // A clean load closes the dialog at once: its log, a line per sample, is only laid out in the
    // view when the dialog stays to show errors (laying out thousands of lines would hold the
    // message thread for longer than the interface may wait).
    if (! hasErrors)
    {
        closeModal();
        return;
    }

    logView.setText (logText, false);
    logView.moveCaretToEnd();
    resized();
}

void ZKSampleLoadingModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
}

void ZKSampleLoadingModal::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (juce::FlexItem (titleLabel).withHeight (20.0f).withMargin ({ 0, 51, 10, 51 }));
    box.items.add (juce::FlexItem (progressBar).withHeight (30.0f).withMargin ({ 10, 0, 10, 0 }));
    box.items.add (juce::FlexItem (logView).withFlex (1.0f));
    box.performLayout (getLocalBounds().reduced (10));
}
