#pragma once

#include <functional>

// Address, thread and memory sanitizers bring their own allocator and lock
// interceptors; in such builds the guard stands aside and counts nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VEXA_REALTIME_GUARD_AVAILABLE 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VEXA_REALTIME_GUARD_AVAILABLE 0
 #endif
#endif

#ifndef VEXA_REALTIME_GUARD_AVAILABLE
 #define VEXA_REALTIME_GUARD_AVAILABLE 1
#endif

namespace vexa::test
{

/** What the calling thread did on the heap and with locks while a guard was armed. */
struct RealtimeCounts
{
    int allocations = 0;   // operator new (every form), malloc, calloc, realloc
    int deallocations = 0; // operator delete (every form), free, realloc of a live block
    int locks = 0;         // pthread mutex and read-write lock acquisitions

    bool clean() const noexcept { return allocations == 0 && deallocations == 0 && locks == 0; }
};

/** While alive, counts the heap traffic and lock acquisitions of the thread
    that created it; other threads are not watched. The test binary replaces
    the global allocation functions and the pthread lock calls to do so.

    Read the counts after stop() (or use during()), so the test's own
    reporting is not counted.
*/
class RealtimeGuard final
{
public:
    /** False in sanitizer builds, where nothing is counted. */
    static constexpr bool available = VEXA_REALTIME_GUARD_AVAILABLE != 0;

    RealtimeGuard() noexcept;
    ~RealtimeGuard() noexcept;

    /** Disarms the guard (once) and returns what it counted while armed. */
    RealtimeCounts stop() noexcept;

    /** Runs fn on this thread with a guard armed and returns what it did. */
    static RealtimeCounts during (const std::function<void()>& fn);

private:
    RealtimeCounts before, counted;
    bool armed = true;

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;
};

} // namespace vexa::test
