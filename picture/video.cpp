// The frames of a YUV4MPEG2 video of pictures: 4:2:0, which every player and
// encoder takes (ffmpeg's default H.264 output from 4:4:4 input is a profile
// that browsers and phones do not play). Chroma at half size blends an
// arrow's colour with its dark edge only, so its hue stays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/picture.h"

int video_size(int size)
{
    return size + (size & 1);
}

std::string y4m_header(int width, int height, int rate_numerator, int rate_denominator)
{
    char header[128];
    std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n",
                  video_size(width), video_size(height), rate_numerator, rate_denominator);
    return header;
}

namespace {

// The weights of red and blue in luma of a colour standard.
struct LumaWeights {
    double red, blue;
};

// Studio-range Y, Cb and Cr of a red, green, blue colour (0 to 255 each).
void to_ycbcr(const LumaWeights &w, double r, double g, double b, std::uint8_t &y, std::uint8_t *cb,
              std::uint8_t *cr)
{
    const double luma = w.red * r + (1 - w.red - w.blue) * g + w.blue * b;
    const auto byte = [](double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
    y = byte(16 + 219 * luma / 255);
    if (cb != nullptr) {
        *cb = byte(128 + 112 * (b - luma) / ((1 - w.blue) * 255));
        *cr = byte(128 + 112 * (r - luma) / ((1 - w.red) * 255));
    }
}

}  // namespace

void y4m_frame(std::vector<std::uint8_t> &frame, const Picture &picture)
{
    const int width = video_size(picture.width), height = video_size(picture.height);
    const int chroma_width = width / 2, chroma_height = height / 2;
    static const char marker[] = "FRAME\n";
    const std::size_t luma_size = static_cast<std::size_t>(width) * height;
    const std::size_t chroma_size = static_cast<std::size_t>(chroma_width) * chroma_height;
    frame.resize(sizeof marker - 1 + luma_size + 2 * chroma_size);
    std::copy(marker, marker + sizeof marker - 1, frame.begin());
    std::uint8_t *luma = frame.data() + sizeof marker - 1;
    std::uint8_t *cb = luma + luma_size, *cr = cb + chroma_size;
    if (picture.width <= 0 || picture.height <= 0) {
        std::fill(luma, luma + luma_size, 16);
        std::fill(cb, cb + 2 * chroma_size, 128);
        return;
    }
    // What players assume of a stream that does not say.
    const LumaWeights weights = width >= 1280 || height > 576 ? LumaWeights{0.2126, 0.0722} : LumaWeights{0.299, 0.114};
    // The pixel (x, y) of the even size, the last column and row repeated.
    const auto pixel = [&](int x, int y, double rgb[3]) {
        const std::uint8_t *p = picture.row(std::min(y, picture.height - 1)) +
                                static_cast<std::size_t>(std::min(x, picture.width - 1)) * picture.channels;
        for (int k = 0; k < 3; k++)
            rgb[k] = p[picture.channels == 3 ? k : 0];
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double rgb[3];
            pixel(x, y, rgb);
            to_ycbcr(weights, rgb[0], rgb[1], rgb[2], luma[static_cast<std::size_t>(y) * width + x], nullptr, nullptr);
        }
    // Chroma from the mean colour of each 2 x 2 square, sited at its centre
    // (C420jpeg).
    for (int y = 0; y < chroma_height; y++)
        for (int x = 0; x < chroma_width; x++) {
            double sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; k++) {
                double rgb[3];
                pixel(2 * x + k % 2, 2 * y + k / 2, rgb);
                for (int c = 0; c < 3; c++)
                    sum[c] += rgb[c] / 4;
            }
            std::uint8_t unused;
            const std::size_t at = static_cast<std::size_t>(y) * chroma_width + x;
            to_ycbcr(weights, sum[0], sum[1], sum[2], unused, cb + at, cr + at);
        }
}
