#include "ui/shell/ZKFileChooserPlatform.h"

namespace ZKFileChooserPlatform
{
// The system's own open, save and folder dialogs, which the toolkit shows in this process.
std::unique_ptr<ExternalDialog> makeExternalDialog (const ZKShellPlatform::FileDialogRequest&)
{
    return nullptr;
}
} // namespace ZKFileChooserPlatform
