#include "ui/shell/ZKAudioProcessorEditor.h"

#include "processor/ZKAudioProcessor.h"

// Files dropped on the editor.

namespace
{
bool hasExtension (const juce::File& file, const char* const* extensions)
{
    for (auto* e = extensions; *e != nullptr; ++e)
        if (file.getFileExtension().equalsIgnoreCase (juce::String (".") + *e))
            return true;
    return false;
}

const char* const droppableExtensions[] = { "zkpreset", "zklibrary", "zkbundle", "zip", "exs", "sfz", "kbm", "scl", nullptr };
const char* const installableExtensions[] = { "zip", "zklibrary", nullptr };

bool isDroppable (const juce::File& file)
{
    return file.isDirectory() || hasExtension (file, droppableExtensions);
}
} // namespace

//==============================================================================
bool ZKAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (isDroppable (juce::File (path)))
            return true;
    return false;
}

void ZKAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (! isDroppable (file))
            continue;

        const auto extension = file.getFileExtension().toLowerCase();
        try
        {
            if (extension == ".kbm")
                processor.tuningManager.readKBMFile (juce::URL (file));
            else if (extension == ".scl")
                processor.tuningManager.readSCLUrl (juce::URL (file));
            else
                processor.fileManager.openURL (juce::URL (file), ! file.isDirectory() && hasExtension (file, installableExtensions),
                                               false, ZKFileManager::originUser);
        }
        catch (const Tunings::TuningError& error)
        {
            modalManager.showMessage ((extension == ".kbm" ? "Keyboard Mapping error: " : "Scale error: ")
                                      + juce::String (error.what()));
        }
        return;
    }
}
