// The pictures of several frames made side by side: the frame loop hands a
// frame's inputs over in a slot and goes on to the next frame while workers
// draw and encode; the slots are given back, and their frames finished
// (files written, put in place), in the order they were handed over, on the
// frame loop's thread, so that the files and messages are those of frames
// done one after the other.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "report/report.h"

namespace {

enum class SlotState { free, queued, making, made };

// Made on the heap and never destroyed, like the pool's: a condition
// variable destroyed at exit while a worker waits on it hangs the exit, and
// a joinable thread destroyed ends the process.
struct Stage {
    std::mutex lock;
    std::condition_variable work, done;
    std::vector<FramePictures *> slots;
    std::vector<SlotState> states;
    std::deque<int> order;  // the slots handed over, oldest first
    std::vector<std::thread> workers;
    void (*make)(FramePictures &) = nullptr;
    bool stopping = false;
};

Stage *stage;

void work_on_pictures()
{
    std::unique_lock<std::mutex> held(stage->lock);
    for (;;) {
        int slot = -1;
        for (const int k : stage->order)
            if (stage->states[static_cast<std::size_t>(k)] == SlotState::queued) {
                slot = k;
                break;
            }
        if (slot < 0) {
            if (stage->stopping)
                return;
            stage->work.wait(held);
            continue;
        }
        stage->states[static_cast<std::size_t>(slot)] = SlotState::making;
        held.unlock();
        stage->make(*stage->slots[static_cast<std::size_t>(slot)]);
        held.lock();
        stage->states[static_cast<std::size_t>(slot)] = SlotState::made;
        stage->done.notify_all();
    }
}

// Finishes the oldest slot handed over, once made, and frees it; false when
// none is handed over.
bool finish_oldest(void (*finish)(FramePictures &))
{
    std::unique_lock<std::mutex> held(stage->lock);
    if (stage->order.empty())
        return false;
    const int slot = stage->order.front();
    stage->done.wait(held, [&] { return stage->states[static_cast<std::size_t>(slot)] == SlotState::made; });
    held.unlock();
    finish(*stage->slots[static_cast<std::size_t>(slot)]);
    held.lock();
    stage->order.pop_front();
    stage->states[static_cast<std::size_t>(slot)] = SlotState::free;
    return true;
}

}  // namespace

bool start_picture_stage(int workers, int slots, void (*make)(FramePictures &))
{
    stage = new Stage;
    stage->make = make;
    for (int k = 0; k < std::max(slots, 1); k++) {
        stage->slots.push_back(new FramePictures);
        stage->states.push_back(SlotState::free);
    }
    for (int k = 0; k < workers; k++) {
        try {
            stage->workers.emplace_back(work_on_pictures);
        } catch (const std::system_error &error) {
            std::fprintf(stderr, "run_report(): cannot start thread %d of %d for the pictures: %s\n", k + 1, workers,
                         error.code().message().c_str());
            return false;
        }
    }
    return true;
}

FramePictures &free_pictures_slot(void (*finish)(FramePictures &))
{
    for (;;) {
        {
            std::lock_guard<std::mutex> held(stage->lock);
            // The oldest made ones are finished first, so that files appear
            // as soon as they can; a free slot is taken when there is one.
            const bool oldest_made = !stage->order.empty() &&
                                     stage->states[static_cast<std::size_t>(stage->order.front())] == SlotState::made;
            if (!oldest_made)
                for (std::size_t k = 0; k < stage->slots.size(); k++)
                    if (stage->states[k] == SlotState::free)
                        return *stage->slots[k];
        }
        finish_oldest(finish);
    }
}

void hand_over_pictures(FramePictures &pictures, void (*finish)(FramePictures &))
{
    int slot = -1;
    for (std::size_t k = 0; k < stage->slots.size(); k++)
        if (stage->slots[k] == &pictures)
            slot = static_cast<int>(k);
    if (stage->workers.empty()) {
        // No worker: made and finished here and now.
        stage->make(pictures);
        finish(pictures);
        return;
    }
    std::lock_guard<std::mutex> held(stage->lock);
    stage->states[static_cast<std::size_t>(slot)] = SlotState::queued;
    stage->order.push_back(slot);
    stage->work.notify_one();
}

void finish_all_pictures(void (*finish)(FramePictures &))
{
    if (stage != nullptr)
        while (finish_oldest(finish)) {
        }
}

int picture_slots()
{
    return stage != nullptr ? static_cast<int>(stage->slots.size()) : 1;
}

void stop_picture_stage()
{
    if (stage == nullptr)
        return;
    {
        std::lock_guard<std::mutex> held(stage->lock);
        stage->stopping = true;
        stage->work.notify_all();
    }
    for (std::thread &worker : stage->workers)
        worker.join();
    stage->workers.clear();
}
