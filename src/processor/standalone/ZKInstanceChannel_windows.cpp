#include "processor/standalone/ZKInstanceChannel.h"

#include "foundation/Folders.h"
#include "foundation/ZKWindowsUser.h"

namespace
{
constexpr int maxMessageBytes = 65536;
constexpr DWORD pollMs = 200;
constexpr DWORD readTimeoutMs = 2000;

// One name per user and per temporary folder (so that separate program folders, as in tests, never
// meet): the pipe's in the system's pipe space, the mutex's in the user's session.
juce::String baseName()
{
    return "Corvalinthrop-" + ZKWindowsUser::userSidText() + "-"
           + juce::String::toHexString (getTempFolder().getFullPathName().hashCode64());
}

juce::String pipeName()
{
    return "\\\\.\\pipe\\" + baseName();
}

juce::String mutexName()
{
    return "Local\\" + baseName();
}

// True when the process that serves the pipe runs as the current user: a command line is handed
// to no one else.
bool servedBySameUser (HANDLE pipe)
{
    ULONG processId = 0;
    auto* user = ZKWindowsUser::userSid();

    if (user == nullptr || ! ::GetNamedPipeServerProcessId (pipe, &processId))
        return false;

    const auto process = ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return false;

    bool same = false;
    HANDLE token = nullptr;

    if (::OpenProcessToken (process, TOKEN_QUERY, &token))
    {
        union
        {
            TOKEN_USER owner;
            BYTE bytes[SECURITY_MAX_SID_SIZE + sizeof (TOKEN_USER)];
        } info {};
        DWORD size = 0;

        same = ::GetTokenInformation (token, TokenUser, &info, sizeof (info), &size) && ::EqualSid (info.owner.User.Sid, user);
        ::CloseHandle (token);
    }

    ::CloseHandle (process);
    return same;
}

// Waits for an overlapped call on the pipe to finish, at most timeoutMs, or until the thread should
// end; what did not finish is cancelled. The bytes moved, or -1.
int finish (HANDLE pipe, OVERLAPPED& overlapped, DWORD timeoutMs, const std::function<bool()>& shouldExit)
{
    for (DWORD waited = 0;; waited += pollMs)
    {
        if (::WaitForSingleObject (overlapped.hEvent, pollMs) == WAIT_OBJECT_0)
            break;

        if (shouldExit() || waited + pollMs >= timeoutMs)
        {
            ::CancelIoEx (pipe, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult (pipe, &overlapped, &ignored, TRUE);
            return -1;
        }
    }

    DWORD moved = 0;
    return ::GetOverlappedResult (pipe, &overlapped, &moved, FALSE) ? (int) moved : -1;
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

    if (pipe != -1)
        ::CloseHandle ((HANDLE) pipe);

    if (listener != -1)
        ::CloseHandle ((HANDLE) listener);
}

bool ZKInstanceChannel::startListening()
{
    ZKWindowsUser::OwnerOnlyAccess access;

    if (access.attributes() == nullptr)
        return false;

    // The mutex marks the first copy: a copy that finds it made by another hands over.
    const auto mutex = ::CreateMutexW (access.attributes(), FALSE, mutexName().toWideCharPointer());

    if (mutex == nullptr)
        return false;

    if (::GetLastError() == ERROR_ALREADY_EXISTS)
    {
        ::CloseHandle (mutex);
        return false;
    }

    // The one instance of the pipe, for the life of this object: its name is never free for anyone
    // else to take, and only the user (by its access) on this computer can connect.
    const auto instance = ::CreateNamedPipeW (pipeName().toWideCharPointer(),
                                              PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                              1, 0, maxMessageBytes, 0, access.attributes());

    if (instance == INVALID_HANDLE_VALUE)
    {
        ::CloseHandle (mutex);
        return false;
    }

    listener = (std::intptr_t) mutex;
    pipe = (std::intptr_t) instance;
    startThread();
    return true;
}

bool ZKInstanceChannel::sendToRunningInstance (const juce::String& commandLine)
{
    const auto name = pipeName();
    HANDLE connection = INVALID_HANDLE_VALUE;

    // The first copy makes its pipe a moment after its mutex, and serves one copy at a time.
    for (int attempt = 0; attempt < 40 && connection == INVALID_HANDLE_VALUE; ++attempt)
    {
        connection = ::CreateFileW (name.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);

        if (connection != INVALID_HANDLE_VALUE)
            break;

        const auto error = ::GetLastError();

        if (error == ERROR_PIPE_BUSY)
        {
            ::WaitNamedPipeW (name.toWideCharPointer(), readTimeoutMs);
            continue;
        }

        const auto mutex = ::OpenMutexW (SYNCHRONIZE, FALSE, mutexName().toWideCharPointer());
        if (error != ERROR_FILE_NOT_FOUND || mutex == nullptr)
            return false;

        ::CloseHandle (mutex);
        ::Sleep (50);
    }

    if (connection == INVALID_HANDLE_VALUE)
        return false;

    if (! servedBySameUser (connection))
    {
        ::CloseHandle (connection);
        return false;
    }

    const auto utf8 = commandLine.toStdString();
    size_t sent = 0;

    while (sent < utf8.size())
    {
        DWORD n = 0;
        const auto chunk = (DWORD) juce::jmin (utf8.size() - sent, (size_t) maxMessageBytes);

        if (! ::WriteFile (connection, utf8.data() + sent, chunk, &n, nullptr) || n == 0)
            break;

        sent += n;
    }

    // What was written stays readable for the first copy after this end is closed.
    ::CloseHandle (connection);
    return sent == utf8.size();
}

void ZKInstanceChannel::run()
{
    const auto instance = (HANDLE) pipe;
    const auto event = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    const std::function<bool()> shouldExit = [this] { return threadShouldExit(); };

    if (event == nullptr)
        return;

    while (! threadShouldExit())
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = event;
        ::ResetEvent (event);

        if (! ::ConnectNamedPipe (instance, &overlapped))
        {
            const auto error = ::GetLastError();

            if (error == ERROR_IO_PENDING)
            {
                if (finish (instance, overlapped, INFINITE, shouldExit) < 0)
                {
                    ::DisconnectNamedPipe (instance);
                    continue;
                }
            }
            // A copy may connect before the pipe is waited on (it is connected already), and may even
            // have written and closed its end by then: what it wrote is still there to be read.
            else if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA)
            {
                // Any other failure resets the pipe for the next copy.
                ::DisconnectNamedPipe (instance);
                ::Sleep (pollMs);
                continue;
            }
        }

        juce::MemoryBlock data;
        char buffer[4096];

        while (! threadShouldExit() && (int) data.getSize() < maxMessageBytes)
        {
            ::ResetEvent (event);
            OVERLAPPED reading {};
            reading.hEvent = event;
            DWORD n = 0;
            int got = -1;

            if (::ReadFile (instance, buffer, sizeof (buffer), &n, &reading))
                got = (int) n;
            else if (::GetLastError() == ERROR_IO_PENDING)
                got = finish (instance, reading, readTimeoutMs, shouldExit);

            // The other copy closed its end (or sent nothing for two seconds).
            if (got <= 0)
                break;

            data.append (buffer, (size_t) got);
        }

        ::DisconnectNamedPipe (instance);

        if (data.getSize() > 0 && receiver != nullptr)
            receiver (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()));
    }

    ::CloseHandle (event);
}
