// Reading ahead: a thread of its own reads frame n + 1 into a spare frame
// buffer while frame n is built and searched, and the two buffers change
// places where the loop would have read frame n + 1. A source over any other:
// what the frames are and how they are read stays the other's.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "driver/source.h"
#include "settings/settings.h"

namespace {

class ReadAhead : public FrameSource {
public:
    ReadAhead(std::unique_ptr<FrameSource> source, Image buffer, std::int64_t frames)
        : inner(std::move(source)), spare(buffer), frames_left(frames)
    {
    }

    // Waits for a read in hand, then ends the thread and frees the spare
    // buffer.
    ~ReadAhead() override;

    // Starts the thread; ends the process with status 1 after a message when
    // it cannot.
    void start();

    std::int64_t frame_count() const override { return inner->frame_count(); }
    bool may_end() const override { return inner->may_end(); }
    bool read_frame(Image &image, Image previous) override;
    bool ended() const override;
    // Passed on by read_frame, before the next read is asked for.
    void frame_taken() override {}
    bool can_read_ahead() const override { return false; }
    void end_of_run() override { inner->end_of_run(); }
    bool frame_rate(std::int64_t &numerator, std::int64_t &denominator) const override
    {
        return inner->frame_rate(numerator, denominator);
    }

private:
    // The thread: reads each frame asked for into spare.
    void read_frames();

    std::unique_ptr<FrameSource> inner;
    Image spare;
    // Frames of the run not yet read nor asked for: none is read past the last.
    std::int64_t frames_left;

    // The read asked for, under lock: none, asked (the reading thread's until
    // done) or done (the frame loop's again); ending tells the thread to end.
    enum class State { none, asked, done, ending };
    mutable std::mutex lock;
    std::condition_variable changed;
    State state = State::none;
    // The frame in hand when the read was asked for, whose pixels a short
    // frame keeps; the read's outcome, set by the reading thread.
    Image previous_of_read = nullptr;
    HeldMessages messages{};
    bool failed = false, whole = true;
    std::thread thread;
};

}  // namespace

void ReadAhead::start()
{
    try {
        thread = std::thread(&ReadAhead::read_frames, this);
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "start_run(): cannot start the thread that reads ahead: %s\n", error.what());
        std::exit(1);
    }
}

ReadAhead::~ReadAhead()
{
    if (thread.joinable()) {
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [this] { return state != State::asked; });
            state = State::ending;
            changed.notify_all();
        }
        thread.join();
    }
    // The row table and the pixel block of create_image.
    std::free(spare[0]);
    std::free(spare);
}

void ReadAhead::read_frames()
{
    hold_messages(&messages);
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        changed.wait(held, [this] { return state == State::asked || state == State::ending; });
        if (state == State::ending)
            return;
        held.unlock();
        messages.length = 0;
        failed = false;
        whole = true;
        try {
            whole = inner->read_frame(spare, previous_of_read);
        } catch (const ReadFailed &) {
            failed = true;
        }
        held.lock();
        state = State::done;
        changed.notify_all();
    }
}

// A frame asked for is there: the source let it be read ahead.
bool ReadAhead::ended() const
{
    {
        std::lock_guard<std::mutex> held(lock);
        if (state != State::none)
            return false;
    }
    return inner->ended();
}

// Brings the next frame into image: the read made ahead, once done, its
// messages shown, the run ended if it failed, the buffers exchanged; or else
// a read in place. Then asks for the frame after it, when there is one and
// the source lets it be read ahead.
bool ReadAhead::read_frame(Image &image, Image previous)
{
    std::unique_lock<std::mutex> held(lock);
    bool read;
    if (state == State::none) {
        held.unlock();
        read = inner->read_frame(image, previous);
    } else {
        changed.wait(held, [this] { return state == State::done; });
        state = State::none;
        held.unlock();
        std::fwrite(messages.text, 1, messages.length, stderr);
        if (failed)
            std::exit(1);
        std::swap(image, spare);
        read = whole;
    }
    frames_left--;
    if (!read)
        return false;
    inner->frame_taken();
    if (frames_left > 0 && !inner->reads_in_bands() && inner->can_read_ahead()) {
        std::lock_guard<std::mutex> asking(lock);
        previous_of_read = image;
        state = State::asked;
        changed.notify_all();
    }
    return true;
}

std::unique_ptr<FrameSource> read_ahead_of(std::unique_ptr<FrameSource> source, std::int64_t frames)
{
    Image spare = create_image(settings.width, settings.height);
    if (spare == nullptr)
        std::exit(1);
    std::memset(spare[0], 0, static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height));
    auto ahead = std::make_unique<ReadAhead>(std::move(source), spare, frames);
    ahead->start();
    return ahead;
}
