#include "processor/import/ZKSFZParser.h"

#include "processor/import/ZKImportPaths.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKRegularFile.h"

#include <iostream>

namespace
{
const juce::Identifier sfzType ("sfz");
const juce::Identifier regionType ("region");
const juce::Identifier sampleOpcode ("sample");

bool isTokenSpace (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\r' || c == '\n';
}

bool isLineBreak (juce::juce_wchar c) noexcept
{
    return c == '\r' || c == '\n';
}

juce::String makeString (const std::vector<juce::juce_wchar>& chars, int start, int end)
{
    std::vector<juce::juce_wchar> piece (chars.begin() + start, chars.begin() + end);
    piece.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (piece.data()));
}
} // namespace

void ZKSFZParser::parseSFZFile (const juce::File& file)
{
    root = juce::ValueTree (sfzType);

    if (! file.existsAsFile())
    {
        std::cerr << "Unable to read the SFZ file \"" << file.getFullPathName() << "\": it is not a file." << std::endl;
        return;
    }

    // Only a regular file is read: a named pipe would never answer, a device never end.
    juce::String text, failure;
    if (! ZKRegularFile::readText (file, text, failure))
    {
        std::cerr << "Unable to read the SFZ file \"" << file.getFullPathName() << "\": " << failure << std::endl;
        return;
    }

    parseSFZText (text);

    for (const auto& missing : findMissingSamples (file.getParentDirectory()))
        std::cerr << "Sample file \"" << missing << "\" not found." << std::endl;
}

void ZKSFZParser::parseSFZText (const juce::String& sfzText)
{
    root = juce::ValueTree (sfzType);
    currentGroup = {};
    currentRegion = {};
    currentHeader = 0;
    position = 0;
    text = sfzText;

    chars.clear();
    chars.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        chars.push_back (p.getAndAdvance());

    const int length = (int) chars.size();
    juce::String pending;
    TokenKind pendingKind = TokenKind::header;

    const auto flushPending = [&]
    {
        if (pending.isNotEmpty())
            processToken (pending, pendingKind);
        pending.clear();
    };

    // Where the text's next '<' lies at or after a position; found once and reused while still ahead,
    // so that a long run of opcodes is not searched again for every opcode.
    int nextOpen = -1;
    const auto findNextOpen = [&] (int from)
    {
        if (nextOpen < from)
        {
            nextOpen = from;
            while (nextOpen < length && chars[(size_t) nextOpen] != '<')
                ++nextOpen;
        }
        return nextOpen;
    };

    for (;;)
    {
        if (position >= length)
        {
            flushPending();
            break;
        }

        while (position < length && isTokenSpace (chars[(size_t) position]))
            ++position;

        while (position + 1 < length && chars[(size_t) position] == '/' && chars[(size_t) position + 1] == '/')
        {
            while (position < length && ! isLineBreak (chars[(size_t) position]))
                ++position;
            while (position < length && isTokenSpace (chars[(size_t) position]))
                ++position;
        }

        if (position >= length)
        {
            flushPending();
            break;
        }

        if (chars[(size_t) position] == '<')
        {
            flushPending();
            const int start = position;
            int end = position;
            int resume = length;
            while (end < length)
            {
                const auto c = chars[(size_t) end];
                if (c == '>')
                {
                    ++end;
                    resume = end;
                    break;
                }
                if (isLineBreak (c))
                {
                    resume = end + 1;
                    break;
                }
                ++end;
            }
            pending = makeString (chars, start, end);
            pendingKind = TokenKind::header;
            position = resume;
            continue;
        }

        flushPending();
        const int chunkEnd = findNextOpen (position);

        int firstEquals = position;
        while (firstEquals < chunkEnd && chars[(size_t) firstEquals] != '=')
            ++firstEquals;

        if (firstEquals >= chunkEnd)
        {
            position = chunkEnd;   // no opcode in it
            continue;
        }

        int secondEquals = firstEquals + 1;
        while (secondEquals < chunkEnd && chars[(size_t) secondEquals] != '=')
            ++secondEquals;

        if (secondEquals >= chunkEnd)
        {
            // The last opcode before a header: its value runs to the end of its line, spaces included.
            // What follows on later lines (comments, stray text) is read as tokens of its own.
            int lineEnd = firstEquals + 1;
            while (lineEnd < chunkEnd && ! isLineBreak (chars[(size_t) lineEnd]))
                ++lineEnd;
            pending = makeString (chars, position, lineEnd);
            pendingKind = TokenKind::opcode;
            position = lineEnd;
            continue;
        }

        // Several opcodes in one chunk: the first one's value ends at its first space or line break.
        int valueEnd = firstEquals + 1;
        while (valueEnd < secondEquals && ! isTokenSpace (chars[(size_t) valueEnd]))
            ++valueEnd;

        if (valueEnd >= secondEquals || valueEnd == firstEquals + 1)
        {
            std::cerr << "ERROR: Unable to determine the end of the opcode's value." << '\n';
            position = chunkEnd;
            continue;
        }

        pending = makeString (chars, position, valueEnd);
        pendingKind = TokenKind::opcode;
        position = valueEnd;
    }

    chars.clear();
    chars.shrink_to_fit();
}

void ZKSFZParser::processToken (const juce::String& token, TokenKind kind)
{
    if (kind == TokenKind::header)
        processHeader (token);
    else
        processOpcode (token);
}

void ZKSFZParser::processHeader (const juce::String& token)
{
    if (token == "<global>")
    {
        currentHeader = 3;
    }
    else if (token == "<group>")
    {
        currentHeader = 1;
        currentGroup = juce::ValueTree (PropertyIds::group);
        root.appendChild (currentGroup, nullptr);
    }
    else if (token == "<region>")
    {
        currentHeader = 2;
        currentRegion = juce::ValueTree (regionType);
        if (! currentGroup.isValid())
        {
            currentGroup = juce::ValueTree (PropertyIds::group);
            root.appendChild (currentGroup, nullptr);
        }
        currentGroup.appendChild (currentRegion, nullptr);
    }
    else
    {
        currentHeader = 0;
        std::cerr << "The header '" << token << "' is unsupported by RUV2IR!" << std::endl;
    }
}

void ZKSFZParser::processOpcode (const juce::String& token)
{
    if (currentHeader == 0)
        return;

    const int equals = token.indexOfChar ('=');
    const auto name = token.substring (0, equals);
    const auto value = token.substring (equals + 1).trimEnd();

    if (name.isEmpty())
    {
        std::cerr << "An opcode without a name was skipped (value '" << value << "')." << std::endl;
        return;
    }

    auto target = currentHeader == 1 ? currentGroup : currentHeader == 2 ? currentRegion : root;
    target.setProperty (juce::Identifier (name), value, nullptr);
}

juce::StringArray ZKSFZParser::findMissingSamples (const juce::File& folder) const
{
    juce::StringArray missing;
    const auto globalSample = root.getProperty (sampleOpcode).toString();

    for (const auto& group : root)
    {
        if (! group.hasType (PropertyIds::group))
            continue;
        const auto groupSample = group.getProperty (sampleOpcode, globalSample).toString();

        for (const auto& region : group)
        {
            const auto path = region.getProperty (sampleOpcode, groupSample).toString();
            if (path.isNotEmpty() && ! ZKImportPaths::resolveSampleFile (folder, path).existsAsFile())
                missing.addIfNotAlreadyThere (path);
        }
    }
    return missing;
}
