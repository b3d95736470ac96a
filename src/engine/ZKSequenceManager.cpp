#include "engine/ZKSequenceManager.h"

#include <limits>

ZKSequenceManager::ZKSequenceManager (ZKTempoManager& tempo) : tempoManager (tempo)
{
    for (int i = 0; i < numPlayers; ++i)
        players.add (new ZKSequencePlayer (tempoManager));

    for (size_t i = 0; i < queueSize; ++i)
        queue[i].turn.store (i, std::memory_order_relaxed);

    forgetSequenceRates();

    tempoManager.addListener (this);
}

ZKSequenceManager::~ZKSequenceManager()
{
    tempoManager.removeListener (this);
    for (auto& key : playerKeys)
        key = juce::String();
    players.clear();
}

// A bounded queue for many writers and the one reader on the audio thread: each slot's turn says
// whether it waits for the writer of a given position (turn == position) or holds that position's
// command for the reader (turn == position + 1).
bool ZKSequenceManager::push (Command&& command)
{
    auto position = queueWritePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& slot = queue[position & (queueSize - 1)];
        const auto turn = slot.turn.load (std::memory_order_acquire);
        const auto difference = (intptr_t) turn - (intptr_t) position;

        if (difference == 0)
        {
            if (queueWritePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
            {
                slot.command = std::move (command);
                slot.turn.store (position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (difference < 0)
        {
            return false;  // full
        }
        else
        {
            position = queueWritePosition.load (std::memory_order_relaxed);
        }
    }
}

bool ZKSequenceManager::pop (Command& command)
{
    auto& slot = queue[queueReadPosition & (queueSize - 1)];

    if (slot.turn.load (std::memory_order_acquire) != queueReadPosition + 1)
        return false;  // empty, or its writer has not finished yet

    command = std::move (slot.command);
    slot.turn.store (queueReadPosition + queueSize, std::memory_order_release);
    ++queueReadPosition;
    return true;
}

void ZKSequenceManager::triggerSequence (const juce::ValueTree& sequence, bool start, const juce::String& key,
                                         float speed, int transpose, float velocity, int loopMode, int sampleOffset,
                                         bool followTempo, int sequenceIndex)
{
    Command c;
    c.type = CommandType::trigger;
    c.sequence = sequence;
    c.key = key;
    c.start = start;
    c.speed = speed;
    c.transpose = transpose;
    c.velocity = velocity;
    c.loopMode = loopMode;
    c.sampleOffset = sampleOffset;
    c.followTempo = followTempo;
    c.sequenceIndex = sequenceIndex;

    // A stop must not be lost even when the queue is full: stopping everything is the safe side.
    if (! push (std::move (c)) && ! start)
        stopAllMissed.store (true, std::memory_order_release);
}

void ZKSequenceManager::stopAllSequences()
{
    Command c;
    c.type = CommandType::stopAll;
    if (! push (std::move (c)))
        stopAllMissed.store (true, std::memory_order_release);
}

void ZKSequenceManager::resetAll()
{
    forgetSequenceRates();

    Command c;
    c.type = CommandType::resetAll;
    if (! push (std::move (c)))
        resetMissed.store (true, std::memory_order_release);
}

void ZKSequenceManager::playStateChanged (bool isPlaying)
{
    if (! isPlaying)
        stopAllSequences();
}

void ZKSequenceManager::carryOutRequests()
{
    Command c;
    while (pop (c))
    {
        switch (c.type)
        {
            case CommandType::trigger:  doTrigger (c); break;
            case CommandType::stopAll:  doStopAll(); break;
            case CommandType::resetAll: doResetAll(); break;
        }
    }

    if (resetMissed.exchange (false, std::memory_order_acq_rel))
        doResetAll();
    if (stopAllMissed.exchange (false, std::memory_order_acq_rel))
        doStopAll();
}

void ZKSequenceManager::processBlock (juce::MidiBuffer& midi, int numSamples)
{
    carryOutRequests();

    for (auto* player : players)
        player->processBlock (midi, numSamples);
}

int ZKSequenceManager::getPlayerIndexForKey (const juce::String& key) const noexcept
{
    for (int i = 0; i < numPlayers; ++i)
        if (playerHasKey[(size_t) i] && playerKeys[(size_t) i] == key)
            return i;
    return -1;
}

void ZKSequenceManager::doTrigger (Command& c)
{
    const int running = getPlayerIndexForKey (c.key);
    if (running >= 0)
    {
        players.getUnchecked (running)->stop();
        playerHasKey[(size_t) running] = false;
    }

    if (! c.start)
        return;

    for (int i = 0; i < numPlayers; ++i)
    {
        auto* player = players.getUnchecked (i);
        if (player->getState() != ZKSequencePlayer::idle)
            continue;

        const auto* rate = juce::isPositiveAndBelow (c.sequenceIndex, numRateOverrides) ? &rateOverrides[(size_t) c.sequenceIndex] : nullptr;
        player->start (c.sequence, c.speed, c.transpose, c.velocity, c.loopMode, c.sampleOffset, c.followTempo, rate);
        std::swap (playerKeys[(size_t) i], c.key);  // the old key goes away with the command
        playerHasKey[(size_t) i] = true;
        return;
    }
}

void ZKSequenceManager::setSequenceRate (int sequenceIndex, float rate) noexcept
{
    if (juce::isPositiveAndBelow (sequenceIndex, numRateOverrides))
        rateOverrides[(size_t) sequenceIndex].store (ZKSequencePlayer::limitRate (rate), std::memory_order_release);
}

void ZKSequenceManager::forgetSequenceRate (int sequenceIndex, float rateInTree) noexcept
{
    if (! juce::isPositiveAndBelow (sequenceIndex, numRateOverrides))
        return;

    auto expected = ZKSequencePlayer::limitRate (rateInTree);
    rateOverrides[(size_t) sequenceIndex].compare_exchange_strong (expected, std::numeric_limits<float>::quiet_NaN());
}

void ZKSequenceManager::forgetSequenceRates (int sequenceIndex) noexcept
{
    for (int i = 0; i < numRateOverrides; ++i)
        if (sequenceIndex < 0 || i == sequenceIndex)
            rateOverrides[(size_t) i].store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_release);
}

void ZKSequenceManager::doStopAll()
{
    for (auto* player : players)
        player->stop();
    playerHasKey.fill (false);
}

void ZKSequenceManager::doResetAll()
{
    for (auto* player : players)
        player->reset();
    playerHasKey.fill (false);
}
