#include "support/Snapshots.h"

namespace zktest
{
juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_SNAPSHOT_DIR", {});
    const auto folder = dir.isNotEmpty() ? juce::File (dir) : juce::File (CORVALINTHROP_REPO_DIR).getChildFile ("build/snapshots");
    folder.createDirectory();

    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace zktest
