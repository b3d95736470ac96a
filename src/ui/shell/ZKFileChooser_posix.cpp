#include "ui/shell/ZKFileChooserPlatform.h"

#include <cstdlib>
#include <utility>

namespace ZKFileChooserPlatform
{
namespace
{
using Request = ZKShellPlatform::FileDialogRequest;

// zenity, started here with the full path of where it is to start: a folder's path ends in "/",
// which zenity opens as that folder; a file's path has it select (or, saving, name) that file.
// Polled until it ends; it is ended when this goes.
class ZenityDialog : public ExternalDialog,
                     private juce::Timer
{
public:
    explicit ZenityDialog (const Request& request)
    {
        args.add ("zenity");
        args.add ("--file-selection");
        if (request.kind == Request::saveFile)
        {
            args.add ("--save");
            args.add ("--confirm-overwrite");
        }
        if (request.kind == Request::chooseFolder)
            args.add ("--directory");
        if (request.title.isNotEmpty())
            args.add ("--title=" + request.title);

        if (request.kind != Request::chooseFolder && request.patterns.isNotEmpty() && request.patterns != "*" && request.patterns != "*.*")
        {
            juce::StringArray tokens;
            tokens.addTokens (request.patterns, ";,|", "\"");
            tokens.removeEmptyStrings();
            args.add ("--file-filter=" + tokens.joinIntoString (" "));
        }

        const auto& start = request.start;
        if (start.isDirectory())
            args.add ("--filename=" + start.getFullPathName() + "/");
        else if (start != juce::File() && start.getParentDirectory().isDirectory())
            args.add ("--filename=" + start.getFullPathName());
    }

    ~ZenityDialog() override
    {
        stopTimer();
        if (child.isRunning())
            child.kill();
    }

    void launch (juce::Component* window, std::function<void (const juce::URL&)> answered) override
    {
        onAnswer = std::move (answered);

        // zenity stands in front of the window that asked.
        if (auto* peer = window != nullptr ? window->getPeer() : nullptr)
            ::setenv ("WINDOWID", juce::String ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle()).toRawUTF8(), 1);

        if (! child.start (args, juce::ChildProcess::wantStdOut))
        {
            answer ({});
            return;
        }
        startTimer (100);
    }

private:
    void timerCallback() override
    {
        if (child.isRunning())
            return;
        stopTimer();

        const auto written = child.readAllProcessOutput().trim();
        const auto path = juce::StringArray::fromLines (written)[0].trim();
        answer (juce::File::isAbsolutePath (path) ? juce::URL (juce::File (path)) : juce::URL());
    }

    void answer (const juce::URL& chosen)
    {
        // The last thing done here: the answer may end this dialog.
        if (auto callback = std::exchange (onAnswer, nullptr))
            callback (chosen);
    }

    juce::StringArray args;
    juce::ChildProcess child;
    std::function<void (const juce::URL&)> onAnswer;
};

// Whether the desktop's dialog is zenity: kdialog is the toolkit's choice in a KDE session, or when
// zenity is missing (looked for once, through PATH, as the toolkit does).
bool desktopDialogIsZenity()
{
    static const bool zenity = []
    {
        if (juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true"))
            return false;
        juce::ChildProcess which;
        return which.start (juce::StringArray { "which", "zenity" }, 0) && which.waitForProcessToFinish (60000)
               && which.getExitCode() == 0;
    }();
    return zenity;
}
} // namespace

std::unique_ptr<ExternalDialog> makeExternalDialog (const ZKShellPlatform::FileDialogRequest& request)
{
    if (! desktopDialogIsZenity())
        return nullptr;

    return std::make_unique<ZenityDialog> (request);
}
} // namespace ZKFileChooserPlatform
