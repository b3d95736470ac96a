#include "store/ZKStoreSettings.h"
#include "foundation/ZKAddressRules.h"

#include <atomic>

namespace ZKStoreSettings
{
namespace
{
std::atomic<juce::PropertiesFile*> settingsFile { nullptr };

juce::String lookUp (const char* environmentName, const char* settingsKey, const juce::String& fallback)
{
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (environmentName, {}).trim();

    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;

    if (auto* file = settingsFile.load())
    {
        auto fromFile = file->getValue (settingsKey).trim();

        if (fromFile.isNotEmpty())
            return fromFile;
    }

    return fallback;
}

juce::String withoutTrailingSlash (juce::String text)
{
    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    return text;
}
} // namespace

void setSettingsFile (juce::PropertiesFile* userSettings) { settingsFile = userSettings; }

void forgetSettingsFile (juce::PropertiesFile* userSettings)
{
    settingsFile.compare_exchange_strong (userSettings, nullptr);
}

juce::String getStoreBaseUrl()
{
    return withoutTrailingSlash (lookUp ("CORVALINTHROP_STORE_BASE_URL", "storeBaseUrl", CORVALINTHROP_STORE_BASE_URL));
}

juce::String getWebSiteUrl()
{
    return withoutTrailingSlash (lookUp ("CORVALINTHROP_STORE_WEBSITE_URL", "storeWebSiteUrl", CORVALINTHROP_STORE_WEBSITE_URL));
}

juce::String getVersionsFileUrl()
{
    return lookUp ("CORVALINTHROP_VERSIONS_URL", "versionsFileUrl", CORVALINTHROP_VERSIONS_URL);
}

juce::String getProductPageUrl()
{
    return lookUp ("CORVALINTHROP_PRODUCT_PAGE_URL", "productPageUrl", CORVALINTHROP_PRODUCT_PAGE_URL);
}

int getRequestTimeoutMs()
{
    auto value = lookUp ("CORVALINTHROP_STORE_TIMEOUT_MS", "storeTimeoutMs", "15000").getIntValue();
    return value > 0 ? value : 15000;
}

int getRequestTotalLimitMs()
{
    return juce::jmax (120000, getRequestTimeoutMs());
}

bool isPermittedAddress (const juce::URL& url)
{
    return ZKAddressRules::isHttpsOrLoopbackHttp (url.toString (false));
}
} // namespace ZKStoreSettings
