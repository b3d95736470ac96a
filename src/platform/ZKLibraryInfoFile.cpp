#include "platform/ZKLibraryInfoFile.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKSafeFileWriter.h"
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

juce::XmlElement::TextFormat infoFileFormat()
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return format;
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

    // A link there could point anywhere, so it is left alone.
    if (file.isSymbolicLink() || file.isDirectory())
    {
        logImportant ("Unable to write a ZKLibraryInfo.xml file to " + file.getFullPathName());
        return false;
    }

    auto xml = parseInfoFile (file);

    // The file is its author's: an empty name never takes the place of the author's, and a folder that
    // holds no file gets none just to say it has no name (a bundle the user only opened, say).
    if (name.isEmpty() && (xml == nullptr || xml->getStringAttribute ("name").isEmpty()))
        return true;

    const bool existed = xml != nullptr;
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (rootElement);

    // Only what the file does not already say is set; a value the file says in its own way ("1.0"
    // for 1.0.0, "./cover.png" for cover.png) stays as the author wrote it, and a file whose meaning
    // does not change is not written at all, so its bytes and line ends stay.
    bool changed = ! existed;
    const auto set = [&] (const char* attribute, const juce::String& value, bool same)
    {
        if (! same)
        {
            xml->setAttribute (attribute, value);
            changed = true;
        }
    };

    if (name.isNotEmpty())
        set ("name", name, xml->getStringAttribute ("name") == name);
    if (productId.isNotEmpty())
        set ("productId", productId, xml->getStringAttribute ("productId") == productId);
    if (! coverArt.isEmpty() && coverArt.isLocalFile())
    {
        const auto image = coverArt.getLocalFile();
        const auto relative = image.getRelativePathFrom (folder);
        const auto current = xml->getStringAttribute ("coverArt");
        if (relative.isNotEmpty())
            set ("coverArt", relative, current.isNotEmpty() && folder.getChildFile (current) == image);
    }
    if (version != VersionNumber())
        set ("version", version.toString(),
             xml->getStringAttribute ("version").isNotEmpty() && VersionNumber (xml->getStringAttribute ("version")) == version);

    if (! changed)
        return true;

    const auto text = xml->toString (infoFileFormat());
    const auto written = ZKSafeFileWriter::writeText (file, text);
    if (! written)
    {
        logImportant ("Unable to write a ZKLibraryInfo.xml file to " + file.getFullPathName() + ": " + written.error + ".");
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

    // An empty name says nothing (earlier versions wrote one into bundles they only opened).
    if (xml->getStringAttribute ("name").isNotEmpty())
        name = xml->getStringAttribute ("name");
    if (xml->hasAttribute ("productId"))
        productId = xml->getStringAttribute ("productId");
    if (xml->hasAttribute ("version") && xml->getStringAttribute ("version").isNotEmpty())
        version = VersionNumber (xml->getStringAttribute ("version"));
    if (xml->hasAttribute ("coverArt"))
        coverArt = juce::URL (folder.getChildFile (xml->getStringAttribute ("coverArt")));
}
} // namespace ZKLibraryInfoFile
