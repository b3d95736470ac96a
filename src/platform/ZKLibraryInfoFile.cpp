#include "platform/ZKLibraryInfoFile.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKXmlReader.h"

namespace ZKLibraryInfoFile
{
const char* const fileName = "ZKLibraryInfo.xml";
const char* const rootElement = "CorvalinthropLibraryInfo";

namespace
{
// A real information file is a few hundred bytes; anything far larger is not one.
constexpr juce::int64 maxInfoFileSize = 1024 * 1024;

void logImportant (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}

std::unique_ptr<juce::XmlElement> parseInfoFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    // Only a regular file of a sensible size is read, and its XML only when it is not nested absurdly deep.
    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, maxInfoFileSize, failure))
    {
        logImportant ("Unable to read the library information file " + file.getFullPathName() + ": " + failure + ".");
        return nullptr;
    }

    auto xml = ZKXmlReader::parse (bytes.toString(), "the library information file " + file.getFullPathName());
    if (xml == nullptr || ! xml->hasTagName (rootElement))
        return nullptr;
    return xml;
}
} // namespace

bool isSampleLibraryFolder (const juce::File& file)
{
    if (file.isDirectory() && file.getChildFile (fileName).existsAsFile())
        return true;
    const auto name = file.getFileName();
    return name.endsWithIgnoreCase (".zklibrary") || name.endsWithIgnoreCase (".zkbundle");
}

bool writeLibraryInfoFile (const juce::File& folder, const juce::String& name, const juce::String& productId,
                           const juce::URL& coverArt, const VersionNumber& version)
{
    if (! folder.isDirectory() && ! folder.getFileName().endsWithIgnoreCase (".zkbundle"))
        return false;

    const auto file = folder.getChildFile (fileName);

    // The file is written in place; a link there could point anywhere, so it is left alone.
    if (file.isSymbolicLink() || file.isDirectory())
    {
        logImportant ("Unable to write a ZKLibraryInfo.xml file to " + file.getFullPathName());
        return false;
    }

    auto xml = parseInfoFile (file);
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (rootElement);

    xml->setAttribute ("name", name);
    if (productId.isNotEmpty())
        xml->setAttribute ("productId", productId);
    if (! coverArt.isEmpty() && coverArt.isLocalFile())
    {
        const auto relative = coverArt.getLocalFile().getRelativePathFrom (folder);
        if (relative.isNotEmpty())
            xml->setAttribute ("coverArt", relative);
    }
    if (version != VersionNumber())
        xml->setAttribute ("version", version.toString());

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    if (! xml->writeTo (file, format))
    {
        logImportant ("Unable to write a ZKLibraryInfo.xml file to " + file.getFullPathName());
        return false;
    }
    return true;
}

void readLibraryInfoFile (const juce::File& folder, juce::String& name, juce::String& productId, juce::URL& coverArt,
                          VersionNumber& version)
{
    if (! folder.isDirectory())
        return;
    const auto file = folder.getChildFile (fileName);
    if (file.isSymbolicLink())
        return;
    auto xml = parseInfoFile (file);
    if (xml == nullptr)
        return;

    if (xml->hasAttribute ("name"))
        name = xml->getStringAttribute ("name");
    if (xml->hasAttribute ("productId"))
        productId = xml->getStringAttribute ("productId");
    if (xml->hasAttribute ("version") && xml->getStringAttribute ("version").isNotEmpty())
        version = VersionNumber (xml->getStringAttribute ("version"));
    if (xml->hasAttribute ("coverArt"))
        coverArt = juce::URL (folder.getChildFile (xml->getStringAttribute ("coverArt")));
}
} // namespace ZKLibraryInfoFile
