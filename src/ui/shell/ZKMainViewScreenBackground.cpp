#include "ui/shell/ZKMainViewScreen.h"

#include "ui/shell/ZKMainViewScreenShared.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "platform/ZKImageDecoder.h"
#include "platform/ZKPresetPictures.h"
#include "ui/shell/ZKBackgroundBlur.h"

#include <juce_cryptography/juce_cryptography.h>

// The main view's background picture: read, blurred and faded.

namespace P = PropertyIds;

using zkmainview::logAt;

namespace
{
constexpr int fadedRows = 200;
} // namespace

//==============================================================================
void ZKMainViewScreen::releaseBackground()
{
    backgroundImage = {};
    backgroundImageBlurred = {};
    backgroundImageSharp = {};
}

void ZKMainViewScreen::fadeBottomRows (juce::Image& image)
{
    if (! image.isValid() || image.getFormat() == juce::Image::RGB)
        return;

    const int height = image.getHeight();
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int i = 0; i < fadedRows; ++i)
    {
        const int y = height - fadedRows + i;
        if (y < 0 || y >= height)
            continue;

        const auto factor = (juce::uint32) (255 * (fadedRows - i) / fadedRows);
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto* pixel = data.getPixelPointer (x, y);
            if (image.getFormat() == juce::Image::ARGB)
                reinterpret_cast<juce::PixelARGB*> (pixel)->multiplyAlpha ((int) factor);
            else
                reinterpret_cast<juce::PixelAlpha*> (pixel)->multiplyAlpha ((int) factor);
        }
    }
}

void ZKMainViewScreen::updateBackgroundImage()
{
    const auto path = uiTree[P::bgImage].toString();
    if (path == backgroundImagePath)
        return;
    backgroundImagePath = path;

    if (path.isEmpty())
    {
        releaseBackground();
        return;
    }

    // The file manager's own lookup: back-slashes become slashes, the preset folder comes first.
    const juce::File file (processor.getFileManager()->resolveRelativePath (path));
    if (! file.existsAsFile())
    {
        releaseBackground();
        return;
    }

    // Only a regular file is read: a named pipe or a device named as the background would hold the
    // interface for good.
    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, (juce::int64) ZKImageDecoder::maxInputBytes, failure))
    {
        logAt (ZKLogLevel::standard, "The background picture " + file.getFullPathName() + " could not be read: " + failure + ".");
        releaseBackground();
        return;
    }

    const auto hash = juce::MD5 (bytes).getRawChecksumData();

    if (hash == backgroundImageHash && backgroundImage.isValid())
        return;

    // The preset's pictures hold one copy of it, within their memory budget.
    auto* pictures = processor.getFileManager()->getPresetPictures();
    auto picture = pictures != nullptr ? pictures->load (file) : ZKImageDecoder::decodeFile (file);

    if (! picture.isValid())
    {
        logAt (ZKLogLevel::standard, "The background picture " + file.getFullPathName() + " could not be read.");
        releaseBackground();
        return;
    }

    backgroundImageHash = hash;
    backgroundImage = picture;

    // Private copies: the cached picture is shared and must stay as it was read.
    backgroundImageBlurred = picture.createCopy();
    stackBlurImage (backgroundImageBlurred);
    backgroundImageSharp = picture.createCopy();

    if (backgroundImageSharp.getHeight() >= 1 && backgroundImageSharp.getHeight() < getHeight())
        fadeBottomRows (backgroundImageSharp);
}
