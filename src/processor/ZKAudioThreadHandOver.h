#pragma once

#include "foundation/ZKLatestValues.h"
#include "platform/ZKWakeableTimer.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>

// Carries controller messages and host-parameter changes that arrive on the audio thread (or any
// other thread but the message thread) over to the message thread, where the preset tree and the
// undo manager may be changed. Nothing is allocated and no lock is taken on the sending side; the
// message thread delivers what arrived every few milliseconds, in arrival order for controllers.
// Nothing is lost when the message thread falls behind: once the queue is full, each controller
// keeps its latest value, delivered in its place among the queued messages. With nothing arriving
// the delivery timer sleeps; what arrives wakes it without a lock on the sending side.
class ZKAudioThreadHandOver : private ZKWakeableTimer
{
public:
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        virtual void handedOverController (int controllerNumber, int value) = 0;

        // engineAlreadyFollows: the sender already gave the engine the parameter's latest value.
        virtual void handedOverParameter (int parameterIndex, bool engineAlreadyFollows) = 0;
    };

    static constexpr int controllerCapacity = 1024;

    ZKAudioThreadHandOver (Receiver& receiverToUse, int numParameters);
    ~ZKAudioThreadHandOver() override;

    // From the one thread that renders (one sender at a time).
    void pushController (int controllerNumber, int value) noexcept;

    // True while controller messages wait for the message thread.
    bool hasPendingControllers() const noexcept;

    // From any thread: the parameter changed; the message thread reads its latest value.
    void markParameter (int parameterIndex, bool engineAlreadyFollows) noexcept;

    // Any thread: whether a change of the parameter still waits for the message thread.
    bool isParameterPending (int parameterIndex) const noexcept;

    // Forgets the parameter changes not yet delivered (their bindings are gone).
    void discardParameters() noexcept;

    // On the message thread: delivers everything handed over so far, controllers first.
    void deliver();

    // Whether the delivery timer runs (it sleeps while nothing arrives).
    bool isDeliveryTimerRunning() const noexcept { return isAwake(); }

private:
    void timerCallback() override;
    bool hasPendingWork() const noexcept { return hasPendingControllers() || anyParameterPending.load(); }

    struct ControllerMessage
    {
        int controllerNumber = 0;
        int value = 0;
        juce::uint32 stamp = 0;
    };

    Receiver& receiver;
    juce::AbstractFifo controllerFifo { controllerCapacity };
    std::array<ControllerMessage, (size_t) controllerCapacity> controllers {};
    ZKLatestValues<128> latestControllers;

    const int numParameters;
    std::unique_ptr<std::atomic<bool>[]> parameterPending;
    std::unique_ptr<std::atomic<bool>[]> parameterFollowed;
    std::atomic<bool> anyParameterPending { false };
    bool delivering = false;

    JUCE_DECLARE_NON_COPYABLE (ZKAudioThreadHandOver)
};
