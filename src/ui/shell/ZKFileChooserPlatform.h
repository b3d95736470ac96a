#pragma once

#include "ui/shell/ZKShellPlatform.h"

#include <functional>
#include <memory>

// The desktop's own file dialog where the program must start it itself rather than through the
// toolkit, one implementation per platform (ZKFileChooser_posix.cpp, ...).
namespace ZKFileChooserPlatform
{
class ExternalDialog
{
public:
    virtual ~ExternalDialog() = default;

    // Shows the dialog in front of the window (null: in front of nothing). answered is called once on
    // the message thread with the choice, or with the empty URL when the user cancels or the dialog
    // cannot be shown (then perhaps before this returns), and never after this object has gone.
    virtual void launch (juce::Component* window, std::function<void (const juce::URL&)> answered) = 0;
};

// The dialog for the request, or null where the toolkit's own start of the desktop's dialog serves.
// Called only where the toolkit has a dialog of the desktop's to offer.
std::unique_ptr<ExternalDialog> makeExternalDialog (const ZKShellPlatform::FileDialogRequest& request);
} // namespace ZKFileChooserPlatform
