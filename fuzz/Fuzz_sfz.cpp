// Feeds arbitrary bytes to the SFZ reader and converts whatever it read into a preset.
#include "processor/import/ZKPresetConverter.h"
#include "processor/import/ZKSFZParser.h"

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The importers describe every problem on the standard streams; the fuzzer needs none of it.
    std::cout.rdbuf (nullptr);
    std::cerr.rdbuf (nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ZKSFZParser parser;
    // Given no folder, the text includes no file: the fuzzer reads nothing but its input, as the
    // bytes of a file are read (NUL characters and byte-order marks included).
    parser.parseSFZData (data, size);
    static ZKPresetConverter converter;   // its format registry is costly to build per input
    converter.convertSFZToPreset (parser.root);
    if (auto xml = converter.presetTree.createXml())
        (void) xml->toString();
    return 0;
}
