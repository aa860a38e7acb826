// The search states: one for the entry points that search one block, and one
// for each thread of the pool, which the parts of run_search_parts take in
// turn. A part takes a state that no other part holds, so at most as many are
// held at once as the pool has threads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "motion/copies.h"
#include "motion/motion.h"
#include "settings/settings.h"
#include "util/util.h"

// The states of the pool's threads, state_count of them, and whether the
// classic searches' marks are made in every state.
static SearchState *states;
static int state_count;
static bool marks_made;

SearchState &entry_state()
{
    static SearchState state;
    return state;
}

// Makes the marks of state for the window of the settings. Returns false
// when memory runs out.
static bool make_marks(SearchState &state)
{
    std::free(state.point_marks);
    // 64-bit sizes keep ranges near the 32-bit limit exact; the window never
    // holds more positions than the frame.
    const std::int64_t reach = 2 * std::int64_t{std::max(settings.search_range, 0)} + 1;
    state.marks_rows = std::clamp<std::int64_t>(std::int64_t{settings.height} - settings.block_size + 1, 1, reach);
    state.marks_cols = std::clamp<std::int64_t>(std::int64_t{settings.width} - settings.block_size + 1, 1, reach);
    state.point_marks = static_cast<std::uint32_t *>(
        std::calloc(static_cast<std::size_t>(state.marks_rows * state.marks_cols), sizeof(std::uint32_t)));
    state.mark_stamp = 0;
    return state.point_marks != nullptr;
}

// Makes count states for the pool in place of those made before, with their
// marks when they are made. Throws std::bad_alloc when memory runs out.
static void make_states(int count)
{
    for (int i = 0; i < state_count; i++) {
        std::free(states[i].point_marks);
        free_square_sums(states[i].square_sums);
    }
    delete[] states;
    states = nullptr;
    state_count = 0;
    SearchState *made = new SearchState[static_cast<std::size_t>(count)]();
    for (int i = 0; i < count; i++) {
        if (marks_made && !make_marks(made[i])) {
            for (int j = 0; j < i; j++)
                std::free(made[j].point_marks);
            delete[] made;
            throw std::bad_alloc();
        }
    }
    states = made;
    state_count = count;
}

void prepare_search()
{
    choose_motion_kernels();
    make_states(pool_threads());
}

bool create_point_marks()
{
    marks_made = true;
    if (!make_marks(entry_state()))
        return false;
    for (int i = 0; i < state_count; i++)
        if (!make_marks(states[i]))
            return false;
    return true;
}

// Returns a state that no other part holds, now held.
static SearchState &take_state()
{
    // As many states as threads: one is always free.
    for (int i = 0;; i = (i + 1) % state_count)
        if (!states[i].held.exchange(true, std::memory_order_acquire))
            return states[i];
}

// The call of run_search_parts in hand.
struct SearchCall {
    void (*task)(void *context, SearchState &state, int part);
    void *context;
};

static void search_part(SearchCall *call, int part)
{
    SearchState &state = take_state();
    call->task(call->context, state, part);
    state.held.store(false, std::memory_order_release);
}

void run_search_parts(void (*task)(void *context, SearchState &state, int part), void *context, int parts)
{
    if (state_count < pool_threads())
        make_states(pool_threads());
    SearchCall call{task, context};
    run_parts(search_part, &call, parts);
}
