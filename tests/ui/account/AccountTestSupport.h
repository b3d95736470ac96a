#pragma once

#include "app/ZKAccountWiring.h"
#include "foundation/ZKLogger.h"
#include "support/StoreTestServer.h"
#include "ui/shell/ShellTestSupport.h"
#include "ui/shell/ZKModalDialogs.h"

#include <cstdlib>

namespace accounttest
{
using namespace shelltest;

// An editor over a processor whose store client talks to a private loopback server, with the
// account dialogs registered as the program registers them.
class AccountFixture : public ShellFixture
{
protected:
    AccountFixture()
    {
        ::setenv ("CORVALINTHROP_STORE_BASE_URL", server.url ("/store").toRawUTF8(), 1);
        ::setenv ("CORVALINTHROP_STORE_WEBSITE_URL", server.url ("").toRawUTF8(), 1);
        ::setenv ("CORVALINTHROP_VERSIONS_URL", server.url ("/corvalinthrop-versions.json").toRawUTF8(), 1);
        ::setenv ("CORVALINTHROP_PRODUCT_PAGE_URL", server.url ("/product/corvalinthrop-plugin/").toRawUTF8(), 1);
        ::setenv ("CORVALINTHROP_STORE_TIMEOUT_MS", "2000", 1);
        ZKAccountWiring::registerFactories();
        // Every test starts asking for new versions, whatever an earlier one stored.
        settings().setValue ("dontQueryForUpdate", false);
        processor->settings.saveIfNeeded();
        // The store client starts (restoring a stored login) shortly after the processor: a login
        // made before that would be overwritten by the restore.
        waitFor ([this] { return processor->startupDone; });
    }

    ~AccountFixture() override
    {
        close();
        flushMessages();
        if (processor->onlineManager.isLoggedIn())
            processor->onlineManager.logout();
    }

    ZKModalManager& modals() { return editor->getModalManager(); }

    // The text of the message box on top of the stack, or empty when the top is something else.
    juce::String topMessage()
    {
        auto* box = top<ZKSimpleMessageModal>();
        return box != nullptr ? box->messageLabel.getText() : juce::String();
    }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return zktest::runMessageLoopUntil (condition, timeoutMs);
    }

    // The log in memory and the log file, together.
    static juce::String wholeLog()
    {
        auto* logger = ZKLogger::getInstance();
        return logger == nullptr ? juce::String() : logger->getLogText() + "\n" + logger->getLogFile().loadFileAsString();
    }

    static juce::var tokenReply (const juce::String& token)
    {
        return StoreTestServer::object ({ { "access_token", token }, { "expires_in", 3600 } });
    }

    StoreTestServer server;
};

// Types the text into the editor as a user would, with the editor focused.
inline void type (juce::TextEditor& editor, const juce::String& text)
{
    editor.setText ({}, false);
    editor.insertTextAtCaret (text);
}

// A Return key press in the editor, then the messages it caused.
inline void pressReturn (juce::TextEditor& editor)
{
    editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
}
} // namespace accounttest
