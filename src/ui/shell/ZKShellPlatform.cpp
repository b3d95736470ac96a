#include "ui/shell/ZKShellPlatform.h"

#include "platform/ZKDesktopOpener.h"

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

juce::URL runSystemFileDialog (const ZKShellPlatform::FileDialogRequest& request)
{
    using Request = ZKShellPlatform::FileDialogRequest;
    juce::FileChooser chooser (request.title, request.start, request.patterns, true, false, request.parent);

    bool chosen = false;
    switch (request.kind)
    {
        case Request::openFile:     chosen = chooser.browseForFileToOpen(); break;
        case Request::saveFile:     chosen = chooser.browseForFileToSave (true); break;
        case Request::chooseFolder: chosen = chooser.browseForDirectory(); break;
    }

    return chosen ? chooser.getURLResult() : juce::URL();
}
} // namespace

juce::URL ZKShellPlatform::runFileDialog (const FileDialogRequest& request)
{
    if (auto& runner = fileDialogRunner())
        return runner (request);
    return runSystemFileDialog (request);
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

bool ZKShellPlatform::showFolder (const juce::File& folder)
{
    if (auto& opener = folderOpener())
        return opener (folder);
    return folder.isDirectory() ? ZKDesktopOpener::showFolder (folder) : ZKDesktopOpener::revealFile (folder);
}

ZKShellPlatform::FolderOpener ZKShellPlatform::setFolderOpener (FolderOpener opener)
{
    return std::exchange (folderOpener(), std::move (opener));
}
