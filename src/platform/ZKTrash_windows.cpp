#include "platform/ZKTrash.h"

namespace ZKTrash
{
// The recycle bin of the item's own drive, through the shell.
bool moveToTrash (const juce::File& item)
{
    return item.exists() && item.moveToTrash() && ! item.exists();
}
} // namespace ZKTrash
