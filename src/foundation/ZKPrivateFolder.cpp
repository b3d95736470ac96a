#include "foundation/ZKPrivateFolder.h"

namespace ZKPrivateFolder
{
bool makeOrAccept (const juce::File& folder)
{
    juce::String error;
    return create (folder, error) != Made::failed && isOwn (folder);
}
} // namespace ZKPrivateFolder
