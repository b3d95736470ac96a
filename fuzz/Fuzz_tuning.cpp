// Opens arbitrary bytes as tuning files through the tuning manager, as a user choosing them does. An
// input with a NUL in it is a scale file (before the NUL) and a keyboard-mapping file (after it),
// loaded one after the other; any other input is opened once as a scale and once as a mapping on
// the default tuning. A note of A4 is then set on whatever scale was loaded. Every load either
// succeeds or leaves the whole tuning as it was, and every note sounds within the audible range.
#include "engine/ZKTuningManager.h"

#include "FuzzFolder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
juce::File folder;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

struct Tuning
{
    explicit Tuning (const ZKTuningManager& t)
        : ratios (t.getTuningTable().frequencyRatios),
          scaleText (t.getScale().rawText),
          mappingText (t.getMapping().rawText),
          scl (t.getSclFile().toString (false)),
          kbm (t.getKbmFile().toString (false)),
          a4 (t.getA4Frequency()),
          active (t.isTuningActive())
    {
    }

    bool operator== (const Tuning& o) const
    {
        return std::memcmp (ratios.data(), o.ratios.data(), sizeof (ratios)) == 0 && scaleText == o.scaleText
               && mappingText == o.mappingText && scl == o.scl && kbm == o.kbm
               && std::memcmp (&a4, &o.a4, sizeof (a4)) == 0 && active == o.active;
    }

    std::array<double, Tunings::TuningTable::numEntries> ratios;
    std::string scaleText, mappingText;
    juce::String scl, kbm;
    float a4;
    bool active;
};

void checkNotes (const ZKTuningManager& tuning)
{
    if (! tuning.isTuningActive())
        return;

    // 8 Hz and 13000 Hz as notes, with room for rounding.
    const auto lowest = (float) (12.0 * std::log2 (8.0 / 220.0) + 57.0) - 0.001f;
    const auto highest = (float) (12.0 * std::log2 (13000.0 / 220.0) + 57.0) + 0.001f;

    for (int note = -300; note < 300; ++note)
    {
        const auto sounding = tuning.retuneNote (note);
        if (! (sounding >= lowest && sounding <= highest))
            fail ("a note sounds outside the audible range");
    }
}

void attempt (ZKTuningManager& tuning, const std::function<void()>& change)
{
    const Tuning before (tuning);

    try
    {
        change();
    }
    catch (const Tunings::TuningError&)
    {
        if (! (Tuning (tuning) == before))
            fail ("a tuning change that failed left the tuning changed");
    }

    checkNotes (tuning);
}

juce::URL fileWith (const char* name, const uint8_t* data, size_t size)
{
    const auto file = folder.getChildFile (name);
    file.replaceWithData (data, size);
    return juce::URL (file);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    folder = zkfuzz::makeOwnFolder ("tuning-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ZKTuningManager tuning;
    const auto* nul = static_cast<const uint8_t*> (std::memchr (data, 0, size));

    if (nul != nullptr)
    {
        const auto scale = fileWith ("fuzz.scl", data, (size_t) (nul - data));
        const auto mapping = fileWith ("fuzz.kbm", nul + 1, size - (size_t) (nul - data) - 1);
        attempt (tuning, [&] { tuning.readSCLUrl (scale); });
        attempt (tuning, [&] { tuning.readKBMFile (mapping); });
    }
    else
    {
        const auto scale = fileWith ("fuzz.scl", data, size);
        const auto mapping = fileWith ("fuzz.kbm", data, size);
        attempt (tuning, [&] { tuning.readKBMFile (mapping); });
        attempt (tuning, [&] { tuning.resetKeyboardMapping(); });
        attempt (tuning, [&] { tuning.readSCLUrl (scale); });
    }

    attempt (tuning, [&] { tuning.setA69Frequency (432.0f); });
    return 0;
}
