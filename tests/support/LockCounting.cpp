#include "support/LockCounting.h"

#include "engine/ZKMPESampler.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKWavePlayer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The thread library's lock functions are replaced in the test executable by ones that note the lock
// for the counting thread and then call the C library's own. The sanitizers put their own functions
// there, so their builds count nothing.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  #define ZK_SANITIZED_LOCKS 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define ZK_SANITIZED_LOCKS 1
#endif
#if defined(__GLIBC__) && ! defined(ZK_SANITIZED_LOCKS)
 #define ZK_COUNT_LOCKS 1
#else
 #define ZK_COUNT_LOCKS 0
#endif


#if ZK_COUNT_LOCKS
 #include <dlfcn.h>
 #include <pthread.h>
#endif

namespace
{
constexpr int maxRecorded = 4096;

struct Taken
{
    const void* lock;
    const void* caller;
};

struct Range
{
    const char* begin;
    const char* end;
};

thread_local bool countLocks = false;
std::atomic<int> numTaken { 0 };
Taken taken[maxRecorded];
std::vector<Range> allowed; // changed only while nothing is counted

// Nothing that this thread locks meanwhile is counted.
struct NotCounting
{
    NotCounting() : was (countLocks) { countLocks = false; }
    ~NotCounting() { countLocks = was; }
    const bool was;
};

void noteLock (const void* lock, const void* caller) noexcept
{
    if (! countLocks)
        return;

    const int i = numTaken.fetch_add (1);
    if (i < maxRecorded)
        taken[i] = { lock, caller };
}

// The caller as its file and offset there (for addr2line), where the system can tell.
juce::String callerName (const void* caller)
{
#if ZK_COUNT_LOCKS
    Dl_info info {};
    if (dladdr (caller, &info) != 0 && info.dli_fname != nullptr)
        return juce::String (info.dli_fname) + "+0x"
               + juce::String::toHexString ((juce::pointer_sized_int) ((const char*) caller - (const char*) info.dli_fbase));
#endif
    return juce::String::toHexString ((juce::pointer_sized_int) caller);
}

bool isAllowed (const void* lock) noexcept
{
    const auto* at = static_cast<const char*> (lock);

    for (const auto& range : allowed)
        if (at >= range.begin && at < range.end)
            return true;

    return false;
}
} // namespace

namespace zktest
{
LockCounter::LockCounter()
{
    allowed.clear();
    reset();
    countLocks = true;
}

LockCounter::~LockCounter()
{
    countLocks = false;
}

bool LockCounter::isSupported() noexcept
{
    return ZK_COUNT_LOCKS != 0;
}

void LockCounter::allow (const void* lock)
{
    allowWithin (lock, 1);
}

void LockCounter::allowWithin (const void* object, size_t size)
{
    const NotCounting notCounting;
    const auto* begin = static_cast<const char*> (object);
    allowed.push_back ({ begin, begin + size });
}

int LockCounter::count() const noexcept
{
    const int total = numTaken.load();
    int counted = juce::jmax (0, total - maxRecorded); // beyond the record: counted, whatever they were

    for (int i = 0; i < juce::jmin (total, maxRecorded); ++i)
        counted += isAllowed (taken[i].lock) ? 0 : 1;

    return counted;
}

int LockCounter::countAll() const noexcept
{
    return numTaken.load();
}

void LockCounter::reset() noexcept
{
    numTaken = 0;
}

juce::String LockCounter::describe() const
{
    const NotCounting notCounting;

    juce::String text;
    const int total = juce::jmin (numTaken.load(), maxRecorded);

    for (int i = 0; i < total; ++i)
        if (! isAllowed (taken[i].lock))
            text << "lock " << juce::String::toHexString ((juce::pointer_sized_int) taken[i].lock) << " from "
                 << callerName (taken[i].caller) << "\n";

    return text;
}

int LockCounter::countsOfKnownLocks()
{
    juce::CriticalSection section;
    std::mutex mutex;
    auto shared = std::make_shared<int> (1);

    const LockCounter counter;
    {
        const juce::ScopedLock sl (section);
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    const auto copy = std::atomic_load (&shared);
    return counter.count();
}

void allowNamedEngineLocks (LockCounter& counter, ZKMPESampler& engine)
{
    const NotCounting notCounting;
    counter.allowWithin (static_cast<const juce::MPESynthesiser&> (engine));
    counter.allow (engine.soundsLock);
    counter.allow (engine.ccVoicesLock);

    for (int i = 0; i < engine.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<ZKMPESamplerVoice*> (engine.getVoice (i)))
            counter.allow (voice->voiceLock);

    for (int i = 0; i < engine.getNumCCTriggerVoices(); ++i)
        counter.allow (engine.getCCTriggerVoice (i)->voiceLock);

    for (auto* bus : engine.getBuses())
        counter.allowWithin (bus->chain);

    for (int i = 0; i < engine.getNumWavePlayers(); ++i)
    {
        auto* player = engine.getWavePlayer (i);
        counter.allowWithin (player->effectChain);
        counter.allow (player->sampleLoader.lock);
    }

    const juce::ScopedLock sl (engine.soundsLock);
    for (auto* zone : engine.sounds)
        counter.allow (zone->getPreloadLock());
}
} // namespace zktest

#if ZK_COUNT_LOCKS
namespace
{
// The C library's own functions, looked up once; the lookup itself takes no lock through these.
template <typename Function>
Function real (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexFunction = int (*) (pthread_mutex_t*);
using TimedMutexFunction = int (*) (pthread_mutex_t*, const struct timespec*);
using RwFunction = int (*) (pthread_rwlock_t*);
using SpinFunction = int (*) (pthread_spinlock_t*);

const MutexFunction realMutexLock = real<MutexFunction> ("pthread_mutex_lock");
const MutexFunction realMutexTryLock = real<MutexFunction> ("pthread_mutex_trylock");
const TimedMutexFunction realMutexTimedLock = real<TimedMutexFunction> ("pthread_mutex_timedlock");
const RwFunction realRdLock = real<RwFunction> ("pthread_rwlock_rdlock");
const RwFunction realWrLock = real<RwFunction> ("pthread_rwlock_wrlock");
const RwFunction realTryRdLock = real<RwFunction> ("pthread_rwlock_tryrdlock");
const RwFunction realTryWrLock = real<RwFunction> ("pthread_rwlock_trywrlock");
const SpinFunction realSpinLock = real<SpinFunction> ("pthread_spin_lock");

// Before the lookups above have run (static initialisers of other files), a lock is looked up at once.
template <typename Function>
Function resolved (Function known, const char* name) noexcept
{
    return known != nullptr ? known : real<Function> (name);
}

// Notes the lock for its caller, then takes it with the C library's own function.
template <typename Function, typename Lock, typename... Rest>
int counted (Function known, const char* name, Lock* lock, const void* caller, Rest... rest) noexcept
{
    noteLock ((const void*) lock, caller);
    return resolved (known, name) (lock, rest...);
}
} // namespace

#define ZK_CALLER __builtin_return_address (0)

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m) { return counted (realMutexLock, "pthread_mutex_lock", m, ZK_CALLER); }
int pthread_mutex_trylock (pthread_mutex_t* m) { return counted (realMutexTryLock, "pthread_mutex_trylock", m, ZK_CALLER); }
int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
{
    return counted (realMutexTimedLock, "pthread_mutex_timedlock", m, ZK_CALLER, t);
}
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { return counted (realRdLock, "pthread_rwlock_rdlock", l, ZK_CALLER); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { return counted (realWrLock, "pthread_rwlock_wrlock", l, ZK_CALLER); }
int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) { return counted (realTryRdLock, "pthread_rwlock_tryrdlock", l, ZK_CALLER); }
int pthread_rwlock_trywrlock (pthread_rwlock_t* l) { return counted (realTryWrLock, "pthread_rwlock_trywrlock", l, ZK_CALLER); }
int pthread_spin_lock (pthread_spinlock_t* l) { return counted (realSpinLock, "pthread_spin_lock", l, ZK_CALLER); }
}
#endif
