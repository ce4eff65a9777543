/*
 * Counts, per thread, heap allocations, heap releases and pthread lock acquisitions, so that a
 * test can show a stretch of code does none of them. Replacement malloc, calloc, realloc, free,
 * every operator new and delete form, and four pthread lock calls each bump a thread-local counter
 * and then forward to glibc's allocator, or for locks to the next definition found through dlsym.
 * The counters move only while armedDepth is above zero. A RealtimeGuard snapshots the totals and
 * raises the depth, then stop() lowers it and returns the difference. In sanitizer builds only the
 * guard part is compiled, so every count stays zero.
 */
#include "RealtimeGuard.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// The test binary replaces the global allocation functions and the pthread
// lock calls with counting forwarders. Counting is per thread and only while a
// guard is armed on that thread, so the rest of the run is untouched. JUCE and
// our sources are linked into this binary, so their calls land here.

namespace
{
    // Plain thread-locals: constant-initialised, so reading them needs no
    // allocation, not even from inside malloc.
    thread_local int armedDepth = 0;
    // Running totals that are never reset. Guards take differences, so a guard nested inside
    // another on the same thread also adds to the outer guard's counts.
    thread_local int allocationCount = 0;
    thread_local int deallocationCount = 0;
    thread_local int lockCount = 0;

    inline void noteAllocation() noexcept
    {
        if (armedDepth > 0)
            ++allocationCount;
    }

    // A null pointer is not counted, so free(nullptr) counts nothing and realloc(nullptr, n)
    // counts one allocation only.
    inline void noteDeallocation (const void* p) noexcept
    {
        if (armedDepth > 0 && p != nullptr)
            ++deallocationCount;
    }

    inline void noteLock() noexcept
    {
        if (armedDepth > 0)
            ++lockCount;
    }

    vexa::test::RealtimeCounts totals() noexcept
    {
        return { allocationCount, deallocationCount, lockCount };
    }

    // RTLD_NEXT skips this binary's own definition, so the lock hooks reach the real pthread
    // functions instead of calling themselves.
    template <typename Function>
    Function nextDefinition (const char* name) noexcept
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }
}

#if VEXA_REALTIME_GUARD_AVAILABLE

//==============================================================================
// The C library's own allocator, under the names glibc exports for this.
extern "C"
{
    // Calling these directly, not malloc or free, keeps the replacements from recursing into
    // themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

extern "C" void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

// Counted as both an allocation and, when p is a live block, a release. realloc(p, 4000) on a
// block from malloc(40) adds one to each count.
extern "C" void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    noteDeallocation (p);
    return __libc_realloc (p, size);
}

extern "C" void free (void* p) noexcept
{
    noteDeallocation (p);
    __libc_free (p);
}

//==============================================================================
namespace
{
    // A request for zero bytes becomes one byte, so new of size 0 still returns a distinct block
    // rather than a possibly null result.
    void* allocate (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size == 0 ? 1 : size);
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
    {
        noteAllocation();
        // memalign takes the alignment first and the size second, the reverse of the new
        // operator's arguments.
        return __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size);
    }

    // Gives the throwing new forms their std::bad_alloc on failure. The nothrow forms skip this
    // and hand back null.
    void* orThrow (void* p)
    {
        if (p == nullptr)
            throw std::bad_alloc();

        return p;
    }

    void release (void* p) noexcept
    {
        noteDeallocation (p);
        __libc_free (p);
    }
}

void* operator new (std::size_t n) { return orThrow (allocate (n)); }
void* operator new[] (std::size_t n) { return orThrow (allocate (n)); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return orThrow (allocateAligned (n, a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return orThrow (allocateAligned (n, a)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (n, a); }

// Every delete form ignores the size and alignment hints and frees through the same path, which
// also serves memalign blocks under glibc.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

//==============================================================================
extern "C" int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    // Looked up once, on first use, then reused. Only acquisitions are counted, never unlocks, so
    // one lock and unlock pair counts as 1.
    static const auto next = nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    noteLock();
    return next (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
{
    static const auto next = nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    noteLock();
    return next (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
{
    static const auto next = nextDefinition<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    noteLock();
    return next (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
{
    static const auto next = nextDefinition<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    noteLock();
    return next (l);
}

#endif

//==============================================================================
namespace vexa::test
{

// The snapshot is taken before the depth is raised, so nothing the guard does to itself lands in
// its own count.
RealtimeGuard::RealtimeGuard() noexcept
    : before (totals())
{
    ++armedDepth;
}

RealtimeGuard::~RealtimeGuard() noexcept
{
    stop();
}

RealtimeCounts RealtimeGuard::stop() noexcept
{
    // Only the first call does work. Later calls, including the one from the destructor, return
    // the stored counts and leave armedDepth untouched.
    if (armed)
    {
        const auto now = totals();
        --armedDepth;
        armed = false;
        counted = { now.allocations - before.allocations,
                    now.deallocations - before.deallocations,
                    now.locks - before.locks };
    }

    return counted;
}

// The std::function is built by the caller before the guard arms, so wrapping a lambda adds
// nothing to the result.
RealtimeCounts RealtimeGuard::during (const std::function<void()>& fn)
{
    RealtimeGuard guard;
    fn();
    return guard.stop();
}

} // namespace vexa::test
