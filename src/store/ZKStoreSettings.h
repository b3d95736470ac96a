#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// Addresses and limits of the store client.
//
// Each address has a build default (overridable at configure time with -D), which the user settings
// file ("Corvalinthrop.xml") and then the environment may override; tests and tools use the
// environment to point the client at a local server.
//
//   setting key           environment variable              meaning
//   storeBaseUrl          CORVALINTHROP_STORE_BASE_URL      the store service, path "/store"
//   storeWebSiteUrl       CORVALINTHROP_STORE_WEBSITE_URL   the store web site (auto-login route)
//   versionsFileUrl       CORVALINTHROP_VERSIONS_URL        the latest-version file
//   productPageUrl        CORVALINTHROP_PRODUCT_PAGE_URL    the program's own product page
//   storeTimeoutMs        CORVALINTHROP_STORE_TIMEOUT_MS    connection / stall time-out of a request
//
// Plain HTTP is accepted only for loopback hosts; every other address must use HTTPS (with the
// HTTP layer's certificate checks, which are never switched off).

#ifndef CORVALINTHROP_STORE_BASE_URL
 #define CORVALINTHROP_STORE_BASE_URL "https://store.corvalsamples.example/store"
#endif
#ifndef CORVALINTHROP_STORE_WEBSITE_URL
 #define CORVALINTHROP_STORE_WEBSITE_URL "https://store.corvalsamples.example"
#endif
#ifndef CORVALINTHROP_VERSIONS_URL
 #define CORVALINTHROP_VERSIONS_URL "https://www.corvalsamples.example/corvalinthrop-versions.json"
#endif
#ifndef CORVALINTHROP_PRODUCT_PAGE_URL
 #define CORVALINTHROP_PRODUCT_PAGE_URL "https://store.corvalsamples.example/product/corvalinthrop/"
#endif

namespace ZKStoreSettings
{
// The settings file consulted after the environment, or null for none. Defaults to the user settings
// file of the program's settings store when one has been handed in by the owner.
void setSettingsFile (juce::PropertiesFile* userSettings);
// Forgets the settings file when it is the given one (its owner is going away).
void forgetSettingsFile (juce::PropertiesFile* userSettings);

juce::String getStoreBaseUrl();
juce::String getWebSiteUrl();
juce::String getVersionsFileUrl();
juce::String getProductPageUrl();

// Connection and stall time-out of store requests, thumbnails and downloads (default 15000 ms).
int getRequestTimeoutMs();
// Longest time a whole request may take before it is abandoned (default 120000 ms).
int getRequestTotalLimitMs();
// Largest answer body read into memory (16 MiB); larger answers are refused.
constexpr juce::int64 maxResponseBytes = 16 * 1024 * 1024;

// True for https addresses, and for http addresses whose host is a loopback address; never for an
// address with user info or one whose host and port cannot be read without doubt.
bool isPermittedAddress (const juce::URL& url);
} // namespace ZKStoreSettings
