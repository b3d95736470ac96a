#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** Log levels: a line is written when its level is at least the logger's threshold. */
struct ZKLogLevel
{
    static constexpr int verbose = 100;   // detail below every threshold the program sets
    static constexpr int detail = 200;    // written only while detailed logging is on
    static constexpr int standard = 300;  // default level of failure reports
    static constexpr int important = 400; // failures and milestones that are always written
    static constexpr int severe = 500;    // engine errors that should never happen
    static constexpr int critical = 600;  // engine errors that should never happen
};

/**
    The program's diagnostic log: one shared instance per process that writes time-stamped lines
    to a file in the log folder ("ZKLog_" + five digits + "_" + start time + ".log") and removes
    its own log files older than seven days when it starts.

    Only lines logged on the message thread are written; lines from any other thread are dropped.

    Several plug-in instances can share one process and therefore one logger. Each of them calls
    acquire() once when it is built and deleteInstance() when it is destroyed: the logger closes its
    file and goes away only when the last holder has released it. A deleteInstance() without any
    holder destroys the instance at once. A line logged after that creates a new instance.
*/
class ZKLogger
{
public:
    ~ZKLogger();

    /** The shared instance, created on first use. Returns null only when called from inside the
        instance's own construction. */
    static ZKLogger* getInstance();

    /** Registers one more holder of the shared instance (creating it when needed). */
    static void acquire();

    /** Releases one holder's claim; destroys the instance (closing its file) once no holder remains. */
    static void deleteInstance();

    void log (int level, const juce::String& message);

    /** Writes the line at once when called on the message thread; from any other thread the line is
        posted to the message thread and written there. Without a message thread nothing is written. */
    static void logFromAnyThread (int level, const juce::String& message);
    void logVerbose (const juce::String& message)   { log (ZKLogLevel::verbose, message); }
    void logDetail (const juce::String& message)    { log (ZKLogLevel::detail, message); }
    void logStandard (const juce::String& message)  { log (ZKLogLevel::standard, message); }
    void logImportant (const juce::String& message) { log (ZKLogLevel::important, message); }

    void setThreshold (int level) noexcept { threshold.store (level, std::memory_order_relaxed); }
    int getThreshold() const noexcept      { return threshold.load (std::memory_order_relaxed); }

    /** The folder that holds the current log file. */
    juce::File getLogFolder() const;

    /** The current log file. */
    juce::File getLogFile() const;

    /** The whole current log file as text. */
    juce::String getLogText() const;

    /** Deletes this program's log files ("ZKLog_*.log") in the folder and down to two levels below
        it whose last modification lies more than seven days before nowMs. Other files are left alone. */
    void deleteOldLogFiles (const juce::File& folder, juce::int64 nowMs);

    /** "ZKLog_" + the number padded to five digits + "_". */
    static juce::String makeFileNameRoot (int number);

    /** The line prefix: "%Y-%m-%d %H:%M:%S" + "." + three-digit milliseconds. */
    static juce::String formatTimeStamp (juce::Time time);

private:
    ZKLogger();

    std::unique_ptr<juce::FileLogger> fileLogger;
    std::atomic<int> threshold { ZKLogLevel::standard };
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ZKLogger)
};
