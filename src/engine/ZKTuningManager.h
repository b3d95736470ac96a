#pragma once

#include "engine/Tunings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/** The processor's tuning: the current scale, keyboard mapping and A4 frequency, the tuning table built
    from them, and the files they came from. The engine keeps working in MIDI note numbers: retuneNote()
    gives, for each MIDI note, the fractional MIDI note that sounds in the current tuning.

    The loading operations run on the message thread. Each either succeeds completely or throws
    Tunings::TuningError and leaves the whole tuning (scale, mapping, table, files, A4) as it was.
    retuneNote() runs on the audio thread: it reads one atomic entry of a table of sounding notes that
    every change rebuilds aside, so it never waits, allocates or sees a half-built tuning entry. Each
    entry is the exact note of its frequency, limited to the audible range of 8 Hz to 13000 Hz. */
class ZKTuningManager
{
public:
    static constexpr float minA4Frequency = 50.0f;
    static constexpr float maxA4Frequency = 1000.0f;

    /** The largest tuning file read: scale and keyboard-mapping files hold a few kilobytes (a line for
        each tone or key). A larger one is refused before it is read. */
    static constexpr juce::int64 maxTuningFileBytes = 512 * 1024;

    ZKTuningManager();

    /** 12-tone equal temperament on the default mapping, A4 at 440 Hz, no files, retuning off. */
    void revertToDefaultTuning();

    /** Tunes MIDI note 69 to hz (50 to 1000 Hz) on the current scale; forgets the keyboard-mapping file.
        Throws Tunings::TuningError for a frequency outside that range or when the table cannot be built. */
    void setA69Frequency (float hz);

    /** The default keyboard mapping on the current scale; forgets the keyboard-mapping file. */
    void resetKeyboardMapping();

    /** Loads a keyboard-mapping file (a local file only); throws Tunings::TuningError on failure. */
    void readKBMFile (const juce::URL& url);

    /** 12-tone equal temperament with the current mapping; forgets the scale file. */
    void resetScale();

    /** Loads a scale file (a local file only); throws Tunings::TuningError on failure. */
    void readSCLUrl (const juce::URL& url);

    /** The sounding fractional MIDI note of a MIDI note under the current tuning. Audio thread. */
    float retuneNote (int note) const noexcept;

    bool isTuningActive() const noexcept { return tuningActive.load (std::memory_order_acquire); }
    float getA4Frequency() const noexcept { return a4Frequency; }
    const juce::URL& getSclFile() const noexcept { return sclFile; }
    const juce::URL& getKbmFile() const noexcept { return kbmFile; }
    const Tunings::SclScale& getScale() const noexcept { return scale; }
    const Tunings::KbmMapping& getMapping() const noexcept { return mapping; }
    const Tunings::TuningTable& getTuningTable() const noexcept { return tuningTable; }

private:
    static std::string readTuningFile (const juce::URL& url);
    void publishSoundingNotes();

    std::atomic<bool> tuningActive { false };
    Tunings::TuningTable tuningTable;
    Tunings::SclScale scale;
    Tunings::KbmMapping mapping;
    juce::URL sclFile;
    juce::URL kbmFile;
    float a4Frequency = 440.0f;

    // The sounding note of each table entry, read by retuneNote() on the audio thread.
    std::array<std::atomic<float>, Tunings::TuningTable::numEntries> soundingNotes;

    JUCE_DECLARE_NON_COPYABLE (ZKTuningManager)
};
