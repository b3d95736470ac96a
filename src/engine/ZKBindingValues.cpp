#include "engine/ZKBindingValues.h"

#include "engine/ZKSequencePlayer.h"
#include "modulation/ZKBinding.h"

namespace zkbindings
{
namespace
{
namespace Param = BindingParameter;

// Whether a text, without the blanks around it, holds only characters of a number. Reads in place.
bool isNumberText (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
            continue;

        // Only blanks may follow.
        while (p.isWhitespace())
            ++p;

        return p.isEmpty();
    }

    return true;
}
} // namespace

juce::var sequenceKeyword (const juce::var& value, std::initializer_list<const char*> keywords)
{
    if (value.isString() && ! isNumberText (value.toString()))
        return value;

    const int last = (int) keywords.size() - 1;
    const int code = juce::jlimit (0, last, (int) (double) value);
    return juce::String (*(keywords.begin() + code));
}

int sequenceCode (const juce::var& value, int numKeywords, int (*fromString) (const juce::String&)) noexcept
{
    if (value.isString() && ! isNumberText (value.toString()))
        return fromString (value.toString());

    return juce::jlimit (0, numKeywords - 1, (int) (double) value);
}

void applyBindingSettingAtOnce (ZKBinding& target, int parameter, const juce::var& value) noexcept
{
    switch (parameter)
    {
        case Param::ENABLED:                       target.enabled = (bool) value; break;
        case Param::SEQ_INDEX:                     target.seqIndex = (int) (double) convert (value, As::number); break;
        case Param::SEQ_PLAYBACK_RATE:             target.seqPlaybackRate = juce::jlimit (0.001f, 8096.0f, (float) (double) value); break;
        case Param::SEQ_TRANSPOSE_WITH_ROOT_NOTE:  target.seqTransposeWithRootNote = (int) ZKSequencePlayer::readNoteNumber (value); break;
        case Param::SEQ_TRANSPOSE:                 target.seqTranspose = (int) value; break;
        case Param::SEQ_TRACK_MIDI_INPUT_VELOCITY: target.seqTrackMidiInputVelocity = (float) (double) value; break;
        case Param::SEQ_LOOP_MODE:                 target.seqLoopMode = sequenceCode (value, 5, SequenceLoopMode::fromString); break;
        case Param::SEQ_TRIGGER_BEHAVIOR:          target.seqTriggerBehavior = sequenceCode (value, 3, SequenceTriggerBehavior::fromString); break;
        default: break;
    }
}
} // namespace zkbindings
