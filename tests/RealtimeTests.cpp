/*
 * Checks that the counting guard sees deliberate allocations and locks only on its own thread,
 * then uses it to show that VexaProcessor's block processing allocates and locks nothing. The
 * processing tests cover several channel counts, odd block sizes, bypass, released resources and
 * parameters moved between blocks or from another thread. Each test skips itself when the guard is
 * unavailable. Guards are armed tightly around the calls under test, so the setup, the parameter
 * changes and the test's own reporting are left out of the counts.
 */
#include "ProcessorHelpers.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace vexa::test;

namespace
{
    // Keeps the compiler from dropping the deliberate allocations below.
    void* volatile sink = nullptr;

    const char* const unavailable = "this build's sanitizers own the allocator; the real-time guard counts nothing here";

    // Builds its string after the guard has stopped, so its own allocations are never counted.
    std::string describe (const RealtimeCounts& c)
    {
        return std::to_string (c.allocations) + " allocations, " + std::to_string (c.deallocations)
               + " deallocations, " + std::to_string (c.locks) + " locks";
    }

    /** A new value for every parameter, different on every call, crossovers included. */
    Values valuesForBlock (juce::Random& r)
    {
        // Each of the first ten entries is drawn uniformly across its parameter's minimum to
        // maximum range.
        Values v {};
        for (size_t i = 0; i < 10; ++i)
        {
            const auto& definition = vexa::floatParameters[i];
            v[i] = definition.minimum + r.nextFloat() * (definition.maximum - definition.minimum);
        }
        // The eleventh value is a whole number 0, 1 or 2, picked at random.
        v[10] = (float) r.nextInt (3);
        return v;
    }
}

TEST (RealtimeGuard, SeesDeliberateAllocationsAndLocks)
{
    if (! RealtimeGuard::available)
        GTEST_SKIP() << unavailable;

    const auto quiet = RealtimeGuard::during ([] {
        float x = 1.0f;
        for (int i = 0; i < 100; ++i)
            x = x * 0.5f + 1.0f;
        // Storing the result through the volatile sink keeps the loop from being optimised out,
        // without touching the heap.
        sink = reinterpret_cast<void*> ((size_t) x);
    });
    EXPECT_TRUE (quiet.clean()) << describe (quiet);

    const auto viaNew = RealtimeGuard::during ([] {
        auto* p = new int (3);
        sink = p;
        delete p;
    });
    EXPECT_EQ (viaNew.allocations, 1);
    EXPECT_EQ (viaNew.deallocations, 1);

    // The 64-byte alignment is above the default new alignment on common platforms, so this new
    // goes through the align_val_t form.
    const auto viaArrayAndAligned = RealtimeGuard::during ([] {
        struct alignas (64) Wide
        {
            float v[16];
        };
        auto* a = new float[100];
        auto* w = new Wide();
        sink = a;
        sink = w;
        delete w;
        delete[] a;
    });
    EXPECT_EQ (viaArrayAndAligned.allocations, 2);
    EXPECT_EQ (viaArrayAndAligned.deallocations, 2);

    const auto viaMalloc = RealtimeGuard::during ([] {
        void* p = std::malloc (40);
        sink = p;
        p = std::realloc (p, 4000);
        sink = p;
        std::free (p);
    });
    // malloc and realloc make two allocations. realloc of the live block and the final free each
    // count a release, and the check asks for at least one.
    EXPECT_EQ (viaMalloc.allocations, 2);
    EXPECT_GE (viaMalloc.deallocations, 1);

    // What an audio callback might do by mistake.
    juce::AudioBuffer<float> buffer (2, 16);
    // The buffer is built before arming, so only the growth to 4096 samples is counted.
    const auto resize = RealtimeGuard::during ([&] { buffer.setSize (2, 4096); });
    EXPECT_GE (resize.allocations, 1);

    std::vector<int> grown;
    const auto growth = RealtimeGuard::during ([&] { grown.push_back (1); });
    EXPECT_GE (growth.allocations, 1);

    juce::CriticalSection section;
    std::mutex mutex;
    // The inner scope releases the first lock before the second is taken. Two acquisitions give
    // locks == 2.
    const auto locking = RealtimeGuard::during ([&] {
        {
            const juce::ScopedLock lock (section);
        }
        const std::lock_guard<std::mutex> lock (mutex);
    });
    EXPECT_EQ (locking.locks, 2);
    EXPECT_EQ (locking.allocations, 0);
}

TEST (RealtimeGuard, WatchesOnlyItsOwnThread)
{
    if (! RealtimeGuard::available)
        GTEST_SKIP() << unavailable;

    // Handshake: 1 means the main thread's guard is armed, and 2 means the other thread has
    // finished its allocation and lock.
    std::atomic<int> phase { 0 };
    std::thread other ([&] {
        while (phase.load() == 0)
            std::this_thread::yield();

        auto* p = new int (1);
        sink = p;
        delete p;
        std::mutex m;
        {
            const std::lock_guard<std::mutex> lock (m);
        }
        phase.store (2);
    });

    RealtimeGuard guard;
    phase.store (1);
    while (phase.load() != 2)
        std::this_thread::yield();
    // Stopped before join(), and only after phase 2, so all of the other thread's work fell inside
    // the armed window yet counted nothing here.
    const auto counts = guard.stop();
    other.join();

    EXPECT_TRUE (counts.clean()) << describe (counts);
}

//==============================================================================
TEST (Realtime, BlocksAllocateNothingAndLockNothing)
{
    if (! RealtimeGuard::available)
        GTEST_SKIP() << unavailable;

    // The counts 0 and 3 test the edge cases. storage always has at least one channel, so a
    // zero-channel view still has a pointer array behind it.
    for (int channels : { 2, 1, 0, 3 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channels");
        VexaProcessor p;
        p.setRateAndBufferSizeDetails (44100.0, 512);
        p.prepareToPlay (44100.0, 512);

        juce::Random r (channels + 1);
        juce::AudioBuffer<float> storage (std::max (channels, 1), 512);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        // Every size is at most the prepared 512 and includes 1, 7 and 511. Block 11 uses sizes[3]
        // = 511.
        const int sizes[] { 512, 1, 64, 511, 100, 512, 7, 256 };

        for (int block = 0; block < 200; ++block)
        {
            // Between blocks, as a host or the editor would, every parameter moves.
            setValues (p, valuesForBlock (r));

            const auto size = sizes[block % (int) std::size (sizes)];
            // Wraps storage's channels without owning them. Because it is built outside the guard,
            // any cost of making the view is not counted.
            juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, size);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);

            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
            // Blocks 10–19, 30–39 and so on run bypassed; the others are processed.
            const auto bypassed = (block / 10) % 2 == 1;

            RealtimeGuard guard;
            if (bypassed)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            const auto counts = guard.stop();

            // ASSERT ends this channel pass at the first noisy block, naming its mode and index.
            ASSERT_TRUE (counts.clean()) << (bypassed ? "bypassed" : "processed") << " block " << block << ": "
                                         << describe (counts);
        }

        // Released blocks are as quiet.
        p.releaseResources();
        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, 512);
        // Both paths run after releaseResources and must still neither allocate nor lock.
        const auto released = RealtimeGuard::during ([&] {
            p.processBlock (buffer, midi);
            p.processBlockBypassed (buffer, midi);
        });
        EXPECT_TRUE (released.clean()) << describe (released);
    }
}

TEST (Realtime, BlocksStayQuietWhileAnotherThreadMovesTheParameters)
{
    if (! RealtimeGuard::available)
        GTEST_SKIP() << unavailable;

    VexaProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    RealtimeCounts audioCounts;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random r (99);

        // Armed on the audio thread after its buffer, MIDI buffer and Random are built. The main
        // thread's setValues calls are outside this guard's reach.
        RealtimeGuard guard;
        // Runs until the main thread has finished moving parameters and at least 200 blocks are
        // done.
        while (! stop.load() || blocks.load() < 200)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, r.nextFloat() - 0.5f);

            if (blocks.load() % 7 == 3)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            blocks.fetch_add (1);
        }
        // Written on the audio thread and read only after join(), which orders the write before
        // the read.
        audioCounts = guard.stop();
    });

    juce::Random r (5);
    for (int i = 0; i < 400; ++i)
    {
        setValues (p, valuesForBlock (r));
        std::this_thread::yield();
    }

    stop.store (true);
    audio.join();

    EXPECT_GE (blocks.load(), 200);
    EXPECT_TRUE (audioCounts.clean()) << describe (audioCounts);
}
