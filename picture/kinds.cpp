// The kinds of picture of a motion field: the arrows over the dimmed frame,
// the colour coding of flow, the residual, and their legends.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "picture/picture.h"

int drawing_unit(int width)
{
    return std::max(1, (width + 320) / 640);
}

int legend_height(int width)
{
    return 44 * drawing_unit(width);
}

// The median of values, which it reorders; the mean of the two middle ones
// for an even count, 0 for none.
static double median(std::vector<int> &values)
{
    if (values.empty())
        return 0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    const int lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (upper + lower) / 2;
}

void group_motion(const MotionField &field, int every, int gi, int gj, double &down, double &right)
{
    std::vector<int> downs, rights;
    const int bs = field.block_size;
    for (int i = gi * every; i < std::min((gi + 1) * every, field.block_rows); i++)
        for (int j = gj * every; j < std::min((gj + 1) * every, field.block_cols); j++) {
            const std::int32_t *match = field.positions + 2 * (static_cast<std::size_t>(i) * field.block_cols + j);
            downs.push_back(i * bs - match[0]);
            rights.push_back(j * bs - match[1]);
        }
    down = median(downs);
    right = median(rights);
}

// The groups of every x every blocks along each axis.
static int group_count(int blocks, int every)
{
    return (blocks + every - 1) / every;
}

FieldLayout choose_field_layout(const MotionField &field, int width, FieldStyle style)
{
    FieldLayout layout;
    layout.unit = drawing_unit(width);
    const int bs = std::max(field.block_size, 1);
    layout.arrow_every = style.arrow_every > 0 ? style.arrow_every : std::max(1, (16 * layout.unit + bs - 1) / bs);
    const int every = layout.arrow_every;
    std::vector<double> lengths;
    double longest = 0;
    for (int gi = 0; gi < group_count(field.block_rows, every); gi++)
        for (int gj = 0; gj < group_count(field.block_cols, every); gj++) {
            double down, right;
            group_motion(field, every, gi, gj, down, right);
            const double length = std::hypot(down, right);
            if (length > 0)
                lengths.push_back(length);
            longest = std::max(longest, length);
        }
    layout.wheel_radius = round_up_length(longest);
    if (style.arrow_scale > 0) {
        layout.arrow_scale = style.arrow_scale;
    } else if (!lengths.empty()) {
        // The nearest rank of the 90th percentile.
        const std::size_t rank = (lengths.size() * 9 + 9) / 10 - 1;
        std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(rank), lengths.end());
        layout.arrow_scale = round_down_number(static_cast<double>(every) * bs / lengths[rank]);
    }
    return layout;
}

// Colours of the drawing.
static const std::uint8_t edge_colour[3] = {0, 0, 0};
static const std::uint8_t still_colour[3] = {215, 215, 215};
static const std::uint8_t legend_background[3] = {32, 32, 32};
static const std::uint8_t legend_text[3] = {232, 232, 232};

// Draws an arrow from (x, y) to (x + dx, y + dy) of the given shaft width in
// colour rgb, with a dark edge of unit pixels so that it shows on light and
// dark ground; its head a third of its length, between 3 and 7 units.
static void draw_arrow(Picture &picture, double x, double y, double dx, double dy, int unit,
                       const std::uint8_t rgb[3])
{
    const double length = std::hypot(dx, dy);
    if (length == 0)
        return;
    const double ux = dx / length, uy = dy / length;
    const double head = std::min(length, std::clamp(length / 3, 3.0 * unit, 7.0 * unit));
    const double tip_x = x + dx, tip_y = y + dy;
    const double base_x = tip_x - head * ux, base_y = tip_y - head * uy;
    const double xs[3] = {tip_x, base_x - 0.5 * head * uy, base_x + 0.5 * head * uy};
    const double ys[3] = {tip_y, base_y + 0.5 * head * ux, base_y - 0.5 * head * ux};
    const double shaft = unit;
    // The dark edge first: the shaft wider, the head's sides traced.
    if (length > head)
        draw_segment(picture, x, y, base_x, base_y, shaft + 2.0 * unit, edge_colour);
    for (int k = 0; k < 3; k++)
        draw_segment(picture, xs[k], ys[k], xs[(k + 1) % 3], ys[(k + 1) % 3], 2.0 * unit, edge_colour);
    if (length > head)
        draw_segment(picture, x, y, base_x + 0.5 * ux, base_y + 0.5 * uy, shaft, rgb);
    draw_triangle(picture, xs, ys, rgb);
}

// The dot of a block, or group, that stayed in place.
static void draw_still_dot(Picture &picture, double x, double y, int unit)
{
    draw_disc(picture, x, y, 1.0 * unit + 0.5, edge_colour);
    draw_disc(picture, x, y, 1.0 * unit, still_colour);
}

// A number as the legends show it: at most three significant digits, no
// trailing zeros.
static void format_number(char *text, std::size_t size, double value)
{
    std::snprintf(text, size, "%.3g", value);
}

// Draws the colour wheel of the flow colours (edge radius pixels of motion)
// as a disc of wheel_radius pixels centred at (cx, cy).
static void draw_wheel(Picture &picture, double cx, double cy, double wheel_radius, double radius)
{
    for (int y = static_cast<int>(cy - wheel_radius - 1); y <= static_cast<int>(cy + wheel_radius + 1); y++)
        for (int x = static_cast<int>(cx - wheel_radius - 1); x <= static_cast<int>(cx + wheel_radius + 1); x++) {
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const double cover = std::clamp(wheel_radius + 0.5 - std::hypot(px, py), 0.0, 1.0);
            if (cover <= 0)
                continue;
            std::uint8_t rgb[3];
            // Inside the disc only: the edge pixels take the colour at the edge.
            const double inside = std::min(1.0, wheel_radius / std::max(std::hypot(px, py), 1e-9));
            flow_colour(px * inside / wheel_radius * radius, py * inside / wheel_radius * radius, radius, rgb);
            blend_pixel(picture, x, y, rgb, cover);
        }
}

// Paints the legend strip from row top to the picture's foot.
static void clear_legend(Picture &picture, int top)
{
    fill_rectangle(picture, 0, top, picture.width, picture.height - top, legend_background);
}

// The top of line k of a legend from row top.
static int legend_line(int top, int unit, int k)
{
    return top + 3 * unit + k * line_height * unit;
}

// Draws lines of text right-aligned at column right from row top.
static void draw_lines_right(Picture &picture, int right, int top, int unit, const char *const *lines, int count)
{
    for (int k = 0; k < count; k++)
        draw_text(picture, right - text_width(lines[k], unit), legend_line(top, unit, k), lines[k], unit, legend_text);
}

void draw_field_picture(Picture &picture, const std::uint8_t *frame, int width, int height,
                        const MotionField &field, const FieldLayout &layout)
{
    const int unit = layout.unit;
    reset_picture(picture, width, height + legend_height(width), 3, 0);
    for (int r = 0; r < height; r++) {
        std::uint8_t *p = picture.row(r);
        const std::uint8_t *g = frame + static_cast<std::size_t>(r) * width;
        for (int c = 0; c < width; c++, p += 3)
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(24 + g[c] / 2);
    }

    const int every = layout.arrow_every, bs = field.block_size;
    for (int gi = 0; gi < group_count(field.block_rows, every); gi++)
        for (int gj = 0; gj < group_count(field.block_cols, every); gj++) {
            double down, right;
            group_motion(field, every, gi, gj, down, right);
            // The pixel at the centre of the blocks of the group, at the
            // centre of the pixel, so that a straight shaft fills whole pixels.
            const double x = (gj * every + std::min((gj + 1) * every, field.block_cols)) * bs / 2 + 0.5;
            const double y = (gi * every + std::min((gi + 1) * every, field.block_rows)) * bs / 2 + 0.5;
            if (down == 0 && right == 0) {
                draw_still_dot(picture, x, y, unit);
                continue;
            }
            std::uint8_t rgb[3];
            flow_colour(right, down, layout.wheel_radius, rgb);
            draw_arrow(picture, x, y, layout.arrow_scale * right, layout.arrow_scale * down, unit, rgb);
        }

    // The legend: the scale on the left, the colour key on the right.
    const int top = height;
    clear_legend(picture, top);
    char text[96], number[32];
    const double spacing = static_cast<double>(every) * bs;
    const double sample = round_down_number(std::max(spacing, 4.0 * unit) / layout.arrow_scale);
    const int x = 6 * unit;
    const double arrow_y = legend_line(top, unit, 0) + 3.5 * unit;
    std::uint8_t rgb[3];
    flow_colour(sample, 0, layout.wheel_radius, rgb);
    const double drawn = std::min(sample * layout.arrow_scale, width / 3.0);
    draw_arrow(picture, x, arrow_y, drawn, 0, unit, rgb);
    format_number(number, sizeof number, sample);
    std::snprintf(text, sizeof text, "%s px of motion", number);
    draw_text(picture, x + static_cast<int>(drawn) + 4 * unit, legend_line(top, unit, 0), text, unit, legend_text);
    format_number(number, sizeof number, layout.arrow_scale);
    std::snprintf(text, sizeof text, "arrows %sx the motion", number);
    draw_text(picture, x, legend_line(top, unit, 1), text, unit, legend_text);
    if (every == 1)
        std::snprintf(text, sizeof text, "one per block");
    else
        std::snprintf(text, sizeof text, "one per %dx%d blocks, median", every, every);
    draw_text(picture, x, legend_line(top, unit, 2), text, unit, legend_text);
    draw_still_dot(picture, x + 3 * unit, legend_line(top, unit, 3) + 3.5 * unit, unit);
    draw_text(picture, x + 8 * unit, legend_line(top, unit, 3), "still", unit, legend_text);

    const double wheel = 18.0 * unit;
    const double wheel_x = width - 6.0 * unit - wheel;
    draw_wheel(picture, wheel_x, top + legend_height(width) / 2.0, wheel, layout.wheel_radius);
    format_number(number, sizeof number, layout.wheel_radius);
    std::snprintf(text, sizeof text, "edge %s px", number);
    const char *const lines[] = {"colour: direction", "paler: shorter", text};
    draw_lines_right(picture, static_cast<int>(wheel_x - wheel) - 4 * unit, top, unit, lines, 3);
}

double flow_wheel_radius(const MotionField &field)
{
    double longest = 0;
    for (int i = 0; i < field.block_rows; i++)
        for (int j = 0; j < field.block_cols; j++) {
            const std::int32_t *match = field.positions + 2 * (static_cast<std::size_t>(i) * field.block_cols + j);
            longest = std::max(longest, std::hypot(i * field.block_size - match[0], j * field.block_size - match[1]));
        }
    return round_up_length(longest);
}

void draw_flow_picture(Picture &picture, int width, int height, const MotionField &field, double radius)
{
    const int unit = drawing_unit(width);
    reset_picture(picture, width, height + legend_height(width), 3, 0);
    const int bs = field.block_size;
    for (int i = 0; i < field.block_rows; i++)
        for (int j = 0; j < field.block_cols; j++) {
            const std::int32_t *match = field.positions + 2 * (static_cast<std::size_t>(i) * field.block_cols + j);
            std::uint8_t rgb[3];
            flow_colour(j * bs - match[1], i * bs - match[0], radius, rgb);
            fill_rectangle(picture, j * bs, i * bs, bs, bs, rgb);
        }

    const int top = height;
    clear_legend(picture, top);
    const double wheel = 18.0 * unit;
    draw_wheel(picture, 6.0 * unit + wheel, top + legend_height(width) / 2.0, wheel, radius);
    char text[64], number[32];
    format_number(number, sizeof number, radius);
    std::snprintf(text, sizeof text, "edge %s px", number);
    const char *const lines[] = {"colour: direction", "paler: shorter", text, "black: no block"};
    const int x = static_cast<int>(12.0 * unit + 2 * wheel) + 2 * unit;
    for (int k = 0; k < 4; k++)
        draw_text(picture, x, legend_line(top, unit, k), lines[k], unit, legend_text);
}

void draw_residual_picture(Picture &picture, const std::uint8_t *frame, const std::uint8_t *compensated,
                           int width, int height)
{
    reset_picture(picture, width, height, 1, 0);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(std::max(height, 0));
    for (std::size_t k = 0; k < pixels; k++) {
        const int difference = std::abs(frame[k] - compensated[k]) * residual_gain;
        picture.pixels[k] = static_cast<std::uint8_t>(std::min(difference, 255));
    }
}
