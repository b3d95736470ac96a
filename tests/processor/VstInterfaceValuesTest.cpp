// The VST interface's values and layouts the plug-in and our VST hosts are built with (the patched
// copy of the fst headers): where the headers held placeholders, hosts read pins that were never
// active nor stereo, were asked to refresh their display by an opcode no host knows, and the
// plug-in wrote its pins' short labels past a host's structure.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <cstddef>

TEST (VstInterfaceValues, PinPropertiesHaveTheInterfacesLayoutAndFlags)
{
    EXPECT_EQ (offsetof (VstPinProperties, flags), 64u);
    EXPECT_EQ (offsetof (VstPinProperties, arrangementType), 68u);
    EXPECT_EQ (offsetof (VstPinProperties, shortLabel), 72u);
    EXPECT_EQ (sizeof (VstPinProperties), 128u); // with the 48 reserved bytes at its end

    EXPECT_EQ ((int) kVstPinIsActive, 1);
    EXPECT_EQ ((int) kVstPinIsStereo, 2);
    EXPECT_EQ ((int) kVstPinUseSpeaker, 4);
}

TEST (VstInterfaceValues, OpcodesAreTheInterfacesNumbers)
{
    const struct
    {
        const char* name;
        int value, expected;
    } cases[] = {
        { "audioMasterUpdateDisplay", audioMasterUpdateDisplay, 42 },
        { "audioMasterGetCurrentProcessLevel", audioMasterGetCurrentProcessLevel, 23 },
        { "effSetBypass", effSetBypass, 44 },
        { "effGetTailSize", effGetTailSize, 52 },
        { "effGetNumMidiInputChannels", effGetNumMidiInputChannels, 78 },
        { "effGetNumMidiOutputChannels", effGetNumMidiOutputChannels, 79 },
        { "effGetOutputProperties", effGetOutputProperties, 34 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.value, c.expected) << c.name;
}
