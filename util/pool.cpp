// The thread pool: workers started once and held for the run, woken for each
// call of run_parts, which hands out its parts by an atomic counter.
//
// The counter, claim, holds the call's number in its upper half and the next
// part in its lower half; a thread takes a part by raising it with a
// compare-and-swap that also checks the call. So a worker that wakes late,
// after its call has ended, takes nothing from the next: no call waits for a
// worker that has not woken yet, only for its parts to be done. Before the
// caller writes the next task, it closes the call that ended (its next part
// beyond every count), so a late worker that reads the new task or count
// with the old call's number fails its compare-and-swap.
//
// The frame loop makes a call or two a frame (the read of a frame file goes
// beside the search of the frame before, run_beside_next_call), one right
// after the other, so a thread that waits spins a short while before it
// sleeps on a condition variable: waking a sleeping thread costs some
// microseconds to tens of them, on the path of every call. The spin yields the processor
// between rounds: a woken worker is often put on its waker's processor and
// would otherwise keep the waker from its own parts.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "util/util.h"

// The call in hand: written by the caller before claim announces it.
static std::atomic<void (*)(void *, int)> current_task;
static std::atomic<void *> current_context;
static std::atomic<int> current_parts;

// The call's number (upper 32 bits) and its next part (lower 32 bits).
static std::atomic<std::uint64_t> claim;
// The lower half of a closed call: above every part.
static constexpr std::uint64_t closed = 0xffffffff;
// Parts of the call in hand whose task has returned.
static std::atomic<int> parts_done;
static std::atomic<bool> stopping;

// Sleeping: a worker waits on wake for a new call, the caller on finished
// for the last part to be done, both under lock. sleepers and
// caller_sleeping say whether anyone sleeps, so that a call whose threads all
// spin makes no system call. They are made on the heap and never destroyed: a
// condition variable destroyed at the end of the process while a worker
// waits on it would hang the exit.
static std::mutex &lock = *new std::mutex;
static std::condition_variable &wake = *new std::condition_variable;
static std::condition_variable &finished = *new std::condition_variable;
static std::atomic<int> sleepers;
static std::atomic<bool> caller_sleeping;

// The workers, made on the heap and never destroyed: a joinable std::thread
// destroyed at the end of the process would end it with std::terminate.
static std::vector<std::thread> *workers;
static int thread_count = 1;
// Nonzero when every thread has a processor of its own; with more threads
// than processors a spinning thread would keep another from its parts.
static int spin_allowed;

// How long a thread spins before it sleeps: longer than the gap between the
// calls of a frame, shorter than a frame's read.
static constexpr auto spin_time = std::chrono::microseconds(200);

static std::uint32_t call_of(std::uint64_t word)
{
    return static_cast<std::uint32_t>(word >> 32);
}

static inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins, for spin_time at most where spinning is allowed, until done()
// holds; returns whether it does.
template <typename Condition>
static bool spin_until(Condition done)
{
    if (spin_allowed == 0)
        return done();
    const auto end = std::chrono::steady_clock::now() + spin_time;
    for (;;) {
        for (int i = 0; i < 64; i++) {
            if (done())
                return true;
            pause_briefly();
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
}

// Takes and runs parts of call number call until none is left; a call that
// has ended, or a later one, gives none.
static void take_parts(std::uint32_t call)
{
    std::uint64_t word = claim.load(std::memory_order_acquire);
    for (;;) {
        if (call_of(word) != call)
            return;
        void (*task)(void *, int) = current_task.load(std::memory_order_acquire);
        void *context = current_context.load(std::memory_order_acquire);
        const int parts = current_parts.load(std::memory_order_acquire);
        const auto part = static_cast<std::uint32_t>(word);
        if (part >= static_cast<std::uint32_t>(parts))
            return;
        if (!claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        task(context, static_cast<int>(part));
        // The thread that does the last part wakes the caller if it sleeps.
        // The caller says it sleeps before it reads parts_done under lock;
        // this thread raises parts_done before it reads that: one of the two
        // sees the other.
        if (parts_done.fetch_add(1, std::memory_order_seq_cst) + 1 == parts &&
            caller_sleeping.load(std::memory_order_seq_cst)) {
            { std::lock_guard<std::mutex> held(lock); }
            finished.notify_one();
        }
        word = claim.load(std::memory_order_acquire);
    }
}

// Waits for a call after call number seen and returns its number. As above,
// the sleeper counts itself before it reads claim under lock, and the caller
// raises claim before it reads the count.
static std::uint32_t next_call(std::uint32_t seen)
{
    auto announced = [seen] { return call_of(claim.load(std::memory_order_seq_cst)) != seen; };
    if (!spin_until(announced)) {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        {
            std::unique_lock<std::mutex> held(lock);
            while (!announced())
                wake.wait(held);
        }
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
    return call_of(claim.load(std::memory_order_acquire));
}

static void worker_loop(std::uint32_t seen)
{
    for (;;) {
        seen = next_call(seen);
        if (stopping.load(std::memory_order_acquire))
            return;
        take_parts(seen);
    }
}

// Announces a new call of parts parts of task on context, part 0 first, and
// wakes the workers that sleep; returns its number.
static std::uint32_t announce(void (*task)(void *, int), void *context, int parts)
{
    // The call before is closed first: a worker that read its part count
    // before it ended but the new task or count after this cannot take a part.
    const std::uint32_t previous = call_of(claim.load(std::memory_order_relaxed));
    claim.store(std::uint64_t{previous} << 32 | closed, std::memory_order_relaxed);
    current_task.store(task, std::memory_order_release);
    current_context.store(context, std::memory_order_release);
    current_parts.store(parts, std::memory_order_release);
    parts_done.store(0, std::memory_order_relaxed);
    const std::uint32_t call = previous + 1;
    claim.store(std::uint64_t{call} << 32, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard<std::mutex> held(lock); }
        wake.notify_all();
    }
    return call;
}

int usable_processors()
{
    // A mask of more than the fixed cpu_set_t's 1024 processors needs a
    // larger set: grown until the system's mask fits.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr)
            return 1;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const int got = sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return count > 0 ? count : 1;
        if (errno != EINVAL)
            return 1;
    }
    return 1;
}

static void stop_pool()
{
    if (workers == nullptr)
        return;
    stopping.store(true, std::memory_order_release);
    announce(nullptr, nullptr, 0);
    for (std::thread &worker : *workers)
        worker.join();
    delete workers;
    workers = nullptr;
    stopping.store(false, std::memory_order_relaxed);
    thread_count = 1;
}

bool start_pool(int count)
{
    stop_pool();
    if (count <= 1)
        return true;
    spin_allowed = count <= usable_processors() ? 1 : 0;
    workers = new std::vector<std::thread>;
    workers->reserve(static_cast<std::size_t>(count - 1));
    const std::uint32_t seen = call_of(claim.load(std::memory_order_relaxed));
    for (int i = 1; i < count; i++) {
        try {
            workers->emplace_back(worker_loop, seen);
        } catch (const std::system_error &error) {
            std::fprintf(stderr, "start_pool(): cannot start thread %d of %d: %s\n", i + 1, count,
                         error.what());
            stop_pool();
            return false;
        }
    }
    thread_count = count;
    return true;
}

// The parts put beside the next call (run_beside_next_call), none when
// beside_parts is 0; read and written on the calling thread only.
static void (*beside_task)(void *, int);
static void *beside_context;
static int beside_parts;

void forget_pool_in_child()
{
    // The vector and its threads are dropped, not destroyed: a joinable
    // std::thread destroyed ends the process. A worker may have held the
    // lock at the fork, so the child's copy is made anew in place.
    workers = nullptr;
    thread_count = 1;
    stopping.store(false, std::memory_order_relaxed);
    sleepers.store(0, std::memory_order_relaxed);
    caller_sleeping.store(false, std::memory_order_relaxed);
    new (&lock) std::mutex;
    new (&wake) std::condition_variable;
    new (&finished) std::condition_variable;
    // Parts put beside a call of the parent are the parent's to run.
    beside_parts = 0;
}

int pool_threads()
{
    return thread_count;
}

// A call with parts put beside it: those parts first, then its own.
struct JoinedCall {
    void (*first_task)(void *, int);
    void *first_context;
    int first_parts;
    void (*task)(void *, int);
    void *context;
};

static void joined_part(void *context, int part)
{
    const JoinedCall &call = *static_cast<const JoinedCall *>(context);
    if (part < call.first_parts)
        call.first_task(call.first_context, part);
    else
        call.task(call.context, part - call.first_parts);
}

static void run_own_parts(void (*task)(void *context, int part), void *context, int parts);

void run_beside_next_call(void (*task)(void *context, int part), void *context, int parts)
{
    run_parts_beside_now();
    if (parts <= 0)
        return;
    beside_task = task;
    beside_context = context;
    beside_parts = parts;
}

void run_parts_beside_now()
{
    run_parts(+[](void *, int) {}, nullptr, 0);
}

void run_parts(void (*task)(void *context, int part), void *context, int parts)
{
    if (beside_parts <= 0) {
        run_own_parts(task, context, parts);
        return;
    }
    JoinedCall call{beside_task, beside_context, beside_parts, task, context};
    beside_parts = 0;
    run_own_parts(joined_part, &call, call.first_parts + std::max(parts, 0));
}

static void run_own_parts(void (*task)(void *context, int part), void *context, int parts)
{
    if (workers == nullptr || parts <= 1) {
        for (int part = 0; part < parts; part++)
            task(context, part);
        return;
    }
    take_parts(announce(task, context, parts));
    // The parts still running were taken before this thread ran out of
    // parts, and are nearly done.
    auto all_done = [parts] { return parts_done.load(std::memory_order_seq_cst) == parts; };
    if (spin_until(all_done))
        return;
    caller_sleeping.store(true, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> held(lock);
        while (!all_done())
            finished.wait(held);
    }
    caller_sleeping.store(false, std::memory_order_relaxed);
}
