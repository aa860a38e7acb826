// The picture of the motion field: the frame in dimmed grey, and over it an
// arrow for each block that moved, coloured by direction and length.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>

#include "report/report.h"
#include "settings/settings.h"
#include "util/util.h"

Image picture;

bool create_picture()
{
    if (3 * std::int64_t{settings.width} > std::numeric_limits<int>::max()) {
        std::fprintf(stderr, "run_report(): frame too wide for a colour picture: %d\n", settings.width);
        return false;
    }
    picture = create_image(3 * settings.width, settings.height);
    return picture != nullptr;
}

// Red, green, blue for a hue in degrees at full saturation and value v in [0, 1].
static void hue_colour(double hue, double v, std::uint8_t rgb[3])
{
    const double h = std::fmod(hue, 360.0) / 60.0;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double up = v * f, down = v * (1.0 - f);
    const double table[6][3] = {{v, up, 0}, {down, v, 0}, {0, v, up}, {0, down, v}, {up, 0, v}, {v, 0, down}};
    for (int k = 0; k < 3; k++)
        rgb[k] = static_cast<std::uint8_t>(std::lround(255.0 * table[sector][k]));
}

static void put_pixel(int r, int c, const std::uint8_t rgb[3])
{
    if (r < 0 || r >= settings.height || c < 0 || c >= settings.width)
        return;
    std::uint8_t *p = picture[r] + 3 * static_cast<std::ptrdiff_t>(c);
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
}

// Bresenham's line from (r0, c0) to (r1, c1), both ends included, clipped to the frame.
static void draw_line(int r0, int c0, int r1, int c1, const std::uint8_t rgb[3])
{
    const int dr = -std::abs(r1 - r0), dc = std::abs(c1 - c0);
    const int sr = r0 < r1 ? 1 : -1, sc = c0 < c1 ? 1 : -1;
    int error = dc + dr;
    for (;;) {
        put_pixel(r0, c0, rgb);
        if (r0 == r1 && c0 == c1)
            return;
        const int twice = 2 * error;
        if (twice >= dr) {
            error += dr;
            c0 += sc;
        }
        if (twice <= dc) {
            error += dc;
            r0 += sr;
        }
    }
}

// The rows of picture in one part of draw_frame.
static constexpr int dimmed_rows = 16;

// Dims rows part * dimmed_rows on of frame into picture, up to dimmed_rows of
// them: a part of draw_frame for the pool, which writes its own rows.
static void dim_rows(const std::uint8_t *const *frame, int part)
{
    const int end = static_cast<int>(std::min<std::int64_t>(std::int64_t{part + 1} * dimmed_rows, settings.height));
    for (int r = part * dimmed_rows; r < end; r++)
        for (int c = 0; c < settings.width; c++) {
            const std::uint8_t g = static_cast<std::uint8_t>(24 + frame[r][c] * 3 / 5);
            const std::uint8_t rgb[3] = {g, g, g};
            put_pixel(r, c, rgb);
        }
}

void draw_frame(Image frame)
{
    run_parts(dim_rows, static_cast<const std::uint8_t *const *>(frame),
              static_cast<int>((std::int64_t{settings.height} + dimmed_rows - 1) / dimmed_rows));
}

// The content moved by (row - ref_row, col - ref_col): the negated vector.
void draw_vector(int row, int col, int ref_row, int ref_col, double scale)
{
    const int half = settings.block_size / 2;
    const int r0 = row + half, c0 = col + half;
    const int my = row - ref_row, mx = col - ref_col;
    if (my == 0 && mx == 0) {
        // Lighter than any dimmed pixel, so it shows on every background.
        const std::uint8_t dot[3] = {200, 200, 200};
        put_pixel(r0, c0, dot);
        return;
    }
    const double length = std::hypot(my, mx);
    // Hue 0 (red) to the right, 90 up, 180 left, 270 down; brighter when longer.
    const double longest = std::sqrt(2.0) * std::max(settings.search_range, 1);
    const double angle = std::atan2(-static_cast<double>(my), static_cast<double>(mx));
    std::uint8_t rgb[3];
    hue_colour(angle * 180.0 / std::numbers::pi + 360.0, 0.55 + 0.45 * std::min(1.0, length / longest), rgb);

    const int r1 = r0 + static_cast<int>(std::lround(scale * my));
    const int c1 = c0 + static_cast<int>(std::lround(scale * mx));
    draw_line(r0, c0, r1, c1, rgb);
    // The arrowhead: two strokes back from the tip at 150 degrees to the shaft.
    const double head = std::clamp(0.4 * scale * length, 2.0, 5.0);
    const double ur = my / length, uc = mx / length;
    for (const double side : {-1.0, 1.0}) {
        const double cs = std::cos(5.0 * std::numbers::pi / 6.0), sn = side * std::sin(5.0 * std::numbers::pi / 6.0);
        const double br = ur * cs - uc * sn, bc = ur * sn + uc * cs;
        draw_line(r1, c1, r1 + static_cast<int>(std::lround(head * br)),
                  c1 + static_cast<int>(std::lround(head * bc)), rgb);
    }
}

