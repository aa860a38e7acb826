// The thread pool: every part of a call runs once, whatever the numbers of
// threads and parts, call after call and after the pool is made again.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/util.h"

namespace {

// Counts a run of part in runs, how often each part of the call ran: the
// context that every thread of the call must be handed.
void count_run(std::vector<std::atomic<int>> *runs, int part)
{
    (*runs)[static_cast<std::size_t>(part)].fetch_add(1, std::memory_order_relaxed);
}

class ThreadPool : public testing::Test {
protected:
    void TearDown() override { start_pool(1); }
};

TEST_F(ThreadPool, RunsEveryPartOnceForEveryCountOfThreadsAndParts)
{
    for (int threads : {1, 2, 3, 7, 64}) {
        ASSERT_TRUE(start_pool(threads));
        EXPECT_EQ(pool_threads(), threads);
        // Calls one right after the other, as the frame loop makes them, so
        // that late workers of one call meet the next.
        for (int round = 0; round < 20; round++) {
            for (int parts : {0, 1, 2, 5, 63, 64, 65, 1000}) {
                std::vector<std::atomic<int>> counted(static_cast<std::size_t>(parts));
                run_parts(count_run, &counted, parts);
                int wrong = 0;
                for (const auto &count : counted)
                    wrong += count.load() != 1;
                EXPECT_EQ(wrong, 0) << threads << " threads, " << parts << " parts, round " << round;
            }
        }
    }
}

// Parts put beside the next call run once each, within that call and not
// before it, its own parts too; those of a call that never comes run when
// asked for, and a second set runs the first; with none, nothing runs twice.
TEST_F(ThreadPool, PartsBesideTheNextCallRunOnceWithIt)
{
    for (int threads : {1, 3, 64}) {
        ASSERT_TRUE(start_pool(threads));
        for (int beside : {1, 2, 7, 100}) {
            for (int parts : {0, 1, 5, 200}) {
                std::vector<std::atomic<int>> aside(static_cast<std::size_t>(beside)),
                    own(static_cast<std::size_t>(parts));
                run_beside_next_call(+[](void *runs, int part) {
                    count_run(static_cast<std::vector<std::atomic<int>> *>(runs), part);
                }, &aside, beside);
                int early = 0;
                for (const auto &count : aside)
                    early += count.load();
                EXPECT_EQ(early, 0) << "parts put beside ran before the call";
                run_parts(count_run, &own, parts);
                run_parts_beside_now();
                int wrong = 0;
                for (const auto &count : aside)
                    wrong += count.load() != 1;
                for (const auto &count : own)
                    wrong += count.load() != 1;
                EXPECT_EQ(wrong, 0) << threads << " threads, " << beside << " beside, " << parts << " parts";
            }
        }
        std::vector<std::atomic<int>> first(3), second(4);
        const auto count = +[](void *runs, int part) {
            count_run(static_cast<std::vector<std::atomic<int>> *>(runs), part);
        };
        run_beside_next_call(count, &first, 3);
        run_beside_next_call(count, &second, 4);
        EXPECT_EQ(first[0].load() + first[1].load() + first[2].load(), 3);
        run_parts_beside_now();
        run_parts_beside_now();
        EXPECT_EQ(second[0].load() + second[1].load() + second[2].load() + second[3].load(), 4);
    }
}

TEST_F(ThreadPool, OneThreadRunsThePartsInOrderOnTheCaller)
{
    ASSERT_TRUE(start_pool(1));
    EXPECT_EQ(pool_threads(), 1);
    static std::vector<int> order;
    static std::vector<std::thread::id> ran_on;
    order.clear();
    ran_on.clear();
    run_parts([](void *, int part) {
        order.push_back(part);
        ran_on.push_back(std::this_thread::get_id());
    }, nullptr, 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, std::this_thread::get_id()));
}

TEST_F(ThreadPool, UsableProcessorsFollowTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usable_processors(), CPU_COUNT(&saved));
    // This thread alone on the first processor it may use, then back.
    int first = 0;
    while (!CPU_ISSET(first, &saved))
        first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_processors(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
