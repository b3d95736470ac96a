#pragma once

#include <functional>

namespace zkengine
{
// Runs the function on the message thread: at once when called there (or when there is no message
// thread), otherwise posted to it. Preset-tree writes made by loading threads go through this,
// because the value tree and the undo manager may only be changed on one thread.
void callOnMessageThread (std::function<void()> fn);

bool isMessageThread();
} // namespace zkengine
