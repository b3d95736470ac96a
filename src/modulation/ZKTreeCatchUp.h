#pragma once

// Marks the stretch in which the message thread writes into the preset tree what a binding or a
// host parameter already did to the engine on the thread that delivered it. The engine objects that
// mirror the tree leave the values they were given at once alone meanwhile: applying them again
// would be redundant at best, and at worst would put back an older value over a newer one that the
// audio thread set after it. Everything else (the interface, host parameters, the undo history and
// the attributes that the engine only reads from the tree) follows the write as usual.
class ZKTreeCatchUp
{
public:
    // True on this thread while a catch-up write runs.
    static bool isActive() noexcept { return depth() > 0; }

    class Scope
    {
    public:
        explicit Scope (bool engineAlreadyFollows = true) noexcept : active (engineAlreadyFollows)
        {
            if (active)
                ++depth();
        }

        ~Scope()
        {
            if (active)
                --depth();
        }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        const bool active;
    };

private:
    static int& depth() noexcept
    {
        static thread_local int value = 0;
        return value;
    }
};
