#include "processor/standalone/ZKInstanceChannel.h"

#include "foundation/Folders.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace
{
constexpr int maxMessageBytes = 65536;

// An abstract socket name, one per user and per temporary folder (so that separate program folders,
// as in tests, never meet).
socklen_t makeAddress (sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    const auto name = "Corvalinthrop-" + juce::String ((int) ::getuid()) + "-"
                      + juce::String::toHexString (getTempFolder().getFullPathName().hashCode64());
    const auto utf8 = name.toStdString();
    const auto length = juce::jmin (utf8.size(), sizeof (address.sun_path) - 2);
    std::memcpy (address.sun_path + 1, utf8.data(), length);
    return (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
}

bool peerIsSameUser (int connection)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}
} // namespace

ZKInstanceChannel::ZKInstanceChannel (std::function<void (const juce::String&)> receiverToUse)
    : juce::Thread ("Standalone Instance Channel"), receiver (std::move (receiverToUse))
{
}

ZKInstanceChannel::~ZKInstanceChannel()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);

    if (listener >= 0)
        ::close ((int) listener);
}

bool ZKInstanceChannel::startListening()
{
    const int listenSocket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return false;

    sockaddr_un address;
    const auto length = makeAddress (address);

    if (::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (listenSocket, 4) != 0)
    {
        ::close (listenSocket);
        return false;
    }

    listener = listenSocket;
    startThread();
    return true;
}

bool ZKInstanceChannel::sendToRunningInstance (const juce::String& commandLine)
{
    const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;

    sockaddr_un address;
    const auto length = makeAddress (address);

    if (::connect (s, reinterpret_cast<sockaddr*> (&address), length) != 0)
    {
        ::close (s);
        return false;
    }

    const auto utf8 = commandLine.toStdString();
    size_t sent = 0;

    while (sent < utf8.size())
    {
        const auto n = ::send (s, utf8.data() + sent, utf8.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }

    ::close (s);
    return sent == utf8.size();
}

void ZKInstanceChannel::run()
{
    while (! threadShouldExit())
    {
        pollfd pfd { (int) listener, POLLIN, 0 };
        if (::poll (&pfd, 1, 200) <= 0)
            continue;

        const int connection = ::accept4 ((int) listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;

        if (! peerIsSameUser (connection))
        {
            ::close (connection);
            continue;
        }

        juce::MemoryBlock data;
        char buffer[4096];

        while (! threadShouldExit() && (int) data.getSize() < maxMessageBytes)
        {
            pollfd cfd { connection, POLLIN, 0 };
            if (::poll (&cfd, 1, 2000) <= 0)
                break;

            const auto n = ::recv (connection, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;

            data.append (buffer, (size_t) n);
        }

        ::close (connection);

        if (data.getSize() > 0 && receiver != nullptr)
            receiver (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()));
    }
}
