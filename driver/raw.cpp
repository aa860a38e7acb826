// Raw planar input: frames of the run-control file's size back to back, no
// header, each its grey plane and then the planes that "chroma" names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/source.h"
#include "settings/settings.h"
#include "util/util.h"

// The layouts of "chroma"; the default, that of an empty value, comes first.
static constexpr PlaneLayout raw_layouts[] = {
    {"420", 2, 2, 2}, {"gray", 0, 1, 1}, {"422", 2, 2, 1}, {"444", 2, 1, 1},
};

// Returns the layout that "chroma" names, or null when it names none.
static const PlaneLayout *raw_layout()
{
    if (settings.chroma[0] == '\0')
        return &raw_layouts[0];
    for (const PlaneLayout &layout : raw_layouts)
        if (std::strcmp(settings.chroma, layout.name) == 0)
            return &layout;
    return nullptr;
}

static void check_raw_settings()
{
    if (raw_layout() == nullptr) {
        read_message("open_input(): unknown chroma: %s: gray, 420, 422 or 444\n", shown(settings.chroma).text);
        end_read();
    }
}

namespace {

class RawSource : public StreamSource {
public:
    // The frame size must come from the run-control file.
    RawSource(std::unique_ptr<ByteStream> bytes, const PlaneLayout &layout) : StreamSource(std::move(bytes))
    {
        const RunSettings &s = settings;
        if (s.width <= 0 || s.height <= 0) {
            read_message("open_input(): %s has no YUV4MPEG2 header, and raw frames need a "
                         "width and a height above 0: the run-control file gives %d x %d\n",
                         input_label().text, s.width, s.height);
            end_read();
        }
        luma_bytes = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
        chroma_bytes = chroma_size(layout, s.width, s.height);
    }

    std::int64_t frame_count() const override { return frames_fitting(luma_bytes + chroma_bytes); }
    bool reads_in_bands() const override { return stream->seekable; }

protected:
    Taken take_frame(Image image) override { return take_planes(image, luma_bytes, chroma_bytes, true); }

private:
    std::uint64_t luma_bytes, chroma_bytes;  // of one frame
};

}  // namespace

// Raw frames have no signature: any stream may be one.
static bool recognises_raw(const unsigned char *, std::size_t)
{
    return true;
}

static std::unique_ptr<StreamSource> open_raw(std::unique_ptr<ByteStream> stream)
{
    return std::make_unique<RawSource>(std::move(stream), *raw_layout());
}

const StreamKind raw_stream_kind = {"raw planar", check_raw_settings, recognises_raw, open_raw};
