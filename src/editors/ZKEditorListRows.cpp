#include "editors/ZKEditorListRows.h"

#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKModalDialogs.h"

namespace ZKEditorListRows
{
void paintRowBackground (juce::Component& table, juce::Graphics& g, int rowNumber, int width, int height, bool selected)
{
    if (selected)
    {
        g.setColour (juce::Colour (0xffadd8e6));
        g.fillRect (0, 0, width, height);
    }
    else if (rowNumber % 2 == 1)
    {
        auto& lf = table.getLookAndFeel();
        g.setColour (lf.findColour (juce::ListBox::backgroundColourId)
                         .interpolatedWith (lf.findColour (juce::ListBox::textColourId), 0.03f));
        g.fillRect (0, 0, width, height);
    }
}

void paintCell (juce::Component& table, juce::Graphics& g, const juce::String& text, int width, int height, bool selected,
               int inset)
{
    auto& lf = table.getLookAndFeel();
    g.setColour (selected ? juce::Colour (0xff00008b) : lf.findColour (juce::ListBox::textColourId));
    g.setFont ((float) height * 0.7f);
    g.drawText (text, inset, 0, width - 2 * inset, height, juce::Justification::centredLeft, true);
    g.setColour (lf.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

void askThenRemove (juce::Component& owner, ZKModalManager& modals, const juce::String& question,
                    const juce::Array<juce::ValueTree>& elements, juce::UndoManager& undo,
                    std::function<void()> afterRemoving)
{
    juce::Component::SafePointer<juce::Component> target (&owner);
    auto* undoManager = &undo;
    auto modal = std::make_shared<ZKYesNoModal> (question, "Yes", "No",
                                                 [target, undoManager, elements, afterRemoving] (bool yes)
                                                 {
                                                     // The list (and with it the editor) may have gone
                                                     // while the question was open.
                                                     if (! yes || target == nullptr)
                                                         return;
                                                     undoManager->beginNewTransaction();
                                                     for (auto element : elements)
                                                     {
                                                         auto parent = element.getParent();
                                                         if (parent.isValid())
                                                             parent.removeChild (element, undoManager);
                                                     }
                                                     undoManager->beginNewTransaction();
                                                     afterRemoving();
                                                 });
    modals.showModal (modal, 300, 110, true);
}
} // namespace ZKEditorListRows
