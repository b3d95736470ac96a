// Feeds arbitrary bytes to the MIDI file import at every quantize step the dialog offers.
#include "editors/ZKMidiFileImport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const int steps : { 4, 32, ZKMidiFileImport::noQuantize })
    {
        const auto result = ZKMidiFileImport::importSequence (data, size, "fuzz", steps);
        if (result.succeeded())
            (void) result.sequence.toXmlString();
    }
    return 0;
}
