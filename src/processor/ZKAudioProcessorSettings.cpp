/*
 * Reads the user's settings, hands them to the sampler, logger and editor, and writes changes
 * back. readEngineSettings applies the stored engine values in one go, while most setters store a
 * value, pass it on and save. The MPE setters store first and then call applyMPESettings, which
 * reads everything again through the getters. userSettings may be null; getters then answer with
 * defaults and setters skip the storing. Numbers with fixed bounds go through readBounded, which
 * tolerates damaged text in the file.
 */
#include "processor/ZKAudioProcessor.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKEditorServices.h"

// The program's settings as the processor reads and writes them, and the MIDI layout they give.

namespace
{
// A number the settings file holds, within the bounds the program itself allows (the preferences'
// ranges): a value outside them is taken at the nearer bound, one that is no number at all as the
// fallback, each with a line in the log. Every instance in every host reads the same file.
struct BoundedSetting
{
    // The constants below fill these fields by position: key, low, high, fallback. Both bounds are
    // themselves allowed values.
    const char* key;
    int low, high, fallback;
};

constexpr BoundedSetting maxVoicesSetting { "maxVoices", 1, 500, ZKMPESampler::defaultMaxVoices };
constexpr BoundedSetting preloadSetting { "diskStreamingPreloadBufferSize", 4096, 262144, 65536 };
constexpr BoundedSetting readSetting { "diskStreamingReadBufferSize", 4096, 262144, 65536 };
constexpr BoundedSetting mpeChannelsSetting { "numMPEChannels", 0, 15, 15 };
constexpr BoundedSetting notePitchBendSetting { "notePitchBendRange", 0, 96, 48 };
constexpr BoundedSetting masterPitchBendSetting { "masterPitchBendRange", 0, 96, 2 };

// The fallback is a parameter of its own because some callers prefer a live value, such as the
// sampler's current buffer size, to the constant in the setting. It is returned as given, without
// being limited. Call this only when the key exists: a missing one reads as empty text and would
// be logged as a bad number.
int readBounded (juce::PropertiesFile& props, const BoundedSetting& setting, int fallback)
{
    const auto text = props.getValue (setting.key).trim();
    // Only one leading minus is taken off, so "-5" passes, while "--5", "+5" and "4.5" count as no
    // number.
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

    juce::String problem;
    int value = fallback;
    // The empty test is needed for "" and a lone "-", since containsOnly is true for empty text.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
    {
        problem = "is not a whole number";
    }
    else
    {
        // More digits than any bound has count as far beyond it.
        const auto number = digits.length() > 12 ? (text.startsWithChar ('-') ? -1000000000000LL : 1000000000000LL)
                                                 : text.getLargeIntValue();
        // Limits in 64 bits before narrowing to int: for maxVoices, "5000000000" becomes 500,
        // where narrowing first would have lost the real size.
        value = (int) juce::jlimit ((juce::int64) setting.low, (juce::int64) setting.high, number);
        if (value != number)
            problem = "lies outside " + juce::String (setting.low) + " to " + juce::String (setting.high);
    }

    // The file is left as it is, so a bad value is logged again at each read. The quoted text is
    // cut to 40 characters to keep the line short.
    if (problem.isNotEmpty())
        if (auto* logger = ZKLogger::getInstance())
            logger->logImportant ("The setting '" + juce::String (setting.key) + "' (\"" + text.substring (0, 40) + "\") of "
                                  + SettingsStore::fileOf (props).getFullPathName() + " " + problem + ": " + juce::String (value)
                                  + " is used.");
    return value;
}
} // namespace

// Sizes and voice count are passed on only when their key exists, so the sampler otherwise keeps
// what it has. The other values are always set, with defaults when nothing is stored.
void ZKAudioProcessor::readEngineSettings()
{
    auto* props = userSettings;

    const int mode = props != nullptr ? props->getIntValue ("sampleEngineMode", 2) : 2;
    // Any stored mode other than 1, such as 0 or 3, is taken as 2.
    sampler.setEngineMode (mode == 1 ? 1 : 2);

    if (props != nullptr && props->containsKey (preloadSetting.key))
        sampler.setPreloadBufferSize (readBounded (*props, preloadSetting, sampler.getPreloadBufferSize()));

    if (props != nullptr && props->containsKey (readSetting.key))
        sampler.setReadBufferSize (readBounded (*props, readSetting, sampler.getReadBufferSize()));

    sampler.setAutoEngineMode (props != nullptr ? props->getBoolValue ("sampleEngineAutoMode", true) : true);

    if (props != nullptr && props->containsKey (maxVoicesSetting.key))
        sampler.setMaxVoices (readBounded (*props, maxVoicesSetting, maxVoicesSetting.fallback));

    sampler.setDisableEffectsWhenNotInUse (shouldDisableEffectsWhenNotInUse());
    sampler.setSelectSamplesBasedOnAdjustedTuning (shouldSelectSamplesBasedOnAdjustedTuning() ? 1 : 0);

    if (auto* logger = ZKLogger::getInstance())
        logger->setThreshold (isDetailedLoggingEnabled() ? ZKLogLevel::detail : ZKLogLevel::standard);

    // A copy of the stored choice, which setMidiOutputEnabled keeps in step.
    midiOutputEnabled = isMidiOutputEnabled();

    // Comes after the mode and buffer sizes, so that whatever is rebuilt uses the new values.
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

// Without userSettings the choice reaches only the sampler, and the next readEngineSettings sets
// it back to false.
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
    // Without settings the output stays off even when asked for, which agrees with what
    // isMidiOutputEnabled reports.
    midiOutputEnabled = userSettings != nullptr && enabled;
    saveSettings();
}

bool ZKAudioProcessor::shouldOnscreenKeyboardRespondToComputerKeyboard()
{
    // On by default: both a missing settings object and a missing key give true.
    return userSettings == nullptr || userSettings->getBoolValue ("onscreenKeyboardShouldRespondToComputerKeyboard", true);
}

void ZKAudioProcessor::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond)
{
    if (userSettings != nullptr)
        userSettings->setValue ("onscreenKeyboardShouldRespondToComputerKeyboard", shouldRespond);
    // The editor services can be null; the choice is then only stored.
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
    // Stored as a number, not a bool: 0 or a missing key is off, any other number is on.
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
    // Takes effect at once, with the same mapping from choice to threshold as in
    // readEngineSettings.
    if (auto* logger = ZKLogger::getInstance())
        logger->setThreshold (enabled ? ZKLogLevel::detail : ZKLogLevel::standard);
}

bool ZKAudioProcessor::isMpeEnabled()
{
    return userSettings != nullptr && userSettings->getBoolValue ("mpeEnabled", false);
}

void ZKAudioProcessor::setMpeEnabled (bool enabled)
{
    // Must be stored before applyMPESettings, which gets no argument and asks isMpeEnabled
    // instead. The same order holds in the other MPE setters.
    if (userSettings != nullptr)
        userSettings->setValue ("mpeEnabled", enabled);
    applyMPESettings();
    saveSettings();
}

int ZKAudioProcessor::getNumMPEChannels()
{
    // A missing key gives 15 without a log line. A stored "20" also gives 15, but is logged.
    return userSettings != nullptr && userSettings->containsKey (mpeChannelsSetting.key)
               ? readBounded (*userSettings, mpeChannelsSetting, mpeChannelsSetting.fallback)
               : mpeChannelsSetting.fallback;
}

void ZKAudioProcessor::setNumMPEChannels (int channels)
{
    // Limited on the way in as well, so that a value set here never triggers the out-of-range log
    // line when read back: 20 is stored as 15, -3 as 0.
    if (userSettings != nullptr)
        userSettings->setValue ("numMPEChannels", juce::jlimit (0, 15, channels));
    applyMPESettings();
    saveSettings();
}

int ZKAudioProcessor::getNotePitchBendRange()
{
    return userSettings != nullptr && userSettings->containsKey (notePitchBendSetting.key)
               ? readBounded (*userSettings, notePitchBendSetting, notePitchBendSetting.fallback)
               : notePitchBendSetting.fallback;
}

void ZKAudioProcessor::setNotePitchBendRange (int semitones)
{
    if (userSettings != nullptr)
        userSettings->setValue ("notePitchBendRange", juce::jlimit (0, 96, semitones));
    applyMPESettings();
    saveSettings();
}

// Has two defaults: 2 without settings, but the loaded instrument's own range when settings exist
// and lack the key. That range is also the fallback for unreadable text, and it is returned
// unlimited.
int ZKAudioProcessor::getMasterPitchBendRange()
{
    if (userSettings == nullptr)
        return masterPitchBendSetting.fallback;
    return userSettings->containsKey (masterPitchBendSetting.key)
               ? readBounded (*userSettings, masterPitchBendSetting, instrument.pitchBendRange)
               : instrument.pitchBendRange;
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
    return userSettings != nullptr && userSettings->containsKey (maxVoicesSetting.key)
               ? readBounded (*userSettings, maxVoicesSetting, maxVoicesSetting.fallback)
               : maxVoicesSetting.fallback;
}

bool ZKAudioProcessor::shouldQueryForUpdates()
{
    // The key holds the opposite of the answer, so a missing key means that updates are queried.
    return userSettings == nullptr || ! userSettings->getBoolValue ("dontQueryForUpdate", false);
}

void ZKAudioProcessor::setQueryForUpdates (bool shouldQuery)
{
    if (userSettings != nullptr)
        userSettings->setValue ("dontQueryForUpdate", ! shouldQuery);
}

// Puts the sampler into MPE or legacy mode from the current settings. Setters call it after
// storing; anything else that changes what the getters return needs a new call to take effect.
void ZKAudioProcessor::applyMPESettings()
{
    // The limit is needed for the instrument's own range, which arrives unchecked: 120 would
    // become 96.
    const int masterRange = juce::jlimit (0, 96, getMasterPitchBendRange());

    if (isMpeEnabled())
    {
        juce::MPEZoneLayout layout;
        // Only a lower zone is set. Its master is channel 1 and the count gives the member
        // channels after it, so 15 means channels 2 to 16.
        layout.setLowerZone (juce::jlimit (0, 15, getNumMPEChannels()), juce::jlimit (0, 96, getNotePitchBendRange()), masterRange);
        sampler.setZoneLayout (layout);
        // Each MPE note normally has a channel to itself, so a bend follows the last note played
        // there; in legacy mode below it moves all notes on the channel.
        sampler.setPitchbendTrackingMode (juce::MPEInstrument::lastNotePlayedOnChannel);
    }
    else
    {
        // When legacy mode is already on, only the bend range changes. The end of the juce::Range
        // is exclusive, so 1 to 17 covers channels 1 to 16.
        if (sampler.isLegacyModeEnabled())
            sampler.setLegacyModePitchbendRange (masterRange);
        else
            sampler.enableLegacyMode (masterRange, juce::Range<int> (1, 17));

        sampler.setPitchbendTrackingMode (juce::MPEInstrument::allNotesOnChannel);
    }
}
