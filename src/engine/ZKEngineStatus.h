#pragma once

#include "platform/ZKWakeableTimer.h"

#include <atomic>

// The processor's status record. The synthesiser writes the voice and player counts after every note
// start and stop; the processor writes the output peaks after every block and rings `peaksDoorbell`
// when one of them is above silence; the status display reads all of them from the message thread.
struct ZKEngineStatus
{
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };
    ZKDoorbell peaksDoorbell;
    std::atomic<int> activeVoices { 0 };
    std::atomic<int> activeCCVoices { 0 };
    std::atomic<int> busyWavePlayers { 0 };
};
