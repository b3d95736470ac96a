#include "support/StoreTestServer.h"

#include "support/TestEnvironment.h"

#include <cstdlib>
#include <unistd.h>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace
{
#if JUCE_WINDOWS
// The server runs beneath Wine and opens the files it serves by that system's paths: Wine's own
// export of kernel32 translates one of its paths.
juce::String serverPathOf (const juce::String& path)
{
    if (path.length() < 3 || path[1] != ':')
        return path;
    using Translate = char* (WINAPI*) (LPCWSTR);
    static const auto translate = reinterpret_cast<Translate> (
        reinterpret_cast<void*> (::GetProcAddress (::GetModuleHandleW (L"kernel32.dll"), "wine_get_unix_file_name")));
    if (translate == nullptr)
        return path;
    char* translated = translate (path.toWideCharPointer());
    if (translated == nullptr)
        return path;
    const auto result = juce::String::fromUTF8 (translated);
    ::HeapFree (::GetProcessHeap(), 0, translated);
    return result;
}
#endif

// The credential tests use the Secret Service only inside the private session that scripts/test
// starts; a developer's own keyring is never touched.
[[maybe_unused]] const bool privateKeyringOnly = []
{
    if (std::getenv ("CORVALINTHROP_KEYRING_DIR") == nullptr)
        zktest::unsetEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();
} // namespace

StoreTestServer::StoreTestServer()
{
#if JUCE_WINDOWS
    // Under Wine the server is the build machine's own Python, which Wine starts as a program of
    // the system beneath it: it is given that system's paths, and hands its port back through a
    // file in the build folder, which both sides see (Wine's drive Z: is the root). It cannot see
    // this process's id, so it stops on /_shutdown or at the end of its lifetime.
    const juce::String unixFolder = juce::String (CORVALINTHROP_TEST_UNIX_BINARY_DIR) + "/store-servers/"
                                    + juce::Uuid().toString();
    portFolder = juce::File ("Z:" + unixFolder);
    portFolder.createDirectory();
    const auto portFile = portFolder.getChildFile ("port");
    juce::StringArray args { CORVALINTHROP_TEST_PYTHON,
                             juce::String (CORVALINTHROP_TEST_SOURCE_DIR) + "/store/fixtures/store_server.py",
                             "--port-file", unixFolder + "/port", "--parent-pid", "0", "--lifetime", "600" };
#else
    auto script = juce::File (CORVALINTHROP_TEST_SOURCE_DIR).getChildFile ("store/fixtures/store_server.py");
    auto portFile = zktest::makeTempFolder ("server").getChildFile ("port");

    juce::StringArray args { "python3", script.getFullPathName(), "--port-file", portFile.getFullPathName(),
                             "--parent-pid", juce::String ((int) ::getpid()), "--lifetime", "600" };
#endif

    if (! process.start (args, 0))
        return;

    for (int i = 0; i < 200 && port == 0; ++i)
    {
        if (portFile.existsAsFile())
            port = portFile.loadFileAsString().trim().getIntValue();
        else
            juce::Thread::sleep (25);
    }
}

StoreTestServer::~StoreTestServer()
{
    if (port > 0)
        exchange ("/_shutdown", "{}");

    if (! process.waitForProcessToFinish (3000))
        process.kill();
    if (portFolder != juce::File())
        portFolder.deleteRecursively();
}

juce::String StoreTestServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

juce::String StoreTestServer::exchange (const juce::String& path, const juce::String& body)
{
    // Without a body the exchange is a GET (an empty POST body trips the toolkit's copy of it).
    juce::URL address (url (path));
    if (body.isNotEmpty())
        address = address.withPOSTData (body);
    juce::WebInputStream stream (address, body.isNotEmpty());
    stream.withConnectionTimeout (3000);

    if (! stream.connect (nullptr))
        return {};

    return stream.readEntireStreamAsString();
}

void StoreTestServer::setRoutes (const juce::var& routes)
{
#if JUCE_WINDOWS
    if (auto* paths = routes.getDynamicObject())
        for (const auto& route : paths->getProperties())
            if (auto* answers = route.value.getArray())
                for (const auto& a : *answers)
                    if (auto* answer = a.getDynamicObject(); answer != nullptr && answer->hasProperty ("file"))
                        answer->setProperty ("file", serverPathOf (answer->getProperty ("file").toString()));
#endif
    auto config = object ({ { "routes", routes } });
    exchange ("/_control", juce::JSON::toString (config, true));
}

void StoreTestServer::setRoute (const juce::String& path, const juce::var& answers)
{
    auto routes = std::make_unique<juce::DynamicObject>();
    routes->setProperty (path, answers.isArray() ? answers : array ({ answers }));
    setRoutes (juce::var (routes.release()));
}

juce::Array<juce::var> StoreTestServer::getRequests()
{
    auto parsed = juce::JSON::parse (exchange ("/_requests", {}));

    if (auto* list = parsed.getArray())
        return *list;

    return {};
}

juce::Array<juce::var> StoreTestServer::getRequests (const juce::String& path)
{
    juce::Array<juce::var> result;

    for (auto& r : getRequests())
        if (r.getProperty ("path", {}).toString() == path)
            result.add (r);

    return result;
}

juce::var StoreTestServer::answer (int status, const juce::var& json, const juce::StringPairArray& headers)
{
    auto a = std::make_unique<juce::DynamicObject>();
    a->setProperty ("status", status);
    a->setProperty ("json", json);

    if (headers.size() > 0)
    {
        auto h = std::make_unique<juce::DynamicObject>();

        for (int i = 0; i < headers.size(); ++i)
            h->setProperty (headers.getAllKeys()[i], headers.getAllValues()[i]);

        a->setProperty ("headers", juce::var (h.release()));
    }

    return juce::var (a.release());
}

juce::var StoreTestServer::object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto o = std::make_unique<juce::DynamicObject>();

    for (auto& p : properties)
        o->setProperty (p.first, p.second);

    return juce::var (o.release());
}

juce::var StoreTestServer::array (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> list;

    for (auto& i : items)
        list.add (i);

    return list;
}
