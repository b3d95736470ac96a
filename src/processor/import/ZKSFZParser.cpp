#include "processor/import/ZKSFZParser.h"

#include "processor/import/ZKImportPaths.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKRegularFile.h"
#include "platform/ZKFolderSafety.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string_view>

namespace
{
const juce::Identifier sfzType ("sfz");
const juce::Identifier regionType ("region");
const juce::Identifier sampleOpcode ("sample");
constexpr int controlHeader = 4;
constexpr int masterHeader = 5;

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
// the key: stray words after it on the line are not.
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
const juce::Identifier ZKSFZParser::masterType ("master");

namespace
{
// The line (from 1) on which the unit at index (inside the text) lies: CR LF, CR and LF each end a line.
template <typename Unit>
int lineOf (const Unit* units, size_t index)
{
    int line = 1;
    for (size_t i = 0; i < index; ++i)
        if (units[i] == '\n' || (units[i] == '\r' && units[i + 1] != '\n'))
            ++line;
    return line;
}

// The bytes of an SFZ file as text, decoded as juce::String::createStringFromData decodes them (UTF-16
// after its byte-order mark, else UTF-8). A NUL character would end the text there, silently: such
// bytes are no text, and nothing of them is read.
bool decodeText (const void* data, size_t size, juce::String& text, juce::String& failure)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    text.clear();

    if (size == 0)
        return true;

    int nulLine = 0;
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
    {
        const bool bigEndian = juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes);
        std::vector<juce::uint16> units;
        units.reserve (size / 2);
        for (size_t i = 2; i + 1 < size; i += 2)
            units.push_back ((juce::uint16) (bigEndian ? (bytes[i] << 8) | bytes[i + 1] : (bytes[i + 1] << 8) | bytes[i]));
        if (const auto nul = std::find (units.begin(), units.end(), 0); nul != units.end())
            nulLine = lineOf (units.data(), (size_t) (nul - units.begin()));
    }
    else if (const auto* nul = std::find (bytes, bytes + size, 0); nul != bytes + size)
    {
        nulLine = lineOf (bytes, (size_t) (nul - bytes));
    }

    if (nulLine > 0)
    {
        failure = "it holds a NUL character on line " + juce::String (nulLine) + ", which no text does";
        return false;
    }

    text = juce::String::createStringFromData (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    return true;
}

// Reads a regular file's text: a named pipe would never answer, a device never end. A file of more
// than maxBytes (when 0 or more) is not read.
bool readTextFile (const juce::File& file, juce::int64 maxBytes, juce::String& text, juce::String& failure)
{
    juce::MemoryBlock bytes;
    return ZKRegularFile::read (file, bytes, maxBytes, failure) && decodeText (bytes.getData(), bytes.getSize(), text, failure);
}
} // namespace

void ZKSFZParser::parseSFZFile (const juce::File& file)
{
    root = juce::ValueTree (sfzType);
    problems.clear();

    juce::MemoryBlock bytes;
    juce::String failure;
    if (! file.exists())
        failure = "it does not exist";
    else if (ZKRegularFile::read (file, bytes, -1, failure))
        return parseData (bytes.getData(), bytes.getSize(), file.getParentDirectory(), file);

    reportProblem ("Unable to read the SFZ file \"" + file.getFullPathName() + "\": " + failure + ".");
}

void ZKSFZParser::parseSFZData (const void* data, size_t size, const juce::File& folder)
{
    parseData (data, size, folder, {});
}

void ZKSFZParser::parseData (const void* data, size_t size, const juce::File& folder, const juce::File& sourceFile)
{
    root = juce::ValueTree (sfzType);
    problems.clear();

    juce::String text, failure;
    if (! decodeText (data, size, text, failure))
    {
        const auto name = sourceFile != juce::File() ? "the SFZ file \"" + sourceFile.getFullPathName() + "\"" : juce::String ("the SFZ text");
        reportProblem ("Unable to read " + name + ": " + failure + ". Nothing of it was read.");
        return;
    }

    parseText (text, folder, sourceFile);
}

void ZKSFZParser::parseSFZText (const juce::String& sfzText, const juce::File& folder)
{
    problems.clear();
    parseText (sfzText, folder, {});
}

void ZKSFZParser::parseText (const juce::String& sfzText, const juce::File& folder, const juce::File& sourceFile)
{
    root = juce::ValueTree (sfzType);
    currentGroup = {};
    currentRegion = {};
    currentMaster = {};
    currentHeader = 0;
    position = 0;
    defaultPath.clear();
    octaveOffset = 0;
    noteOffset = 0;
    reported.clear();
    text = expandDirectives (sfzText, folder, sourceFile);

    chars.clear();
    chars.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        chars.push_back (p.getAndAdvance());

    const int length = (int) chars.size();
    const auto at = [this] (int i) { return chars[(size_t) i]; };

    // Where a word that begins at i ends: at white space, an '=' (an opcode's name ends there) or a '<'.
    const auto wordEnd = [&] (int i)
    {
        while (i < length && ! isWordBreak (at (i)) && at (i) != '=' && at (i) != '<')
            ++i;
        return i;
    };

    for (;;)
    {
        while (position < length && isWordBreak (at (position)))
            ++position;

        if (position >= length)
            break;

        if (at (position) == '<')
        {
            const int start = position;
            int end = position;
            int resume = length;
            while (end < length)
            {
                const auto c = at (end);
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
            processToken (makeString (chars, start, end), TokenKind::header);
            position = resume;
            continue;
        }

        // A word that is no opcode (no '=' ends it) is skipped.
        const int equals = wordEnd (position);
        if (equals >= length || at (equals) != '=')
        {
            position = equals;
            continue;
        }

        // The value runs up to the next opcode on its line, a header or the end of the line.
        int valueEnd = equals + 1;
        while (valueEnd < length && ! isLineBreak (at (valueEnd)) && at (valueEnd) != '<')
        {
            if (at (valueEnd) != ' ' && at (valueEnd) != '\t')
            {
                ++valueEnd;
                continue;
            }

            int word = valueEnd;
            while (word < length && (at (word) == ' ' || at (word) == '\t'))
                ++word;
            if (const int end = wordEnd (word); end > word && end < length && at (end) == '=')
                break;
            valueEnd = word;
        }

        processToken (makeString (chars, position, valueEnd), TokenKind::opcode);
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
    else if (token == "<master>")
    {
        // The level between <global> and <group>: the groups after it are its own, up to the next
        // <master>, and a region after it joins a group of its own.
        currentHeader = masterHeader;
        currentMaster = juce::ValueTree (masterType);
        root.appendChild (currentMaster, nullptr);
        currentGroup = {};
    }
    else if (token == "<group>")
    {
        currentHeader = 1;
        currentGroup = juce::ValueTree (PropertyIds::group);
        (currentMaster.isValid() ? currentMaster : root).appendChild (currentGroup, nullptr);
    }
    else if (token == "<region>")
    {
        currentHeader = 2;
        currentRegion = juce::ValueTree (regionType);
        if (! currentGroup.isValid())
        {
            currentGroup = juce::ValueTree (PropertyIds::group);
            (currentMaster.isValid() ? currentMaster : root).appendChild (currentGroup, nullptr);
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
        // A key that is neither a number nor a name stays as written: the conversion refuses it, and
        // the regions that have it do not sound on keys that the file does not give.
        if (int key = 0; readKey (value, key))
            written = juce::String (key);
    }

    auto target = currentHeader == 1 ? currentGroup : currentHeader == 2 ? currentRegion : currentHeader == masterHeader ? currentMaster : root;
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
juce::String whereItLies (const juce::File& file)
{
    auto current = file;
    for (int links = 0; links < 40 && current.isSymbolicLink(); ++links)
        current = current.getLinkedTarget();
    return ZKFolderSafety::resolveLocation (current).getFullPathName();
}

// The text without its comments: "//" to the end of its line and "/* ... */" over any number of
// lines, each where a word could begin (at the start, after white space or a header's '>'). A block
// comment counts as a space; its line breaks stay, so that every line keeps its place. unclosedLine
// receives the line of a block comment that never ends (the rest of the text is part of it), else 0.
Text withoutComments (const Text& in, int& unclosedLine)
{
    unclosedLine = 0;
    Text out;
    out.reserve (in.size());

    for (size_t i = 0; i < in.size();)
    {
        const bool wordStart = out.empty() || isWordBreak (out.back()) || out.back() == '>';
        if (! wordStart || in[i] != '/' || i + 1 >= in.size() || (in[i + 1] != '/' && in[i + 1] != '*'))
        {
            out.push_back (in[i++]);
            continue;
        }

        if (in[i + 1] == '/')
        {
            while (i < in.size() && ! isLineBreak (in[i]))
                ++i;
            continue;
        }

        const auto start = i;
        out.push_back (' ');
        for (i += 2; i < in.size() && ! (in[i] == '*' && i + 1 < in.size() && in[i + 1] == '/'); ++i)
            if (isLineBreak (in[i]))
                out.push_back (in[i]);

        if (i >= in.size())
        {
            unclosedLine = lineOf (in.data(), start);
            break;
        }
        i += 2;
    }

    return out;
}
} // namespace

juce::String ZKSFZParser::expandDirectives (const juce::String& source, const juce::File& folder, const juce::File& sourceFile)
{
    if (! source.containsChar ('#') && ! source.containsChar ('$') && ! source.containsChar ('/'))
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
        chain.add (whereItLies (sourceFile));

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

    // A file's text without its comments; a comment that is never closed is named.
    const auto uncommented = [this] (const Text& text, const juce::String& name)
    {
        int unclosedLine = 0;
        auto result = withoutComments (text, unclosedLine);
        if (unclosedLine > 0)
            reportProblem ("The comment that begins with '/*' on line " + juce::String (unclosedLine) + " of " + name
                           + " is not closed: the rest of that file is read as part of it.");
        return result;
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
        if (from == juce::File())
            return refuse ("an SFZ text without a file includes nothing");
        if (out.size() > longestText)
            tooLong = true;
        if (tooLong)
            return refuse ("the instrument is already longer than an instrument can be");

        // Any file that a sample path may name, read only when it is a regular file.
        const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : from.getChildFile (path);
        if (! file.exists())
            return refuse ("not found");
        if (depth >= maximumIncludeDepth)
            return refuse ("the includes go deeper than " + juce::String (maximumIncludeDepth) + " files");

        const auto location = whereItLies (file);
        if (chain.contains (location))
            return refuse ("it includes itself, directly or through other files");

        auto known = included.find (location);
        if (known == included.end())
        {
            // No more of it is read than the text may still grow by, at four bytes a character.
            juce::String content, failure;
            if (! readTextFile (file, (juce::int64) (longestText - out.size()) * 4, content, failure))
                return refuse (failure);
            known = included.emplace (location, uncommented (toText (content), "'" + path + "'")).first;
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

    expand (uncommented (toText (source), sourceFile != juce::File() ? "'" + sourceFile.getFileName() + "'" : juce::String ("the SFZ text")),
            folder);
    return toString (out);
}
