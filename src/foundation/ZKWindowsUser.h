#pragma once

// Included by the Windows implementations only: who the current user is, and the access that keeps
// an object to that user alone.

#include <juce_core/juce_core.h>

#include "foundation/ZKWindowsApi.h"

namespace ZKWindowsUser
{
/** The current user's security identifier (valid for the life of the process), or null when the
    process's token cannot be read. */
PSID userSid();

/** The owner that the process gives new objects (the user, or the Administrators group for an
    elevated administrator), or null. */
PSID defaultOwnerSid();

/** The user's identifier as text ("S-1-5-21-..."), empty when it cannot be had. */
juce::String userSidText();

/** The reason of a system error in the system's words, on one line without its final full stop. */
juce::String describe (DWORD error);

/** Access for the current user alone, inherited by everything created inside. */
class OwnerOnlyAccess
{
public:
    OwnerOnlyAccess();
    ~OwnerOnlyAccess();

    /** Null when it could not be built (then nothing may be created with it). */
    SECURITY_ATTRIBUTES* attributes() noexcept { return descriptor != nullptr ? &security : nullptr; }
    /** The access list alone. */
    PACL accessList() const noexcept { return dacl; }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    SECURITY_ATTRIBUTES security {};

    JUCE_DECLARE_NON_COPYABLE (OwnerOnlyAccess)
};

/** True when the access list grants access to the current user alone. */
bool isOwnerOnly (PACL dacl, bool isProtected);
} // namespace ZKWindowsUser
