/*
 * Sets up and takes down what the shell tests run against: a processor, its editor, files on disk,
 * and fakes for the desktop's dialogs and web browser. The fixture points a processor at a
 * temporary library folder, and open() then wraps its editor in an EditorHolder, which owns it.
 * Waiting helpers pump the message loop, so a test can click or load and check the result on the
 * next line. The shell factories and the platform's runners are shared by the whole process, so
 * what one test puts there must be taken out again. Teardown goes editor, messages, processor, in
 * that order.
 */
#include "ShellTestSupport.h"

#include "app/ZKAccountWiring.h"
#include "app/ZKAppWiring.h"
#include "app/ZKLibraryBrowserWiring.h"
#include "app/ZKPresetEditorWiring.h"
#include "support/Snapshots.h"
#include "support/ProcessorSupport.h"

#include <cstdlib>

namespace shelltest
{
std::unique_ptr<ZKAudioProcessor> makeProcessor()
{
    return zktest::makeOfflineProcessor ({ false });
}

void useTheProgramsOwnViews()
{
    ZKShellPlatform::setFileDialogRunner ({});
    ZKAppWiring::registerFactories();
    // Clearing comes before the three registrations below, because after them it would wipe out
    // what they put in.
    ZKShellFactories::get() = {};
    ZKPresetEditorWiring::registerPresetEditor();
    ZKLibraryBrowserWiring::registerFactories();
    ZKAccountWiring::registerFactories();
}

void closeWindowAndProcessor (std::unique_ptr<EditorHolder>& holder, ZKAudioProcessorEditor*& editor,
                              std::unique_ptr<ZKAudioProcessor>& processor)
{
    // The editor pointer only borrows what the holder owns, so it is nulled with it and a second
    // call skips this block.
    if (editor != nullptr)
    {
        editor->removeFromDesktop();
        holder.reset();
        editor = nullptr;
    }
    // Messages the editor left behind are delivered while the processor they may refer to still
    // exists.
    flushMessages();
    processor.reset();
    ZKShellFactories::get() = {};
}

void welcomeWithLibraryFolder (ZKAudioProcessor& processor, const juce::File& library)
{
    processor.settings.getUserSettings()->setValue ("welcomeScreenAlreadyShown", true);
    library.createDirectory();
    processor.fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
}

juce::File writeTone (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // JUCE's FileOutputStream appends to an existing file, so an old tone would otherwise stay in
    // front of the new one.
    file.deleteFile();

    // A tenth of a second at 44100 Hz, which holds 44 cycles of the 440 Hz tone.
    const int frames = 4410;
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0));

    juce::WavAudioFormat wav;
    // The writer owns the stream. Its destructor closes the file as this function ends, so the
    // caller can read the tone at once.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

juce::File writePreset (const juce::File& file, const juce::StringArray& samplePaths, const juce::String& rootAttributes,
                        const juce::String& uiElement)
{
    // Attributes, paths and the UI element go in exactly as given, so callers pass text that is
    // already valid XML.
    juce::String xml = "<Corvalinthrop" + (rootAttributes.isNotEmpty() ? " " + rootAttributes : juce::String()) + ">";
    xml << uiElement << "<groups><group>";
    // Each sample covers the keys 0 to 127 with root note 60, so a test can look for rootNote="60"
    // to see that a file is unchanged.
    for (const auto& p : samplePaths)
        xml << "<sample path=\"" << p << "\" rootNote=\"60\" loNote=\"0\" hiNote=\"127\"/>";
    xml << "</group></groups></Corvalinthrop>";

    file.getParentDirectory().createDirectory();
    file.replaceWithText (xml);
    return file;
}

bool openAndWait (ZKAudioProcessor& p, const juce::File& f)
{
    const auto result = p.fileManager.openURL (juce::URL (f), false, false, ZKFileManager::originUser);
    if (! result.success)
        return false;

    // True means the load ended, not that it succeeded: openFailed counts as an end too. The state
    // is checked together with the progress flag, so a final state alone is not enough while a
    // load is still running.
    auto& status = p.fileManager.loadingStatus;
    const bool finished = zktest::runMessageLoopUntil ([&status]
    {
        const int state = status.state.load();
        return ! status.loadingInProgress.load()
               && (state == ZKFileManager::LoadingStatus::complete || state == ZKFileManager::LoadingStatus::openFailed);
    }, 20000);
    flushMessages();
    return finished;
}

void flushMessages()
{
    // Messages are delivered in order: once a marker posted now has arrived, everything posted before
    // it has been handled. A few rounds let the messages those posted arrive too.
    for (int round = 0; round < 3; ++round)
    {
        // The marker is shared with the callback, so a message that arrives after the wait has
        // given up still writes to a live bool.
        auto arrived = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([arrived] { *arrived = true; });
        zktest::runMessageLoopUntil ([arrived] { return *arrived; }, 20000);
    }
}

void click (juce::Button& button)
{
    // triggerClick() only posts the click, so the flush delivers it as well as its effects. The
    // button may be deleted by its own click and is not touched afterwards.
    button.triggerClick();
    flushMessages();
}

int idOf (const juce::PopupMenu& menu, const juce::String& text)
{
    // The first match wins when several items have the same text. JUCE keeps 0 for "nothing
    // chosen", so it cannot be mistaken for an item.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return it.getItem().itemID;
    return 0;
}

void clickBackground (ZKModalManager& manager)
{
    // The event is made by hand and handed straight to the manager, so no window is needed.
    // Messages it causes are not flushed here. The point (2, 2) must not be covered by a dialog.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> position (2.0f, 2.0f);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (source, position, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &manager, &manager, now,
                                  position, now, 1, false);
    manager.mouseDown (event);
}

juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    zktest::saveSnapshot (image, "ui_shell_" + name);
    return image;
}

//==============================================================================
EditorHolder::EditorHolder (ZKAudioProcessor& p) : processor (p)
{
    // JUCE returns the editor that is already active, if there is one. Two holders on one
    // processor would therefore delete the same editor twice.
    editor = dynamic_cast<ZKAudioProcessorEditor*> (p.createEditorIfNeeded());
}

EditorHolder::~EditorHolder()
{
    close();
}

void EditorHolder::close()
{
    if (editor != nullptr)
    {
        // As a host does: the processor hears of it in the editor's destructor.
        delete editor;
        editor = nullptr;
    }
}

//==============================================================================
FakeDesktop::FakeDesktop()
{
    ZKShellPlatform::forgetLastChosenFolder();
    // The answer is copied when the dialog is asked for, so a test sets it before the click. The
    // posted reply holds only copies and may arrive after this object has gone.
    ZKShellPlatform::setFileDialogRunner ([this] (const ZKShellPlatform::FileDialogRequest& r, ZKShellPlatform::FileDialogCallback chosen)
    {
        requests.add (r);
        // The answer comes later, as a real chooser's does.
        juce::MessageManager::callAsync ([chosen, url = answer] { chosen (url); });
    });
    ZKShellPlatform::setWebPageOpener ([this] (const juce::String& address)
    {
        pagesOpened.add (address);
        return true;
    });
}

FakeDesktop::~FakeDesktop()
{
    // Both functions hold a pointer to this object, so they must go before it does.
    ZKShellPlatform::setFileDialogRunner ({});
    ZKShellPlatform::setWebPageOpener ({});
}
} // namespace shelltest

namespace shelltest
{
ShellFixture::ShellFixture()
{
    // The program fills the factories when it makes its first editor; these tests start from empty slots.
    ZKAppWiring::registerFactories();
    ZKShellFactories::get() = {};

    auto& s = settings();
    s.setValue ("welcomeScreenAlreadyShown", true);
    const auto library = folder.getChildFile ("Library");
    library.createDirectory();
    processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
}

ShellFixture::~ShellFixture()
{
    // The fake desktop and the factories still exist here, but the members of a derived fixture
    // are already gone. A fixture whose members the dialogs use must call close() in its own
    // destructor.
    holder.reset();
    flushMessages();
    processor.reset();
}

ZKAudioProcessorEditor& ShellFixture::open (bool runFirstShow)
{
    // Call close() before opening again: the new holder is made before the old one is released,
    // and would be given the very editor that the old one then deletes.
    holder = std::make_unique<EditorHolder> (*processor);
    editor = holder->editor;
    if (runFirstShow)
        editor->timerCallback();
    return *editor;
}
} // namespace shelltest
