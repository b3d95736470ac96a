#include "store/ZKVersionInfo.h"

#include "foundation/ZKVersion.h"
#include "store/ZKStoreHttp.h"
#include "store/ZKStoreJson.h"
#include "store/ZKStoreSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::StringArray splitVersion (const juce::String& text)
{
    juce::StringArray parts;
    int start = 0;

    for (;;)
    {
        auto dot = text.indexOfChar (start, '.');

        if (dot < 0)
        {
            parts.add (text.substring (start));
            break;
        }

        parts.add (text.substring (start, dot));
        start = dot + 1;
    }

    while (parts.size() < 3)
        parts.add ("0");

    return parts;
}

long readAsAtol (const juce::String& text)
{
    return std::atol (text.toRawUTF8());
}
} // namespace

ZKVersionInfo::ZKVersionInfo (juce::String versionText, juce::String notes)
    : version (std::move (versionText)), releaseNotes (std::move (notes))
{
}

juce::String getCurrentProgramVersion() { return ZKVersion::text(); }

bool isVersionTextNewer (const juce::String& candidate, const juce::String& reference)
{
    auto mine = splitVersion (reference);
    auto theirs = splitVersion (candidate);

    for (int i = 0; i < 3; ++i)
    {
        auto a = readAsAtol (mine[i]);
        auto b = readAsAtol (theirs[i]);

        if (a != b)
            return a < b;
    }

    return false;
}

bool ZKVersionInfo::isNewerThanCurrentVersion() const
{
    return isVersionTextNewer (version, ZKVersion::text());
}

std::unique_ptr<ZKVersionInfo> fetchLatestVersionInfo (const juce::String& format)
{
    ZKStoreHttpRequest request;
    return fetchLatestVersionInfo (format, request);
}

std::unique_ptr<ZKVersionInfo> fetchLatestVersionInfo (const juce::String& format, ZKStoreHttpRequest& request)
{
   #if JUCE_WINDOWS
    const juce::String os ("Windows");
   #else
    const juce::String os ("Unknown");
   #endif

    juce::URL url (ZKStoreSettings::getVersionsFileUrl());
    url = url.withParameter ("os", os)
             .withParameter ("version", ZKVersion::text())
             .withParameter ("format", format)
             .withParameter ("host", juce::PluginHostType().getHostDescription());

    ZKStoreHttpRequest::Options options;
    options.connectTimeoutMs = 1000;
    options.maxRedirects = 5;
    options.totalLimitMs = 10000;
    options.maxBytes = 1024 * 1024;

    auto answer = request.perform (url, options);

    if (! answer.connected)
        return {};

    auto json = parseStoreJson (answer.body);

    if (! isJsonObject (json))
        return {};

    auto tag = json.getProperty ("tag_name", {}).toString();

    if (tag.isEmpty())
        return {};

    return std::make_unique<ZKVersionInfo> (tag, json.getProperty ("body", {}).toString());
}
