#include "processor/import/ZKSFZParser.h"

#include "processor/import/ZKImportPaths.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKRegularFile.h"
#include "platform/ZKFolderSafety.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <string_view>

namespace
{
const juce::Identifier sfzType ("sfz");
const juce::Identifier regionType ("region");
const juce::Identifier sampleOpcode ("sample");
constexpr int controlHeader = 4;

bool isKeyOpcode (const juce::String& name)
{
    return name == "key" || name == "lokey" || name == "hikey" || name == "pitch_keycenter" || name == "sw_previous";
}

// Tabs, spaces and line breaks all separate opcodes.
bool isWordBreak (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A whole number: an optional sign and at most six decimal digits (more than any key or offset
// needs, few enough that no sum of them overflows), nothing else.
bool readWholeNumber (juce::String::CharPointerType p, int& number)
{
    int sign = 1;
    if (*p == '-' || *p == '+')
        sign = p.getAndAdvance() == '-' ? -1 : 1;

    int value = 0, digits = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        if (++digits > 6)
            return false;
        value = value * 10 + (int) (*p - '0');
    }

    if (digits == 0 || ! p.isEmpty())
        return false;

    number = sign * value;
    return true;
}

bool readWholeNumber (const juce::String& text, int& number)
{
    return readWholeNumber (text.trim().getCharPointer(), number);
}

// A key as SFZ writes it: a MIDI note number, or a note name with its octave (c, c#, db ... b in
// either case, the octave possibly negative) where C4 is note 60. Only the value's first word is
// the key: what follows it on the line (a comment after the last opcode before a header) is not.
bool readKey (const juce::String& value, int& key)
{
    auto word = value.trimStart();
    for (int i = 0; i < word.length(); ++i)
        if (isWordBreak (word[i]))
        {
            word = word.substring (0, i);
            break;
        }

    if (readWholeNumber (word, key))
        return true;

    // A number written with a fraction (60.0): its whole part, as tune's cents are read.
    if (const auto point = word.indexOfChar ('.'); point > 0 && word.substring (point + 1).containsOnly ("0123456789")
                                                    && readWholeNumber (word.substring (0, point), key))
        return true;

    static constexpr int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    auto p = word.getCharPointer();
    const auto letter = juce::CharacterFunctions::toLowerCase (p.getAndAdvance());

    if (letter < 'a' || letter > 'g')
        return false;

    int note = semitones[letter - 'a'];

    if (*p == '#')
    {
        ++note;
        ++p;
    }
    else if (*p == 'b' || *p == 'B')
    {
        --note;
        ++p;
    }

    int octave = 0;
    if (! readWholeNumber (p, octave))
        return false;

    key = (octave + 1) * 12 + note;
    return true;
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

const juce::Identifier ZKSFZParser::keyOffsetProperty ("=keyOffset");

void ZKSFZParser::parseSFZFile (const juce::File& file, const juce::File& libraryFolder)
{
    root = juce::ValueTree (sfzType);
    problems.clear();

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

    const auto folder = file.getParentDirectory();
    parseText (text, folder, libraryFolder == juce::File() ? folder : libraryFolder, file);
}

void ZKSFZParser::parseSFZText (const juce::String& sfzText, const juce::File& folder, const juce::File& libraryFolder)
{
    problems.clear();
    parseText (sfzText, folder, libraryFolder == juce::File() ? folder : libraryFolder, {});
}

void ZKSFZParser::parseText (const juce::String& sfzText, const juce::File& folder, const juce::File& libraryFolder,
                             const juce::File& sourceFile)
{
    root = juce::ValueTree (sfzType);
    currentGroup = {};
    currentRegion = {};
    currentHeader = 0;
    position = 0;
    defaultPath.clear();
    octaveOffset = 0;
    noteOffset = 0;
    reported.clear();
    text = expandDirectives (sfzText, folder, libraryFolder, sourceFile);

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

        while (position < length && isWordBreak (chars[(size_t) position]))
            ++position;

        while (position + 1 < length && chars[(size_t) position] == '/' && chars[(size_t) position + 1] == '/')
        {
            while (position < length && ! isLineBreak (chars[(size_t) position]))
                ++position;
            while (position < length && isWordBreak (chars[(size_t) position]))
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

        // Several opcodes in one chunk: the first one's value ends at its first space, tab or line break.
        int valueEnd = firstEquals + 1;
        while (valueEnd < secondEquals && ! isWordBreak (chars[(size_t) valueEnd]))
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
    else if (token == "<control>")
    {
        // Each <control> header starts its default path afresh; the key offsets hold until changed.
        currentHeader = controlHeader;
        defaultPath.clear();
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

        if (const auto offset = 12 * octaveOffset + noteOffset; offset != 0)
            currentRegion.setProperty (keyOffsetProperty, offset, nullptr);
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

    if (currentHeader == controlHeader)
    {
        processControlOpcode (name, value);
        return;
    }

    auto written = value;

    if (name == "sample")
    {
        // A general prefix, not a folder of its own: the file writes the separator it means.
        if (defaultPath.isNotEmpty() && ! juce::File::isAbsolutePath (ZKImportPaths::withForwardSlashes (value)))
            written = defaultPath + value;
    }
    else if (isKeyOpcode (name))
    {
        int key = 0;
        if (! readKey (value, key))
        {
            reportOnce ("key " + name + "=" + value, "The value '" + value + "' of the opcode '" + name
                                                         + "' is not a note number or name and was skipped.");
            return;
        }
        written = juce::String (key);
    }

    auto target = currentHeader == 1 ? currentGroup : currentHeader == 2 ? currentRegion : root;
    target.setProperty (juce::Identifier (name), written, nullptr);
}

void ZKSFZParser::processControlOpcode (const juce::String& name, const juce::String& value)
{
    if (name == "default_path")
    {
        defaultPath = ZKImportPaths::withForwardSlashes (value);
    }
    else if (name == "octave_offset" || name == "note_offset")
    {
        int offset = 0;
        if (readWholeNumber (value, offset))
            (name == "octave_offset" ? octaveOffset : noteOffset) = offset;
        else
            reportOnce ("offset " + name + "=" + value,
                        "The value '" + value + "' of the opcode '" + name + "' is not a whole number and was skipped.");
    }
    else
    {
        reportOnce ("control " + name, "The opcode '" + name + "' of the <control> header is not supported and was skipped.");
    }
}

void ZKSFZParser::reportOnce (const juce::String& key, const juce::String& message)
{
    if (reported.insert (key).second)
        std::cerr << message << std::endl;
}

void ZKSFZParser::reportProblem (const juce::String& message)
{
    std::cerr << message << std::endl;
    problems.add (message);
}

namespace
{
using Text = std::basic_string<juce::juce_wchar>;

Text toText (const juce::String& s)
{
    Text t;
    t.reserve ((size_t) s.length());
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        t.push_back (p.getAndAdvance());
    return t;
}

juce::String toString (const Text& t) { return juce::String (juce::CharPointer_UTF32 (t.c_str())); }

// Where the file lies with every link resolved, the last one too, since it is what would be read.
bool liesInside (const juce::File& file, const juce::File& libraryFolder)
{
    auto current = file;
    for (int links = 0; links < 40; ++links)
    {
        if (! ZKFolderSafety::isStrictlyInside (current, libraryFolder))
            return false;
        if (! current.isSymbolicLink())
            return true;
        current = current.getLinkedTarget();
    }
    return false;
}
} // namespace

juce::String ZKSFZParser::expandDirectives (const juce::String& source, const juce::File& folder,
                                            const juce::File& libraryFolder, const juce::File& sourceFile)
{
    if (! source.containsChar ('#') && ! source.containsChar ('$'))
        return source;

    const auto isNameChar = [] (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_'; };

    // Values are short in any instrument (keys, numbers, names); a file whose variables or includes
    // multiply its text beyond what any instrument needs is read as it is written from there on.
    constexpr size_t longestValue = 1000;
    const size_t longestText = (size_t) source.length() + 4000000;
    bool tooLong = false;

    // Worked on as characters: a juce::String finds its n-th character by walking from the start.
    Text out;
    out.reserve ((size_t) source.length());

    std::map<Text, Text, std::less<>> variables; // name with its $, value
    size_t longestName = 0;

    // The files being read, each inside the one before (the top file first), and the texts of the
    // files read so far: a file included many times is read once.
    juce::StringArray chain;
    int depth = 0;
    std::map<juce::String, Text> included;
    if (sourceFile != juce::File())
        chain.add (ZKFolderSafety::resolveLocation (sourceFile).getFullPathName());

    // Appends [from, to) of the text with the variables defined so far put in.
    const auto substitute = [&] (const Text& text, size_t from, size_t to, Text& into)
    {
        for (size_t i = from; i < to;)
        {
            if (text[i] != '$' || tooLong)
            {
                into.push_back (text[i++]);
                continue;
            }

            size_t end = i + 1;
            while (end < to && isNameChar (text[end]))
                ++end;

            // The longest name defined that the text holds here: $KEY and $KEYS may both exist.
            auto length = std::min (end - i, longestName);
            for (; length > 1; --length)
                if (auto found = variables.find (std::basic_string_view<juce::juce_wchar> (text.data() + i, length));
                    found != variables.end())
                {
                    if (into.size() + found->second.size() > longestText)
                    {
                        tooLong = true;
                        reportOnce ("too long", "The variables make the text longer than an instrument can be; "
                                                "the rest is read as it is written.");
                        break;
                    }
                    into += found->second;
                    i += length;
                    break;
                }

            if (length > 1 && ! tooLong)
                continue;

            if (end > i + 1 && ! tooLong)
            {
                const auto name = toString (text.substr (i, end - i));
                reportOnce ("variable " + name, "The variable '" + name + "' is not defined and was left as it is written.");
            }
            into.append (text, i, end - i);
            i = end;
        }
    };

    // The file an "#include" line names, read in place of the line; what cannot be read is named.
    std::function<void (const Text&, const juce::File&)> expand;

    const auto include = [&] (const juce::String& line, const juce::String& argument, const juce::File& from)
    {
        auto path = argument.trim();
        if (path.startsWithChar ('"'))
            path = path.substring (1).upToFirstOccurrenceOf ("\"", false, false);
        else
            path = path.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\t", false, false);
        path = ZKImportPaths::withForwardSlashes (path);

        const auto refuse = [&] (const juce::String& why)
        {
            const auto message = "The file '" + path + "' named by '" + line + "' was not read: " + why + ".";
            if (reported.insert ("include " + message).second)
                reportProblem (message);
        };

        if (path.isEmpty())
            return refuse ("the line names no file");
        if (from == juce::File() || libraryFolder == juce::File())
            return refuse ("an SFZ text without a file includes nothing");
        if (out.size() > longestText)
            tooLong = true;
        if (tooLong)
            return refuse ("the instrument is already longer than an instrument can be");

        const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : from.getChildFile (path);
        if (! liesInside (file, libraryFolder))
            return refuse ("it lies outside the library's folder " + libraryFolder.getFullPathName());
        if (! file.existsAsFile())
            return refuse ("not found");
        if (depth >= maximumIncludeDepth)
            return refuse ("the includes go deeper than " + juce::String (maximumIncludeDepth) + " files");

        const auto location = ZKFolderSafety::resolveLocation (file).getFullPathName();
        if (chain.contains (location))
            return refuse ("it includes itself, directly or through other files");

        auto known = included.find (location);
        if (known == included.end())
        {
            juce::String content, failure;
            if (! ZKRegularFile::readText (file, content, failure))
                return refuse (failure);
            known = included.emplace (location, toText (content)).first;
        }

        chain.add (location);
        ++depth;
        expand (known->second, file.getParentDirectory());
        --depth;
        chain.removeString (location);
    };

    expand = [&] (const Text& in, const juce::File& from)
    {
        for (size_t start = 0; start < in.size();)
        {
            size_t end = start;
            while (end < in.size() && ! isLineBreak (in[end]))
                ++end;
            size_t next = end;
            if (next < in.size())
                next += (in[next] == '\r' && next + 1 < in.size() && in[next + 1] == '\n') ? 2 : 1;

            size_t first = start;
            while (first < end && (in[first] == ' ' || in[first] == '\t'))
                ++first;

            if (first < end && in[first] == '#')
            {
                // A directive is no opcode text: its line is left empty, its line break kept.
                size_t keywordEnd = first;
                while (keywordEnd < end && ! isWordBreak (in[keywordEnd]))
                    ++keywordEnd;
                const auto keyword = toString (in.substr (first, keywordEnd - first));
                const auto line = toString (in.substr (first, end - first)).trimEnd();

                if (keyword == "#define")
                {
                    size_t nameStart = keywordEnd;
                    while (nameStart < end && isWordBreak (in[nameStart]))
                        ++nameStart;
                    size_t nameEnd = nameStart;
                    while (nameEnd < end && ! isWordBreak (in[nameEnd]))
                        ++nameEnd;

                    Text value;
                    substitute (in, nameEnd, end, value);
                    const auto valueText = toString (value).upToFirstOccurrenceOf ("//", false, false).trim();
                    const auto name = in.substr (nameStart, nameEnd - nameStart);

                    if (name.size() < 2 || name[0] != '$' || ! std::all_of (name.begin() + 1, name.end(), isNameChar))
                        reportOnce ("define " + line, "The line '" + line + "' defines no variable (a name is $ followed by "
                                                      "letters, digits or underscores) and was skipped.");
                    else if ((size_t) valueText.length() > longestValue)
                        reportOnce ("define " + line, "The value of the variable '" + toString (name) + "' is longer than "
                                                      + juce::String ((int) longestValue) + " characters and was skipped.");
                    else
                    {
                        longestName = std::max (longestName, name.size());
                        variables[name] = toText (valueText);
                    }
                }
                else if (keyword == "#include")
                {
                    // The included text stands on lines of its own.
                    Text argument;
                    substitute (in, keywordEnd, end, argument);
                    out.push_back ('\n');
                    include (line, toString (argument), from);
                    out.push_back ('\n');
                }
                else
                {
                    reportOnce ("directive " + keyword, "The directive '" + keyword + "' is not supported and was skipped.");
                }
            }
            else
            {
                substitute (in, start, end, out);
            }

            out.append (in, end, next - end);
            start = next;
        }
    };

    expand (toText (source), folder);
    return toString (out);
}
