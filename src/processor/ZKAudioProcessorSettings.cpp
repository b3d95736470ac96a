#include "processor/ZKAudioProcessor.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKEditorServices.h"

// The program's settings as the processor reads and writes them, and the MIDI layout they give.

void ZKAudioProcessor::readEngineSettings()
{
    auto* props = userSettings;

    const int mode = props != nullptr ? props->getIntValue ("sampleEngineMode", 2) : 2;
    sampler.setEngineMode (mode == 1 ? 1 : 2);

    if (props != nullptr && props->containsKey ("diskStreamingPreloadBufferSize"))
        sampler.setPreloadBufferSize (props->getIntValue ("diskStreamingPreloadBufferSize", 0));

    if (props != nullptr && props->containsKey ("diskStreamingReadBufferSize"))
        sampler.setReadBufferSize (props->getIntValue ("diskStreamingReadBufferSize", 0));

    sampler.setAutoEngineMode (props != nullptr ? props->getBoolValue ("sampleEngineAutoMode", true) : true);

    if (props != nullptr && props->containsKey ("maxVoices"))
        sampler.setMaxVoices (props->getIntValue ("maxVoices", ZKMPESampler::defaultMaxVoices));

    sampler.setDisableEffectsWhenNotInUse (shouldDisableEffectsWhenNotInUse());
    sampler.setSelectSamplesBasedOnAdjustedTuning (shouldSelectSamplesBasedOnAdjustedTuning() ? 1 : 0);

    if (auto* logger = ZKLogger::getInstance())
        logger->setThreshold (isDetailedLoggingEnabled() ? ZKLogLevel::detail : ZKLogLevel::standard);

    midiOutputEnabled = isMidiOutputEnabled();

    sampler.rebuildBuffersIfNeeded();
}

void ZKAudioProcessor::saveSettings()
{
    settings.saveIfNeeded();
}

bool ZKAudioProcessor::shouldDisableEffectsWhenNotInUse()
{
    return userSettings != nullptr && userSettings->getBoolValue ("disableEffectsWhenNotInUse", false);
}

void ZKAudioProcessor::setDisableEffectsWhenNotInUse (bool shouldDisable)
{
    if (userSettings != nullptr)
        userSettings->setValue ("disableEffectsWhenNotInUse", shouldDisable);
    saveSettings();
    sampler.setDisableEffectsWhenNotInUse (shouldDisable);
}

bool ZKAudioProcessor::isMidiOutputEnabled()
{
    return userSettings != nullptr && userSettings->getBoolValue ("midiOutputEnabled", false);
}

void ZKAudioProcessor::setMidiOutputEnabled (bool enabled)
{
    if (userSettings != nullptr)
        userSettings->setValue ("midiOutputEnabled", enabled);
    midiOutputEnabled = userSettings != nullptr && enabled;
    saveSettings();
}

bool ZKAudioProcessor::shouldOnscreenKeyboardRespondToComputerKeyboard()
{
    return userSettings == nullptr || userSettings->getBoolValue ("onscreenKeyboardShouldRespondToComputerKeyboard", true);
}

void ZKAudioProcessor::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond)
{
    if (userSettings != nullptr)
        userSettings->setValue ("onscreenKeyboardShouldRespondToComputerKeyboard", shouldRespond);
    if (auto* editor = getEditorServices())
        editor->setOnscreenKeyboardShouldRespondToComputerKeyboard (shouldRespond);
    saveSettings();
}

bool ZKAudioProcessor::shouldForceBarebonesLayout()
{
    return userSettings != nullptr && userSettings->getBoolValue ("forceBarebonesLayout", false);
}

void ZKAudioProcessor::setForceBarebonesLayout (bool force)
{
    if (userSettings != nullptr)
        userSettings->setValue ("forceBarebonesLayout", force);
    saveSettings();
}

bool ZKAudioProcessor::shouldSelectSamplesBasedOnAdjustedTuning()
{
    return userSettings != nullptr && userSettings->getIntValue ("selectSamplesBasedOnAdjustedTuning", 0) != 0;
}

void ZKAudioProcessor::setSelectSamplesBasedOnAdjustedTuning (bool shouldSelect)
{
    if (userSettings != nullptr)
        userSettings->setValue ("selectSamplesBasedOnAdjustedTuning", shouldSelect ? 1 : 0);
    sampler.setSelectSamplesBasedOnAdjustedTuning (shouldSelect ? 1 : 0);
    saveSettings();
}

bool ZKAudioProcessor::isDetailedLoggingEnabled()
{
    return userSettings != nullptr && userSettings->getBoolValue ("detailedLoggingEnabled", false);
}

void ZKAudioProcessor::setDetailedLoggingEnabled (bool enabled)
{
    if (userSettings != nullptr)
        userSettings->setValue ("detailedLoggingEnabled", enabled);
    saveSettings();
    if (auto* logger = ZKLogger::getInstance())
        logger->setThreshold (enabled ? ZKLogLevel::detail : ZKLogLevel::standard);
}

bool ZKAudioProcessor::isMpeEnabled()
{
    return userSettings != nullptr && userSettings->getBoolValue ("mpeEnabled", false);
}

void ZKAudioProcessor::setMpeEnabled (bool enabled)
{
    if (userSettings != nullptr)
        userSettings->setValue ("mpeEnabled", enabled);
    applyMPESettings();
    saveSettings();
}

int ZKAudioProcessor::getNumMPEChannels()
{
    return userSettings != nullptr ? userSettings->getIntValue ("numMPEChannels", 15) : 15;
}

void ZKAudioProcessor::setNumMPEChannels (int channels)
{
    if (userSettings != nullptr)
        userSettings->setValue ("numMPEChannels", juce::jlimit (0, 15, channels));
    applyMPESettings();
    saveSettings();
}

int ZKAudioProcessor::getNotePitchBendRange()
{
    return userSettings != nullptr ? userSettings->getIntValue ("notePitchBendRange", 48) : 48;
}

void ZKAudioProcessor::setNotePitchBendRange (int semitones)
{
    if (userSettings != nullptr)
        userSettings->setValue ("notePitchBendRange", juce::jlimit (0, 96, semitones));
    applyMPESettings();
    saveSettings();
}

int ZKAudioProcessor::getMasterPitchBendRange()
{
    return userSettings != nullptr ? userSettings->getIntValue ("masterPitchBendRange", instrument.pitchBendRange) : 2;
}

void ZKAudioProcessor::setMasterPitchBendRange (int semitones)
{
    if (userSettings != nullptr)
        userSettings->setValue ("masterPitchBendRange", juce::jlimit (0, 96, semitones));
    applyMPESettings();
    saveSettings();
}

int ZKAudioProcessor::getMaxVoices()
{
    return userSettings != nullptr ? userSettings->getIntValue ("maxVoices", ZKMPESampler::defaultMaxVoices)
                                   : ZKMPESampler::defaultMaxVoices;
}

bool ZKAudioProcessor::shouldQueryForUpdates()
{
    return userSettings == nullptr || ! userSettings->getBoolValue ("dontQueryForUpdate", false);
}

void ZKAudioProcessor::setQueryForUpdates (bool shouldQuery)
{
    if (userSettings != nullptr)
        userSettings->setValue ("dontQueryForUpdate", ! shouldQuery);
}

void ZKAudioProcessor::applyMPESettings()
{
    const int masterRange = juce::jlimit (0, 96, getMasterPitchBendRange());

    if (isMpeEnabled())
    {
        juce::MPEZoneLayout layout;
        layout.setLowerZone (juce::jlimit (0, 15, getNumMPEChannels()), juce::jlimit (0, 96, getNotePitchBendRange()), masterRange);
        sampler.setZoneLayout (layout);
        sampler.setPitchbendTrackingMode (juce::MPEInstrument::lastNotePlayedOnChannel);
    }
    else
    {
        if (sampler.isLegacyModeEnabled())
            sampler.setLegacyModePitchbendRange (masterRange);
        else
            sampler.enableLegacyMode (masterRange, juce::Range<int> (1, 17));

        sampler.setPitchbendTrackingMode (juce::MPEInstrument::allNotesOnChannel);
    }
}
