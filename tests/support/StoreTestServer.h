#pragma once

#include <juce_core/juce_core.h>

// Starts the loopback stand-in for the store service (store/fixtures/store_server.py) for one test and
// stops it again. The server listens on 127.0.0.1 on a port the system chooses.
class StoreTestServer
{
public:
    StoreTestServer();
    ~StoreTestServer();

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }
    // "http://127.0.0.1:<port>" followed by the path.
    juce::String url (const juce::String& path) const;

    // Replaces the scripted answers of the given paths: {path: [answer, ...]} (see the script).
    void setRoutes (const juce::var& routes);
    void setRoute (const juce::String& path, const juce::var& answers);
    // The requests received so far, oldest first.
    juce::Array<juce::var> getRequests();
    juce::Array<juce::var> getRequests (const juce::String& path);

    // Builds one answer.
    static juce::var answer (int status, const juce::var& json, const juce::StringPairArray& headers = {});
    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties);
    static juce::var array (std::initializer_list<juce::var> items);

private:
    juce::String exchange (const juce::String& path, const juce::String& body);

    juce::ChildProcess process;
    juce::File portFolder; // where the port is handed over, when it is not a scratch folder
    int port = 0;
};
