#include "app/ZKPresetEditorWiring.h"

#include "editors/ZKSampleEditor.h"
#include "editors/ZKSequenceManagerModal.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKModal.h"

namespace
{
// The editor window as the preset editor sees it.
class EditorWindowHost : public ZKPresetEditorHost
{
public:
    EditorWindowHost (ZKAudioProcessor& p, ZKAudioProcessorEditor& e, ZKModalManager& m)
        : processor (p), editor (e), modals (m)
    {
    }

    void showMainView() override { editor.showView (ZKAudioProcessorEditor::viewMain, false); }
    void showLoadPresetDialog() override { editor.showLoadPresetDialog(); }
    void showSavePresetDialog() override { editor.showSavePresetDialog(); }
    void showPresetXML() override { editor.showPresetXML(); }
    void setWindowBounds (juce::Rectangle<int> bounds) override
    {
        editor.setBounds (bounds);
        editor.keepWindowOnScreen();
    }

    void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                    std::function<void (bool)> answer) override
    {
        editor.showYesNo (message, yesText, noText, std::move (answer));
    }

    void showMessage (const juce::String& message) override { modals.showMessage (message); }

    void showSequenceManager() override
    {
        modals.showModal (std::make_shared<ZKSequenceManagerModal> (processor, &modals), 400, 210, true);
    }

private:
    ZKAudioProcessor& processor;
    ZKAudioProcessorEditor& editor;
    ZKModalManager& modals;
};
} // namespace

void ZKPresetEditorWiring::registerPresetEditor()
{
    // A slot that is filled already (a test's own view) is kept.
    auto& slot = ZKShellFactories::get().makePresetEditor;
    if (slot != nullptr)
        return;

    slot = [] (ZKShellFactories::Context context) -> std::unique_ptr<ZKShellView>
    {
        return std::make_unique<ZKSampleEditor> (
            context.processor,
            std::make_unique<EditorWindowHost> (context.processor, context.editor, context.modalManager),
            context.modalManager);
    };
}
