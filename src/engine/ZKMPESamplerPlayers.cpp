#include "engine/ZKMPESampler.h"

#include "engine/ZKGroup.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKWavePlayer.h"

#include <algorithm>

// The voices turned off and their number set, and the wave players they share: made, found for a
// zone, stopped with their group, counted in the engine's status, and their stream reads finished.

ZKWavePlayer* ZKMPESampler::createWavePlayer (int index)
{
    auto* player = new ZKWavePlayer (this, tuningManager, tempoManager, nullptr, index);
    player->effectChain.setDisableEffectsWhenNotInUse (disableEffectsWhenNotInUse);
    player->sampleLoader.followRenderingOffline (renderingOffline);
    player->sampleLoader.countLateBuffersIn (&lateStreamBuffers);
    player->sampleLoader.holdReadsAt (refillHold);
    return player;
}

void ZKMPESampler::finishStreamReads()
{
    juce::ReferenceCountedArray<ZKWavePlayer> players;

    {
        const juce::ScopedLock sl (soundsLock);
        players.addArray (wavePlayers);
    }

    for (auto* player : players)
        player->sampleLoader.finishReads();

    // The buffers the stopped streams gave back go too (a preset unloads): the next streams get new ones.
    refillDispatcher->getBufferPool().releaseFree();
    refillDispatcher->getStreamBlocks().releaseFree();
}

//==============================================================================
void ZKMPESampler::setCurrentPlaybackSampleRate (double newRate)
{
    // As the synthesiser does it, but with the voices turned off before the voices lock is held here:
    // turning them off releases the MPE instrument's notes, whose lock comes before the voices lock.
    MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);
    turnOffAllVoices (false);

    const juce::ScopedLock sl (voicesLock);

    for (int i = voices.size(); --i >= 0;)
        voices.getUnchecked (i)->setCurrentSampleRate (newRate);
}

void ZKMPESampler::turnOffAllVoices (bool allowTailOff)
{
    {
        const juce::ScopedLock sl (voicesLock);

        {
            const juce::ScopedLock cl (ccVoicesLock);

            for (auto* voice : ccTriggerVoices)
            {
                voice->markNoteReleased();
                voice->noteStopped (false);
            }
        }

        for (int i = 0; i < voices.size(); ++i)
        {
            auto* voice = static_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i));
            voice->markNoteReleased();
            voice->noteStopped (allowTailOff);
        }
    }

    // Outside the voices lock: the MPE instrument tells its listeners under its own lock, which the
    // audio thread takes before the voices lock.
    MPESynthesiserBase::instrument.releaseAllNotes();

    // The count reads the voices' players, which the audio thread changes under these locks.
    const juce::ScopedLock sl (voicesLock);
    const juce::ScopedLock cl (ccVoicesLock);
    updateEngineStatus();
}

void ZKMPESampler::stopZonesOfGroup (const ZKGroup* group)
{
    if (group == nullptr)
        return;

    juce::ReferenceCountedArray<ZKWavePlayer> players;

    {
        const juce::ScopedLock sl (soundsLock);
        players.addArray (wavePlayers);
    }

    {
        // As turnOffAllVoices: the voices' player lists change under these locks.
        const juce::ScopedLock sl (voicesLock);
        const juce::ScopedLock cl (ccVoicesLock);

        for (auto* player : players)
            if (player->sound != nullptr && player->sound->getGroup() == group)
                player->stopNote (false);

        updateEngineStatus();
    }

    // The group's zones go after this, and waiting for a read under the voices lock would hold up the
    // audio thread: the refills that still read one are waited for here.
    for (auto* player : players)
        player->sampleLoader.finishReads();
}

juce::MPESynthesiserVoice* ZKMPESampler::findVoiceToSteal (juce::MPENote noteToStealVoiceFor) const
{
    const juce::ScopedLock sl (voicesLock);

    if (voices.isEmpty() || (size_t) voices.size() > stealCandidates.capacity())
        return juce::MPESynthesiser::findVoiceToSteal (noteToStealVoiceFor);

    // The synthesiser's rule, in a list that keeps its room: the voice started longest ago goes
    // first, and the lowest and the highest note still held (not released) are spared while any
    // other voice can go. Every voice here sounds, and each started at a count of its own, so the
    // order by start is the same however it is sorted.
    auto& byAge = stealCandidates;
    byAge.assign (voices.begin(), voices.end());
    std::sort (byAge.begin(), byAge.end(), [] (const auto* a, const auto* b) { return a->noteOnTime < b->noteOnTime; });

    juce::MPESynthesiserVoice* lowest = nullptr;
    juce::MPESynthesiserVoice* highest = nullptr;

    for (auto* voice : voices)
    {
        if (voice->isPlayingButReleased())
            continue;

        const auto n = voice->getCurrentlyPlayingNote().initialNote;
        if (lowest == nullptr || n < lowest->getCurrentlyPlayingNote().initialNote)
            lowest = voice;
        if (highest == nullptr || n > highest->getCurrentlyPlayingNote().initialNote)
            highest = voice;
    }

    if (highest == lowest)
        highest = nullptr;

    const auto spared = [&] (const juce::MPESynthesiserVoice* v) { return v == lowest || v == highest; };
    const auto keyHeld = [] (const juce::MPESynthesiserVoice* v)
    {
        const auto state = v->getCurrentlyPlayingNote().keyState;
        return state == juce::MPENote::keyDown || state == juce::MPENote::keyDownAndSustained;
    };

    // A voice that plays the same note first (spared or not), then a released one, then one whose key
    // is up (sustained), then any that is not spared.
    const auto oldest = [&] (auto&& takes) -> juce::MPESynthesiserVoice*
    {
        const auto found = std::find_if (byAge.begin(), byAge.end(), takes);
        return found != byAge.end() ? *found : nullptr;
    };

    if (noteToStealVoiceFor.isValid())
        if (auto* v = oldest ([&] (auto* c) { return c->getCurrentlyPlayingNote().initialNote == noteToStealVoiceFor.initialNote; }))
            return v;

    if (auto* v = oldest ([&] (auto* c) { return ! spared (c) && c->isPlayingButReleased(); }))
        return v;
    if (auto* v = oldest ([&] (auto* c) { return ! spared (c) && ! keyHeld (c); }))
        return v;
    if (auto* v = oldest ([&] (auto* c) { return ! spared (c); }))
        return v;

    return highest != nullptr ? highest : lowest;
}

void ZKMPESampler::setMaxVoices (int count)
{
    count = juce::jmax (0, count);

    if (count == maxVoices)
        return;

    // Every voice goes off before the voices lock is held here, so this thread never takes the locks
    // in another order than the audio thread.
    turnOffAllVoices (false);

    const juce::ScopedLock sl (voicesLock);

    if (count > maxVoices)
    {
        {
            const juce::ScopedLock pl (soundsLock);
            wavePlayers.ensureStorageAllocated (count);
        }

        for (int i = maxVoices + 1; i <= count; ++i)
        {
            auto* player = createWavePlayer (i);
            player->setSampleRate (getSampleRate(), juce::jmax (1, globalModulators.blockSize));
            addWavePlayer (player);
        }

        for (int i = 0; i < voices.size(); ++i)
            static_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i))->reserveWavePlayers (count);

        const juce::ScopedLock cl (ccVoicesLock);

        for (auto* v : ccTriggerVoices)
            v->reserveWavePlayers (count);

        maxVoices = count;
        updateStreamingBuffers();
    }
    else
    {
        for (int i = getNumWavePlayers(); --i >= count;)
        {
            ZKWavePlayer::Ptr player = getWavePlayer (i);

            if (player != nullptr)
                player->stopNote (false);

            removeWavePlayer (i);
        }

        maxVoices = count;
    }

    rebuildPlayerStarts();

    refillDispatcher->getBufferPool().setLimit (maxVoices);
    refillDispatcher->getStreamBlocks().setLimit (maxVoices * ZKSampleLoader::blockSlotsFor (readBufferSize));

    const juce::ScopedLock cl (ccVoicesLock);
    updateEngineStatus();
}

//==============================================================================
void ZKMPESampler::addWavePlayer (ZKWavePlayer* player)
{
    if (player == nullptr)
        return;

    player->setSampleRate (getSampleRate(), juce::jmax (1, globalModulators.blockSize));
    const juce::ScopedLock sl (soundsLock);
    wavePlayers.add (player);
}

void ZKMPESampler::removeWavePlayer (int index)
{
    const juce::ScopedLock sl (soundsLock);

    if (! juce::isPositiveAndBelow (index, wavePlayers.size()))
        return;

    wavePlayers.getUnchecked (index)->reset();
    wavePlayers.remove (index);
}

ZKWavePlayer* ZKMPESampler::getWavePlayer (int index)
{
    const juce::ScopedLock sl (soundsLock);
    return wavePlayers[index].get();
}

int ZKMPESampler::getNumWavePlayers()
{
    const juce::ScopedLock sl (soundsLock);
    return wavePlayers.size();
}

ZKWavePlayer* ZKMPESampler::findWavePlayer (juce::SynthesiserSound* sound)
{
    if (dynamic_cast<ZKSamplerSound*> (sound) == nullptr)
        return nullptr;

    const juce::ScopedLock sl (soundsLock);
    const int count = wavePlayers.size();

    // The players before the hint all play: a chord takes hundreds of players one after the other,
    // and each search starts where the last one found its player.
    for (int i = juce::jlimit (0, count, firstFreePlayerHint.load (std::memory_order_relaxed)); i < count; ++i)
    {
        auto* player = wavePlayers.getObjectPointerUnchecked (i);

        if (player->note == -1)
        {
            firstFreePlayerHint.store (i, std::memory_order_relaxed);
            return player;
        }
    }

    firstFreePlayerHint.store (count, std::memory_order_relaxed);

    // The one with the smallest start stamp (the first of equals).
    ZKWavePlayer* oldest = earliestStartedPlayer (count);

    if (oldest == nullptr)
        for (auto* player : wavePlayers)
            if (oldest == nullptr || player->startStamp < oldest->startStamp)
                oldest = player;

    if (oldest != nullptr && oldest->note != -1)
        takenOverPlayer.store (oldest->index - 1, std::memory_order_relaxed);

    return oldest;
}

void ZKMPESampler::notePlayerStarted (const ZKWavePlayer& player) noexcept
{
    takenOverPlayer.store (-1, std::memory_order_relaxed);

    if (player.note == -1 || playerStarts.empty())
        return;

    if (numPlayerStarts == playerStarts.size())
        dropOvertakenStarts();

    // Full of current starts only when the list changed without the ring (never): the walk finds
    // the earliest then.
    if (numPlayerStarts == playerStarts.size())
        return;

    playerStarts[(firstPlayerStart + numPlayerStarts) % playerStarts.size()] = { player.index - 1, player.startStamp };
    ++numPlayerStarts;
}

bool ZKMPESampler::isCurrentStart (const PlayerStart& start, int numPlayers) const noexcept
{
    return start.position < numPlayers && wavePlayers.getObjectPointerUnchecked (start.position)->startStamp == start.stamp;
}

ZKWavePlayer* ZKMPESampler::earliestStartedPlayer (int numPlayers) noexcept
{
    // Starts are stamped in increasing order, so the first current entry holds the smallest stamp of
    // every player that has started (one that never started is free, and found before this).
    while (numPlayerStarts > 0 && ! isCurrentStart (playerStarts[firstPlayerStart], numPlayers))
    {
        firstPlayerStart = (firstPlayerStart + 1) % playerStarts.size();
        --numPlayerStarts;
    }

    return numPlayerStarts > 0 ? wavePlayers.getObjectPointerUnchecked (playerStarts[firstPlayerStart].position) : nullptr;
}

void ZKMPESampler::dropOvertakenStarts() noexcept
{
    const int numPlayers = wavePlayers.size();
    const auto capacity = playerStarts.size();
    size_t kept = 0;

    for (size_t i = 0; i < numPlayerStarts; ++i)
    {
        const auto start = playerStarts[(firstPlayerStart + i) % capacity];

        if (isCurrentStart (start, numPlayers))
            playerStarts[(firstPlayerStart + kept++) % capacity] = start;
    }

    numPlayerStarts = kept;
}

void ZKMPESampler::rebuildPlayerStarts()
{
    std::vector<PlayerStart> starts;

    {
        const juce::ScopedLock sl (soundsLock);

        // Room for every player's current start and as many overtaken ones again, three times over,
        // so that dropping the overtaken ones is rare.
        starts.reserve ((size_t) wavePlayers.size() * 4 + 16);

        for (int i = 0; i < wavePlayers.size(); ++i)
            if (auto* player = wavePlayers.getObjectPointerUnchecked (i); player->note != -1)
                starts.push_back ({ i, player->startStamp });
    }

    std::sort (starts.begin(), starts.end(), [] (const PlayerStart& a, const PlayerStart& b) { return a.stamp < b.stamp; });
    numPlayerStarts = starts.size();
    firstPlayerStart = 0;
    starts.resize (starts.capacity());
    playerStarts = std::move (starts);
}

void ZKMPESampler::notePlayerFree (int position) noexcept
{
    // A player that a start takes over plays again at once.
    auto taken = position;
    if (takenOverPlayer.compare_exchange_strong (taken, -1, std::memory_order_relaxed))
        return;

    // Lowered only: a search may have moved it past this player meanwhile.
    auto hint = firstFreePlayerHint.load (std::memory_order_relaxed);

    while (position < hint && ! firstFreePlayerHint.compare_exchange_weak (hint, position, std::memory_order_relaxed))
    {
    }
}

void ZKMPESampler::updateEngineStatus()
{
    if (engineStatus == nullptr)
        return;

    // Inside a block, where a chord stops and starts hundreds of players, the counts are taken once
    // at the block's end.
    if (renderingThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId())
    {
        statusOutOfDate = true;
        return;
    }

    writeEngineStatus();
}

void ZKMPESampler::writeEngineStatus()
{
    statusOutOfDate = false;

    int active = 0;

    for (int i = 0; i < voices.size(); ++i)
        if (voices.getUnchecked (i)->isActive())
            ++active;

    int activeCC = 0;

    for (auto* v : ccTriggerVoices)
        if (v->isActive())
            ++activeCC;

    int busy = 0;

    {
        const juce::ScopedLock sl (soundsLock);

        for (auto* player : wavePlayers)
            if (player->note != -1)
                ++busy;
    }

    engineStatus->activeVoices.store (active);
    engineStatus->activeCCVoices.store (activeCC);
    engineStatus->busyWavePlayers.store (busy);
}
