#pragma once

#include "foundation/SettingsStore.h"
#include "foundation/ZKVersion.h"
#include "processor/standalone/ZKInstanceChannel.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The standalone program: one copy at a time, a window holding the editor, its own settings file for
// the window and the devices, and the files named on its command line (or handed over by a later copy).
class ZKApplication : public juce::JUCEApplication
{
public:
    ZKApplication();
    ~ZKApplication() override;

    const juce::String getApplicationName() override { return "Corvalinthrop"; }
    const juce::String getApplicationVersion() override { return ZKVersion::text(); }
    // One copy runs per user: the instance channel, not JUCE's machine-wide lock (whose hand-over of
    // the command line does not reach the running copy on every platform), keeps it so.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    virtual juce::StandaloneFilterWindow* createWindow();

    // Opens a preset, bundle or library archive named by the argument; false when it names none.
    bool openFileArgument (const juce::String& argument);

    // The window's close button quits the program as the system's request to quit does.
    class Window;

private:
    // Unsaved edits in the preset editor: the user is asked first, and the program quits once they
    // were saved or discarded (true then); false when nothing needs asking.
    bool askBeforeQuitting();
    static juce::String handedOverArguments();
    void quitNow();

    SettingsStore settings { "CorvalinthropStandalone.xml" };
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<ZKInstanceChannel> instanceChannel;
    bool handedOver = false;
};
