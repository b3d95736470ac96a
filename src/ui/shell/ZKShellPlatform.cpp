#include "ui/shell/ZKShellPlatform.h"

#include "foundation/ZKLogger.h"
#include "platform/ZKDesktopOpener.h"
#include "ui/shell/ZKFileChooser.h"

namespace
{
juce::File& lastChosenFolder()
{
    static juce::File folder;
    return folder;
}

// The chooser's start: its own, else where the user was last, else the opener's default folder.
juce::File startFor (const ZKShellPlatform::FileDialogRequest& request)
{
    if (request.start != juce::File())
        return request.start;
    if (lastChosenFolder().isDirectory())
        return lastChosenFolder();
    if (request.defaultFolder.isDirectory())
        return request.defaultFolder;
    return {};
}

// What the answer leaves behind: the folder to start in next time, and a folder that the user named
// but that did not exist yet, made (a choice of a folder that cannot be made is no choice).
juce::URL settle (ZKShellPlatform::FileDialogRequest::Kind kind, const juce::URL& chosen)
{
    if (chosen.isEmpty() || ! chosen.isLocalFile())
        return chosen;

    const auto file = chosen.getLocalFile();
    if (kind == ZKShellPlatform::FileDialogRequest::chooseFolder && ! file.exists())
    {
        const auto made = file.createDirectory();
        if (made.failed() || ! file.isDirectory())
        {
            if (auto* logger = ZKLogger::getInstance())
                logger->logImportant ("The folder " + file.getFullPathName() + " could not be made: "
                                      + (made.failed() ? made.getErrorMessage() : juce::String ("a file of that name is in the way")));
            return {};
        }
    }

    lastChosenFolder() = kind == ZKShellPlatform::FileDialogRequest::chooseFolder ? file : file.getParentDirectory();
    return chosen;
}

ZKShellPlatform::FileDialogRunner& fileDialogRunner()
{
    static ZKShellPlatform::FileDialogRunner runner;
    return runner;
}

ZKShellPlatform::WebPageOpener& webPageOpener()
{
    static ZKShellPlatform::WebPageOpener opener;
    return opener;
}

ZKShellPlatform::FolderOpener& folderOpener()
{
    static ZKShellPlatform::FolderOpener opener;
    return opener;
}
} // namespace

void ZKShellPlatform::runFileDialog (const FileDialogRequest& asked, FileDialogCallback onChosen)
{
    auto request = asked;
    request.start = startFor (asked);

    auto answer = [kind = request.kind, callback = std::move (onChosen)] (const juce::URL& chosen)
    {
        const auto settled = settle (kind, chosen);
        if (callback)
            callback (settled);
    };

    if (auto& runner = fileDialogRunner())
        runner (request, std::move (answer));
    else
        ZKFileChooser::open (request, std::move (answer));
}

juce::File ZKShellPlatform::getLastChosenFolder()
{
    return lastChosenFolder();
}

void ZKShellPlatform::forgetLastChosenFolder()
{
    lastChosenFolder() = juce::File();
}

bool ZKShellPlatform::openWebPage (const juce::String& address)
{
    if (auto& opener = webPageOpener())
        return opener (address);
    return ZKDesktopOpener::openWebPage (address);
}

ZKShellPlatform::FileDialogRunner ZKShellPlatform::setFileDialogRunner (FileDialogRunner runner)
{
    return std::exchange (fileDialogRunner(), std::move (runner));
}

ZKShellPlatform::WebPageOpener ZKShellPlatform::setWebPageOpener (WebPageOpener opener)
{
    return std::exchange (webPageOpener(), std::move (opener));
}

juce::Result ZKShellPlatform::showFolder (const juce::File& folder, const juce::String& what)
{
    if (auto& opener = folderOpener())
        return opener (folder) ? juce::Result::ok()
                               : juce::Result::fail (what + " can't be shown. The folder is:\n" + folder.getFullPathName());
    return ZKDesktopOpener::showFolderOrSayWhy (folder, what);
}

ZKShellPlatform::FolderOpener ZKShellPlatform::setFolderOpener (FolderOpener opener)
{
    return std::exchange (folderOpener(), std::move (opener));
}
