#include "processor/standalone/ZKApplication.h"

#include "processor/ZKAudioProcessor.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileArgument.h"

ZKApplication::ZKApplication()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;

    // A second copy passes its arguments to the running one and ends.
    handedOver = ZKInstanceChannel::sendToRunningInstance (handedOverArguments());
}

ZKApplication::~ZKApplication()
{
    instanceChannel.reset();
    mainWindow.reset();
}

class ZKApplication::Window : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    // Closing the window is quitting the program: the same question comes first.
    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};

juce::StandaloneFilterWindow* ZKApplication::createWindow()
{
    return new Window (getApplicationName(),
                       juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                       settings.getUserSettings(), false, {}, nullptr, {});
}

void ZKApplication::initialise (const juce::String&)
{
    if (! handedOver)
    {
        instanceChannel = std::make_unique<ZKInstanceChannel> ([] (const juce::String& commandLine)
        {
            juce::MessageManager::callAsync ([commandLine]
            {
                if (auto* app = dynamic_cast<ZKApplication*> (juce::JUCEApplicationBase::getInstance()))
                    app->anotherInstanceStarted (commandLine);
            });
        });

        // Two copies started at the same moment: the one that could not take the channel hands over.
        if (! instanceChannel->startListening())
        {
            instanceChannel.reset();
            handedOver = ZKInstanceChannel::sendToRunningInstance (handedOverArguments());
        }
    }

    if (handedOver)
    {
        quit();
        return;
    }

    // The state of the previous run is never restored: the file manager decides what loads first.
    // The key is removed from the fallback settings too, which read the same file.
    settings.openFiles();
    if (auto* props = settings.getUserSettings())
    {
        props->removeValue ("filterState");
        if (auto* fallback = props->getFallbackPropertySet())
            fallback->removeValue ("filterState");
    }

    mainWindow.reset (createWindow());
    mainWindow->setVisible (true);

    for (const auto& argument : getCommandLineParameterArray())
        if (openFileArgument (argument))
            break;
}

void ZKApplication::shutdown()
{
    instanceChannel.reset();
    mainWindow.reset();
    settings.saveIfNeeded();
}

// The arguments as the system split them, a line each: Windows hands a program its command line
// unsplit, with its own quoting, so the running copy must not have to split it again.
juce::String ZKApplication::handedOverArguments()
{
    return getCommandLineParameterArray().joinIntoString ("\n");
}

void ZKApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    for (const auto& argument : juce::StringArray::fromLines (commandLine))
        if (openFileArgument (argument))
            break;
}

bool ZKApplication::openFileArgument (const juce::String& argument)
{
    const auto file = acceptFileArgument (argument, juce::File::getCurrentWorkingDirectory());
    if (file == juce::File() || mainWindow == nullptr)
        return false;

    auto* processor = dynamic_cast<ZKAudioProcessor*> (mainWindow->getAudioProcessor());
    if (processor == nullptr)
        return false;

    processor->fileManager.loadingStatus.hostStateReloadAllowed = false;
    processor->fileManager.openFile (juce::URL (file), false, false, ZKFileManager::originCommandLine);
    return true;
}

void ZKApplication::systemRequestedQuit()
{
    if (! askBeforeQuitting())
        quitNow();
}

bool ZKApplication::askBeforeQuitting()
{
    auto* processor = mainWindow != nullptr ? dynamic_cast<ZKAudioProcessor*> (mainWindow->getAudioProcessor()) : nullptr;
    if (processor == nullptr || ! processor->fileManager.hasUnsavedEdits())
        return false;

    auto* editor = processor->getEditorServices();
    if (editor == nullptr)
        return false;

    editor->confirmLeavingEditedPreset ([]
    {
        if (auto* app = dynamic_cast<ZKApplication*> (juce::JUCEApplicationBase::getInstance()))
            app->quitNow();
    });
    return true;
}

void ZKApplication::quitNow()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    auto* modalManager = juce::ModalComponentManager::getInstance();
    const int active = modalManager->getNumModalComponents();

    for (int i = 0; i < active; ++i)
        if (auto* component = modalManager->getModalComponent (0))
            component->exitModalState (0);

    if (active == 0)
    {
        quit();
        return;
    }

    juce::Timer::callAfterDelay (100, []
    {
        if (auto* app = dynamic_cast<ZKApplication*> (juce::JUCEApplicationBase::getInstance()))
            app->quitNow();
    });
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new ZKApplication();
}
