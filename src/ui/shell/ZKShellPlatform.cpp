#include "ui/shell/ZKShellPlatform.h"

#include "platform/ZKDesktopOpener.h"
#include "ui/shell/ZKFileChooser.h"

namespace
{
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

void ZKShellPlatform::runFileDialog (const FileDialogRequest& request, FileDialogCallback onChosen)
{
    if (auto& runner = fileDialogRunner())
        runner (request, std::move (onChosen));
    else
        ZKFileChooser::open (request, std::move (onChosen));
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
