#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>
#include <cstdlib>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace zktest
{
namespace
{
juce::File& root()
{
    static juce::File folder;
    return folder;
}
} // namespace

void isolateProgramFolders()
{
   #if JUCE_WINDOWS
    const auto systemTemp = juce::File::getSpecialLocation (juce::File::tempDirectory);
   #else
    const juce::File systemTemp ("/tmp");
   #endif
    auto base = systemTemp.getChildFile ("corvalinthrop-tests-" + juce::String (juce::Time::currentTimeMillis())
                                                  + "-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    base.createDirectory();
    root() = base;
    pointProgramFoldersInto (base);
}

void pointProgramFoldersInto (const juce::File& base)
{
    auto appData = base.getChildFile ("appdata");
    auto home = base.getChildFile ("home");
    auto temp = base.getChildFile ("temp");
    appData.createDirectory();
    home.createDirectory();
    temp.createDirectory();

    setEnvironmentVariable ("CORVALINTHROP_APPDATA_DIR", appData.getFullPathName());
    setEnvironmentVariable ("CORVALINTHROP_HOME_DIR", home.getFullPathName());
    setEnvironmentVariable ("CORVALINTHROP_TEMP_DIR", temp.getFullPathName());
}

void setEnvironmentVariable (const char* name, const juce::String& value)
{
   #if JUCE_WINDOWS
    // Both the C library's copy and the system's, which the toolkit reads.
    ::_putenv_s (name, value.toRawUTF8());
    ::SetEnvironmentVariableW (juce::String (name).toWideCharPointer(), value.toWideCharPointer());
   #else
    ::setenv (name, value.toRawUTF8(), 1);
   #endif
}

void unsetEnvironmentVariable (const char* name)
{
   #if JUCE_WINDOWS
    ::_putenv_s (name, "");
    ::SetEnvironmentVariableW (juce::String (name).toWideCharPointer(), nullptr);
   #else
    ::unsetenv (name);
   #endif
}

void giveTestFreshProgramFolders()
{
    // Kept until the process ends: an object of an earlier test may still hold a file in them.
    pointProgramFoldersInto (root().getChildFile ("tests").getNonexistentChildFile ("test", {}, false));
}

juce::File scratchRoot()
{
    return root();
}

juce::File makeTempFolder (const juce::String& prefix)
{
    auto folder = root().getChildFile ("work").getNonexistentChildFile (prefix, {}, false);
    folder.createDirectory();
    return folder;
}

void removeScratchRoot()
{
    if (root().isDirectory())
        root().deleteRecursively();
}

bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    auto* mm = juce::MessageManager::getInstance();
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return predicate();
        mm->runDispatchLoopUntil (5);
    }
    return true;
}
juce::File demoBundle()
{
    static juce::File bundle;
    if (bundle == juce::File())
    {
        const auto out = makeTempFolder ("demo");
#ifdef CORVALINTHROP_TEST_DEMO_BUNDLE
        // Written by the build; a copy of this program's own, which its tests may change.
        if (juce::File (CORVALINTHROP_TEST_DEMO_BUNDLE).copyDirectoryTo (out.getChildFile ("Demo.zkbundle")))
            bundle = out.getChildFile ("Demo.zkbundle");
#else
        const auto command = juce::String ("python3 \"") + CORVALINTHROP_REPO_DIR + "/scripts/make-demo-bundle\" \""
                             + out.getFullPathName() + "\" > /dev/null";
        if (std::system (command.toRawUTF8()) == 0)
            bundle = out.getChildFile ("Demo.zkbundle");
#endif
    }
    return bundle;
}
bool runsUnderWine()
{
   #if JUCE_WINDOWS
    const auto ntdll = ::GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress (ntdll, "wine_get_version") != nullptr;
   #else
    return false;
   #endif
}
} // namespace zktest
