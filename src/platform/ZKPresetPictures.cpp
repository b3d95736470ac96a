#include "platform/ZKPresetPictures.h"

#include "foundation/ZKLogger.h"
#include "platform/ZKImageDecoder.h"

ZKPresetPictures::ZKPresetPictures (juce::int64 budgetBytes) : budget (juce::jmax ((juce::int64) 0, budgetBytes))
{
}

juce::Image ZKPresetPictures::load (const juce::File& file, Outcome* outcome)
{
    const auto report = [outcome] (Outcome o, juce::Image image = {})
    {
        if (outcome != nullptr)
            *outcome = o;

        return image;
    };

    const juce::ScopedLock sl (lock);

    // What the path names now, without opening it: a picture already decoded (or refused) is known
    // by its file.
    ZKRegularFile::Identity named;
    juce::String failure;
    ZKRegularFile::identify (file, named, failure);
    const bool exists = named != ZKRegularFile::Identity();

    if (exists)
    {
        if (failures.count (named) > 0)
            return report (Outcome::failedBefore);

        if (const auto known = pictures.find (named); known != pictures.end())
            return report (Outcome::loaded, known->second);

        if (refused.count (named) > 0)
            return report (Outcome::overBudget);
    }

    bool overBudget = false;
    ZKRegularFile::Identity read;
    auto image = ZKImageDecoder::decodeFile (file, budget - bytesInUse, &overBudget, &read);
    const auto key = read != ZKRegularFile::Identity() ? read : named;

    if (image.isValid())
    {
        bytesInUse += ZKImageDecoder::getDecodedBytes (image.getFormat(), image.getWidth(), image.getHeight());
        pictures[key] = image;
        return report (Outcome::loaded, image);
    }

    if (overBudget)
    {
        refused.insert (key);

        if (! refusalLogged)
        {
            refusalLogged = true;
            ZKLogger::logFromAnyThread (ZKLogLevel::important,
                                        "The pictures of this preset may take " + juce::String (budget / (1024 * 1024))
                                            + " MB of memory, of which " + juce::String (bytesInUse / (1024 * 1024))
                                            + " MB are in use: the picture '" + file.getFullPathName()
                                            + "' and any further one that does not fit are not shown.");
        }

        return report (Outcome::overBudget);
    }

    if (key != ZKRegularFile::Identity())
        failures.insert (key);

    return report (Outcome::failed);
}

void ZKPresetPictures::release()
{
    const juce::ScopedLock sl (lock);
    pictures.clear();
    refused.clear();
    bytesInUse = 0;
    refusalLogged = false;
}

juce::int64 ZKPresetPictures::getBytesInUse() const
{
    const juce::ScopedLock sl (lock);
    return bytesInUse;
}

int ZKPresetPictures::getNumPictures() const
{
    const juce::ScopedLock sl (lock);
    return (int) pictures.size();
}
