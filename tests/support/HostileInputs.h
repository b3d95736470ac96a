#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Settings files and host state that once made the program read past their end or end: the smallest
// inputs a fuzzing run found, in base64. Every door that reads outside text is tried with them.
namespace zktest
{
struct HostileInput
{
    const char* name;
    const char* base64;
};

inline juce::MemoryBlock fromBase64 (const char* text)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, text);
    return out.getMemoryBlock();
}

// Binary settings ("PROP", a count, then names and values ended by a zero byte) whose strings are
// not UTF-8 and whose counts run past the file, and a plain XML settings file whose value the
// framework cannot write back when it reads it.
inline const std::vector<HostileInput>& hostileSettingsFiles()
{
    static const std::vector<HostileInput> inputs {
        { "A: a value cut off in a byte that starts a sequence", "UFJPUFBSQT7/ADxBPv8=" },
        { "B: a quoted value ending in one", "UFJPUAIAAAD/ADw3IC49Iv8=" },
        { "C: an element after an entity", "UFJPUP//UAImADxDPv8=" },
        { "D: a lone byte that starts a sequence", "UFJPUAIAVElFAP0=" },
        { "E: a sequence cut off by the end", "UFJPUAIBDTxBAOk=" },
        { "F: a value with mixed content", "PFBST1BFUlRJRVM+PFZBTFVFIG5hbWU9ImsiPjxhPnQ8Yj48Yy8+PC9iPjwvYT48L1ZBTFVFPjwvUFJPUEVSVElFUz4=" },
    };
    return inputs;
}

// Host state in the framework's wrapper whose text is cut off inside a sequence by the end of the data.
constexpr const char* hostileHostState = "VkMyIQQAAAA8QT7/";
} // namespace zktest
