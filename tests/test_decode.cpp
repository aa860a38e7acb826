// Compressed video: the first bytes that tell a container or a coded stream
// from raw frames, and the decoder, whose frames are compared with those
// that the ffmpeg command gives for the same file (its grey plane as
// extractplanes=y writes it), from the start and from a first frame reached
// by seeking, on small videos that ffmpeg makes in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "support.h"

namespace {

// ---- The first bytes --------------------------------------------------------

std::string bytes_of(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

// MPEG-TS packets of size bytes (188, or 192 with a 4-byte time before
// each) with a payload and no adaptation field.
std::string ts_packets(std::size_t size, int count)
{
    std::string out;
    for (int i = 0; i < count; i++) {
        std::string packet(size, '\xFF');
        const std::size_t at = size - 188;
        packet[at] = 0x47;
        packet[at + 1] = 0x40;
        packet[at + 2] = 0x00;
        packet[at + 3] = static_cast<char>(0x10 | (i & 15));
        out += packet;
    }
    return out;
}

struct SniffCase {
    const char *what;
    std::string first;
    const char *format;  // null: raw frames or YUV4MPEG2
};

TEST(CompressedFormat, TellsContainersAndStreamsFromFrames)
{
    const SniffCase cases[] = {
        {"MP4", bytes_of({0, 0, 0, 0x20}) + "ftypisom" + std::string(20, '\0'), "MP4/MOV"},
        {"QuickTime without ftyp", bytes_of({0, 0, 0, 8}) + "wide" + bytes_of({0, 1, 0, 0}) + "mdat",
         "MP4/MOV"},
        {"box of impossible size", bytes_of({0, 0, 0, 4}) + "ftypisom", nullptr},
        {"Matroska", bytes_of({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86}), "Matroska/WebM"},
        {"AVI", "RIFF" + bytes_of({1, 2, 3, 4}) + "AVI LIST", "AVI"},
        {"WAV", "RIFF" + bytes_of({1, 2, 3, 4}) + "WAVEfmt ", nullptr},
        {"MPEG-TS", ts_packets(188, 3), "MPEG-TS"},
        {"M2TS", ts_packets(192, 3), "MPEG-TS"},
        {"MPEG-TS of two packets", ts_packets(188, 2), nullptr},
        {"flat frame of grey 0x47", std::string(1000, '\x47'), nullptr},
        {"MPEG-PS", bytes_of({0, 0, 1, 0xBA, 0x44}), "MPEG-PS"},
        {"MPEG-2 video", bytes_of({0, 0, 1, 0xB3, 0x16}), "MPEG video"},
        {"MPEG-4 video", bytes_of({0, 0, 1, 0xB0, 0x01}), "MPEG-4 video"},
        {"H.264 from an SPS", bytes_of({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28}), "H.264"},
        {"H.264 from a delimiter", bytes_of({0, 0, 0, 1, 0x09, 0xF0}), "H.264"},
        {"H.264, 3-byte start code", bytes_of({0, 0, 1, 0x27, 0x4D}), "H.264"},
        {"H.264 SPS not referenced", bytes_of({0, 0, 0, 1, 0x07, 0x64}), nullptr},
        {"H.264 delimiter referenced", bytes_of({0, 0, 0, 1, 0x29, 0xF0}), nullptr},
        {"H.265 from a VPS", bytes_of({0, 0, 0, 1, 0x40, 0x01, 0x0C}), "H.265"},
        {"H.265 from a delimiter", bytes_of({0, 0, 0, 1, 0x46, 0x01, 0x50}), "H.265"},
        {"H.265 of layer 1", bytes_of({0, 0, 0, 1, 0x40, 0x09, 0x0C}), nullptr},
        {"start code, then a slice", bytes_of({0, 0, 0, 1, 0x41, 0x9A}), nullptr},
        {"FLV", "FLV" + bytes_of({1, 5, 0, 0, 0, 9}), "FLV"},
        {"Ogg", "OggS" + bytes_of({0, 2}), "Ogg"},
        {"ASF", bytes_of({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
                          0xCE, 0x6C}),
         "ASF/WMV"},
        {"IVF", "DKIF" + bytes_of({0, 0, 32, 0}), "IVF"},
        {"YUV4MPEG2", "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg\nFRAME\n", nullptr},
        {"black frame", std::string(1000, '\0'), nullptr},
        {"black frame, a 1, a 0x67", std::string(100, '\0') + bytes_of({1, 0x67}), nullptr},
        {"white frame", std::string(1000, '\xFF'), nullptr},
        {"frame of text", "frame 1\nframe 1\nframe 1\n", nullptr},
        {"empty", "", nullptr},
        {"one zero byte", std::string(1, '\0'), nullptr},
    };
    for (const SniffCase &c : cases) {
        const char *found =
            compressed_format(reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size());
        EXPECT_STREQ(found, c.format) << c.what;
    }
}

TEST(CompressedFormat, TellsTheSharedStreamsByTheirFirstBytes)
{
    const std::filesystem::path streams = std::filesystem::path(BLOCKMOTION_DATA_DIR) / "streams";
    if (!std::filesystem::is_directory(streams))
        GTEST_SKIP() << "no footage in " << streams;
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(streams)) {
        if (entry.path().extension() != ".264")
            continue;
        const std::string first = read_file(entry.path()).substr(0, compressed_sniff_bytes);
        EXPECT_STREQ(compressed_format(reinterpret_cast<const unsigned char *>(first.data()), first.size()),
                     "H.264")
            << entry.path();
        seen++;
    }
    EXPECT_GT(seen, 0);
}

// ---- The decoder ------------------------------------------------------------

// Runs a shell command quietly; returns true when it succeeds.
bool run(const std::string &command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

bool have_ffmpeg()
{
    return run("command -v ffmpeg");
}

// The grey frames of a video as the ffmpeg command gives them through
// filters (extractplanes=y: the grey plane as coded), every decoded frame
// once, each width * height bytes.
std::vector<std::string> ffmpeg_frames(const std::string &video, int width, int height,
                                       const std::string &filters = "extractplanes=y",
                                       const std::string &input_options = "")
{
    const std::string raw = video + ".grey";
    const bool made = run("ffmpeg -nostdin -v error -y " + input_options + " -i " + shell_quoted(video) +
                          " -map 0:v:0 -fps_mode passthrough -vf " + shell_quoted(filters) +
                          " -f rawvideo " + shell_quoted(raw));
    std::vector<std::string> frames;
    if (!made)
        return frames;
    const std::string all = read_file(raw);
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t at = 0; at + size <= all.size(); at += size)
        frames.push_back(all.substr(at, size));
    std::remove(raw.c_str());
    return frames;
}

// Bytes of a string that cannot be sought in, as on a pipe.
class PipeBytes final : public ByteSource {
public:
    explicit PipeBytes(std::string content) : bytes(std::move(content)) {}
    long read(std::uint8_t *out, std::size_t size) override
    {
        const std::size_t count = std::min(size, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, count);
        at += count;
        return static_cast<long>(count);
    }
    bool seek(std::int64_t) override { return false; }
    std::int64_t size() override { return -1; }

private:
    std::string bytes;
    std::size_t at = 0;
};

std::unique_ptr<VideoDecoder> open_video(const std::string &path, std::string &error, bool pipe = false)
{
    std::unique_ptr<ByteSource> bytes =
        pipe ? std::make_unique<PipeBytes>(read_file(path)) : open_file_bytes(path.c_str());
    if (bytes == nullptr) {
        error = "cannot open " + path;
        return nullptr;
    }
    return VideoDecoder::open(std::move(bytes), pipe ? "" : path.c_str(), 0, error);
}

// Reads every frame from the decoder's next one to the end.
std::vector<std::string> frames_to_end(VideoDecoder &decoder)
{
    const std::size_t size =
        static_cast<std::size_t>(decoder.video().width) * static_cast<std::size_t>(decoder.video().height);
    std::vector<std::string> frames;
    for (;;) {
        std::string grey(size, '\0');
        const Decoded got = decoder.read(reinterpret_cast<std::uint8_t *>(grey.data()));
        if (got != Decoded::frame) {
            EXPECT_EQ(got, Decoded::end) << decoder.error();
            return frames;
        }
        frames.push_back(grey);
    }
}

// The videos made for the tests, in a folder of their own for the test
// program's run.
class Decoding : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (decoding_built() && have_ffmpeg())
            folder = make_temp_dir();
    }
    static void TearDownTestSuite()
    {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
        folder.clear();
    }
    void SetUp() override
    {
        if (!decoding_built())
            GTEST_SKIP() << "this build does not decode compressed video";
        if (folder.empty())
            GTEST_SKIP() << "no ffmpeg command to make the videos with (Debian package ffmpeg)";
    }

    // Makes file (in the folder) with ffmpeg from its test source, 160 x 96,
    // 50 frames of moving patterns, and the encoding options; returns its
    // path, or an empty string when ffmpeg cannot make it.
    static std::string make(const std::string &file, const std::string &options,
                            const std::string &source = "testsrc2=size=160x96:rate=25:duration=2")
    {
        const std::string path = folder + "/" + file;
        if (!std::filesystem::exists(path) &&
            !run("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " " + options + " " + shell_quoted(path)))
            return "";
        return path;
    }

    static std::string folder;
};

std::string Decoding::folder;

// A container and codec, how ffmpeg makes it, and whether its decoder seeks.
struct VideoCase {
    const char *file;
    const char *options;
    bool seeks;
};

// Key frames every 12 frames (frames 0, 12, 24, 36, 48), with B-frames, and
// one video cut by an edit list.
const VideoCase video_cases[] = {
    {"h264.mp4", "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -pix_fmt yuv420p", true},
    {"h264.mkv", "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -pix_fmt yuv420p", true},
    {"h264_open_gop.mkv",
     "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -x264-params open-gop=1 -pix_fmt yuv420p", true},
    {"hevc_open_gop.mkv",
     "-c:v libx265 -x265-params keyint=12:min-keyint=12:scenecut=0:open-gop=1:bframes=3:log-level=error", true},
    {"hevc.mp4", "-c:v libx265 -x265-params keyint=12:min-keyint=12:scenecut=0:bframes=3:log-level=error", true},
    {"vp9.webm", "-c:v libvpx-vp9 -g 12 -deadline realtime -cpu-used 8", true},
    {"mpeg4.avi", "-c:v mpeg4 -g 12 -bf 2", false},
    {"h264.ts", "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -pix_fmt yuv420p", false},
    {"h264.264", "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -pix_fmt yuv420p", false},
};

// The first frames tried: the first, those next to the key frames at 12 and
// 24, the last (49) and some past the end.
const std::int64_t first_frames[] = {0, 1, 11, 12, 13, 23, 24, 25, 37, 49, 50, 60};

TEST_F(Decoding, GivesTheFramesOfFfmpegFromAnyFirstFrame)
{
    for (const VideoCase &c : video_cases) {
        const std::string path = make(c.file, c.options);
        if (path.empty()) {
            ADD_FAILURE() << "ffmpeg cannot make " << c.file << " with " << c.options;
            continue;
        }
        const std::vector<std::string> expected = ffmpeg_frames(path, 160, 96);
        ASSERT_EQ(expected.size(), 50u) << c.file;
        for (const std::int64_t first : first_frames) {
            SCOPED_TRACE(std::string(c.file) + " from frame " + std::to_string(first));
            std::string error;
            const std::unique_ptr<VideoDecoder> decoder = open_video(path, error);
            ASSERT_NE(decoder, nullptr) << error;
            EXPECT_EQ(decoder->video().width, 160);
            EXPECT_EQ(decoder->video().height, 96);
            EXPECT_EQ(decoder->video().seeks, c.seeks);
            const Decoded reached = decoder->skip_to(first);
            if (first >= 50) {
                EXPECT_EQ(reached, Decoded::end) << decoder->error();
                EXPECT_EQ(decoder->next_frame(), 50);
                continue;
            }
            ASSERT_EQ(reached, Decoded::frame) << decoder->error();
            EXPECT_EQ(decoder->next_frame(), first);
            const std::vector<std::string> got = frames_to_end(*decoder);
            ASSERT_EQ(got.size(), expected.size() - static_cast<std::size_t>(first));
            // From the key frame at 24 or after, a seek decodes a few frames
            // before the first.
            if (c.seeks && first >= 24) {
                EXPECT_LT(decoder->frames_decoded(), 50) << "not sought";
            }
            for (std::size_t i = 0; i < got.size(); i++)
                EXPECT_TRUE(got[i] == expected[first + i]) << "frame " << first + i << " differs";
        }
    }
}

// An MP4 cut with its stream copied from a key frame before the cut: an edit
// list leaves out the frames before it, which are decoded but not given.
TEST_F(Decoding, LeavesOutTheFramesThatAnEditListCuts)
{
    const std::string whole =
        make("h264.mp4", "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -pix_fmt yuv420p");
    ASSERT_FALSE(whole.empty());
    const std::string cut = folder + "/cut.mp4";
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -ss 0.3 -i " + whole + " -c copy " + cut));
    const std::vector<std::string> expected = ffmpeg_frames(cut, 160, 96);
    ASSERT_GT(expected.size(), 30u);
    ASSERT_LT(expected.size(), 50u);
    for (const std::int64_t first : {0, 1, 4, 5, 6, 17, 18, 19, 30}) {
        SCOPED_TRACE("from frame " + std::to_string(first));
        std::string error;
        const std::unique_ptr<VideoDecoder> decoder = open_video(cut, error);
        ASSERT_NE(decoder, nullptr) << error;
        ASSERT_EQ(decoder->skip_to(first), Decoded::frame) << decoder->error();
        const std::vector<std::string> got = frames_to_end(*decoder);
        ASSERT_EQ(got.size(), expected.size() - static_cast<std::size_t>(first));
        // Key frames at 4, 16 and 28 of the cut.
        if (first >= 17) {
            EXPECT_LT(decoder->frames_decoded(), static_cast<std::int64_t>(expected.size())) << "not sought";
        }
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(got[i] == expected[first + i]) << "frame " << first + i << " differs";
    }
}

// On a pipe nothing is sought: the frames before the first are decoded.
TEST_F(Decoding, ReadsAPipeThrough)
{
    for (const char *file : {"h264.mkv", "h264.264", "h264.ts"}) {
        const std::string path =
            make(file, "-c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf 3 -pix_fmt yuv420p");
        ASSERT_FALSE(path.empty());
        const std::vector<std::string> expected = ffmpeg_frames(path, 160, 96);
        ASSERT_EQ(expected.size(), 50u);
        std::string error;
        const std::unique_ptr<VideoDecoder> decoder = open_video(path, error, true);
        ASSERT_NE(decoder, nullptr) << file << ": " << error;
        EXPECT_FALSE(decoder->video().seeks);
        ASSERT_EQ(decoder->skip_to(13), Decoded::frame) << decoder->error();
        const std::vector<std::string> got = frames_to_end(*decoder);
        ASSERT_EQ(got.size(), 37u) << file;
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(got[i] == expected[13 + i]) << file << ": frame " << 13 + i << " differs";
    }
}

// Samples of more than 8 bits give their 8 high bits: frames of known
// 10-bit samples stored losslessly, and the samples of other depths and
// layouts as ffmpeg's extractplanes=y gives them, shifted right; at 10 bits
// also what the ffmpeg command gives when it converts them to 8 bits without
// dithering (at 12 and 16 bits its conversion rounds some samples up). Grey
// samples packed between colour samples are taken out as extractplanes=y
// takes them.
TEST_F(Decoding, GivesTheHighBitsOfDeepSamplesAndTheGreyOfEveryLayout)
{
    constexpr int width = 64, height = 32, count = 3;
    std::string samples;
    std::vector<std::string> high_bits;
    for (int n = 0; n < count; n++) {
        std::string grey;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                const int value = (x * 16 + y * 33 + n * 7) % 1024;
                samples += static_cast<char>(value & 0xFF);
                samples += static_cast<char>(value >> 8);
                grey += static_cast<char>(value >> 2);
            }
        }
        for (int i = 0; i < width * height / 2; i++)
            samples += std::string("\x00\x02", 2);
        high_bits.push_back(grey);
    }
    const std::string raw = folder + "/deep.yuv";
    write_file(raw, samples);
    const std::string source = "-f rawvideo -pix_fmt yuv420p10le -s 64x32 -r 25 -i " + raw;
    const std::string to_8_bits = "scale=sws_dither=none,format=yuv420p,extractplanes=y";
    struct Layout {
        const char *file, *options;
        int bits;
        bool lossless;  // the stored samples are those written
    };
    const Layout layouts[] = {
        {"deep10.mkv", "-c:v ffv1 -pix_fmt yuv420p10le", 10, true},
        {"deep10be.nut", "-c:v rawvideo -pix_fmt yuv420p10be", 10, true},
        {"hevc10.mkv", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error", 10, false},
        {"deep12.mkv", "-c:v ffv1 -pix_fmt yuv422p12le", 12, false},
        {"deep16.mkv", "-c:v ffv1 -pix_fmt gray16le", 16, false},
        {"yuyv.nut", "-c:v rawvideo -pix_fmt yuyv422", 8, false},
        {"uyvy.nut", "-c:v rawvideo -pix_fmt uyvy422", 8, false},
        {"nv12.nut", "-c:v rawvideo -pix_fmt nv12", 8, false},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.file);
        const std::string path = folder + "/" + layout.file;
        ASSERT_TRUE(run("ffmpeg -nostdin -v error -y " + source + " " + layout.options + " " + path));
        std::vector<std::string> expected;
        if (layout.bits == 8) {
            expected = ffmpeg_frames(path, width, height);
        } else {
            // Two bytes a sample, low byte first.
            const std::string little = "extractplanes=y,format=gray" + std::to_string(layout.bits) + "le";
            for (const std::string &stored : ffmpeg_frames(path, 2 * width, height, little)) {
                std::string grey;
                for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
                    const unsigned sample = static_cast<unsigned char>(stored[i]) |
                                            static_cast<unsigned char>(stored[i + 1]) << 8;
                    grey += static_cast<char>(sample >> (layout.bits - 8));
                }
                expected.push_back(grey);
            }
        }
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(count));
        const std::vector<std::string> converted =
            layout.bits == 10 ? ffmpeg_frames(path, width, height, "scale=sws_dither=none,format=yuv420p,extractplanes=y")
                              : expected;
        ASSERT_EQ(converted.size(), static_cast<std::size_t>(count));
        std::string error;
        const std::unique_ptr<VideoDecoder> decoder = open_video(path, error);
        ASSERT_NE(decoder, nullptr) << error;
        EXPECT_EQ(decoder->video().bits, layout.bits);
        EXPECT_FALSE(decoder->video().grey_computed);
        const std::vector<std::string> got = frames_to_end(*decoder);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(got[i] == expected[i]) << "frame " << i << " differs from ffmpeg's samples";
            EXPECT_TRUE(got[i] == converted[i]) << "frame " << i << " differs from ffmpeg's conversion";
            EXPECT_TRUE(!layout.lossless || got[i] == high_bits[i]) << "frame " << i << " is not the samples' high bits";
        }
    }
}

// Frames without a grey plane (RGB, a palette) give grey levels of full
// range, as ffmpeg's conversion to gray does.
TEST_F(Decoding, ComputesGreyFromColours)
{
    for (const char *options : {"-c:v ffv1 -pix_fmt rgb24", "-c:v ffv1 -pix_fmt bgr0"}) {
        SCOPED_TRACE(options);
        const std::string path = make(std::string("colour_") + (std::strstr(options, "rgb24") ? "rgb" : "bgr0") +
                                          ".mkv",
                                      options, "testsrc2=size=160x96:rate=25:duration=0.2");
        ASSERT_FALSE(path.empty());
        const std::vector<std::string> expected = ffmpeg_frames(path, 160, 96, "format=gray");
        ASSERT_EQ(expected.size(), 5u);
        std::string error;
        const std::unique_ptr<VideoDecoder> decoder = open_video(path, error);
        ASSERT_NE(decoder, nullptr) << error;
        EXPECT_TRUE(decoder->video().grey_computed);
        const std::vector<std::string> got = frames_to_end(*decoder);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(got[i] == expected[i]) << "frame " << i << " differs";
    }
}

// A rotation in the metadata is told, and the frames come as stored.
TEST_F(Decoding, GivesRotatedFramesAsStored)
{
    const std::string plain = make("wide.mp4", "-c:v libx264 -pix_fmt yuv420p",
                                   "testsrc2=size=160x96:rate=25:duration=0.4");
    ASSERT_FALSE(plain.empty());
    const std::string rotated = folder + "/rotated.mp4";
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -i " + plain + " -c copy -metadata:s:v:0 rotate=90 " + rotated));
    const std::vector<std::string> expected = ffmpeg_frames(rotated, 160, 96, "extractplanes=y", "-noautorotate");
    ASSERT_EQ(expected.size(), 10u);
    std::string error;
    const std::unique_ptr<VideoDecoder> decoder = open_video(rotated, error);
    ASSERT_NE(decoder, nullptr) << error;
    EXPECT_EQ(decoder->video().rotation, 90);
    EXPECT_EQ(decoder->video().width, 160);
    const std::vector<std::string> got = frames_to_end(*decoder);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(got[i] == expected[i]) << "frame " << i << " differs";
    std::string plain_error;
    EXPECT_EQ(open_video(plain, plain_error)->video().rotation, 0);
}

// A file of a container's signature and nothing a demuxer can read is
// refused with the libraries' reason.
TEST_F(Decoding, RefusesAnUnreadableFileWithTheLibrariesReason)
{
    const std::string path = folder + "/broken.mkv";
    write_file(path, bytes_of({0x1A, 0x45, 0xDF, 0xA3}) + std::string(200, '\x55'));
    std::string error;
    EXPECT_EQ(open_video(path, error), nullptr);
    EXPECT_NE(error.find("Invalid data found when processing input"), std::string::npos) << error;
}

// A stream damaged in its middle: the frames before the damage decode, then
// the read fails with the decoder's reason.
TEST_F(Decoding, StopsAtADamagedFrame)
{
    const std::string whole = make("intra.264", "-c:v libx264 -g 1 -pix_fmt yuv420p");
    ASSERT_FALSE(whole.empty());
    std::string bytes = read_file(whole);
    const std::string damaged = folder + "/damaged.264";
    // Frame 30's slice (every frame one IDR slice): past its start code and
    // header, bytes of noise.
    std::size_t at = 0;
    for (int slices = 0; slices <= 30 && at != std::string::npos; slices++)
        at = bytes.find(std::string("\x00\x00\x01\x65", 4), at + 1);
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = at + 12; i < at + 200 && i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 37);
    write_file(damaged, bytes);
    std::string error;
    const std::unique_ptr<VideoDecoder> decoder = open_video(damaged, error);
    ASSERT_NE(decoder, nullptr) << error;
    std::string grey(160 * 96, '\0');
    Decoded got = Decoded::frame;
    while ((got = decoder->read(reinterpret_cast<std::uint8_t *>(grey.data()))) == Decoded::frame) {
    }
    EXPECT_EQ(got, Decoded::error);
    EXPECT_GT(decoder->next_frame(), 20);
    EXPECT_LT(decoder->next_frame(), 40);
    EXPECT_FALSE(decoder->error().empty());
}

}  // namespace
