// The drawing of the pictures: lines and triangles with smoothed edges, discs,
// and the text of the legends in a small font of the program's own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "picture/picture.h"

// Resizes the picture and sets every byte to value, with negative sizes taken as 0. The old
// contents go, and row pointers taken earlier must not be used afterwards, since assign may move
// the storage. The drawing functions below need channels to be 3.
void reset_picture(Picture &picture, int width, int height, int channels, std::uint8_t value)
{
    picture.width = std::max(width, 0);
    picture.height = std::max(height, 0);
    picture.channels = channels;
    // The cast comes first so that the whole product is worked out in size_t and a large picture
    // does not overflow int.
    picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height * channels, value);
}

// Fills rows with one pointer for each row of the picture, top first, replacing what rows held.
// They point into the picture itself, so gather them again after reset_picture.
void picture_rows(Picture &picture, std::vector<std::uint8_t *> &rows)
{
    rows.resize(static_cast<std::size_t>(picture.height));
    for (int r = 0; r < picture.height; r++)
        rows[static_cast<std::size_t>(r)] = picture.row(r);
}

// The one place where the shapes and the text write pixels. Positions off the picture are dropped
// here, so callers may pass any x and y. It steps three bytes a pixel, and it mixes with what is
// already there, so later shapes cover earlier ones.
void blend_pixel(Picture &picture, int x, int y, const std::uint8_t rgb[3], double alpha)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height || alpha <= 0)
        return;
    std::uint8_t *p = picture.row(y) + 3 * static_cast<std::ptrdiff_t>(x);
    if (alpha >= 1) {
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        return;
    }
    // Adding 0.5 before the floor rounds to nearest: halfway from 0 to 255 gives 127.5, stored as
    // 128. With alpha between 0 and 1 the result lies between the two colours, so it fits a byte.
    for (int k = 0; k < 3; k++)
        p[k] = static_cast<std::uint8_t>(std::floor(p[k] + alpha * (rgb[k] - p[k]) + 0.5));
}

// The part of a pixel that a shape covers, from the distance of the pixel's
// centre to the shape's edge (inside negative): a one-pixel ramp, so that
// edges look smooth at any slope.
static double coverage(double outside)
{
    // On the edge itself half the pixel is covered: outside 0 gives 0.5, -0.5 or less gives 1, and
    // 0.5 or more gives 0.
    return std::clamp(0.5 - outside, 0.0, 1.0);
}

// Shades each pixel by its distance to the nearest point of the segment, which gives the line
// round ends reaching width / 2 past its end points. Each pixel is blended at most once a call,
// but where two segments meet their soft edges are blended twice.
void draw_segment(Picture &picture, double x0, double y0, double x1, double y1, double width,
                  const std::uint8_t rgb[3])
{
    const double half = width / 2;
    // The box around the segment: half the width for the line and one pixel more for the soft
    // edge. The loops below clip it to the picture.
    const int left = static_cast<int>(std::floor(std::min(x0, x1) - half - 1));
    const int right = static_cast<int>(std::ceil(std::max(x0, x1) + half + 1));
    const int top = static_cast<int>(std::floor(std::min(y0, y1) - half - 1));
    const int bottom = static_cast<int>(std::ceil(std::max(y0, y1) + half + 1));
    const double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
    // Pixels whose centre lies this far or farther are not touched: most of
    // the box of a slanting segment, found without a square root.
    const double reach = half + 0.5, reach2 = reach * reach;
    const double length = std::sqrt(length2);
    for (int y = std::max(top, 0); y <= std::min(bottom, picture.height - 1); y++) {
        // The columns of this row within reach of the segment's line: all of
        // them for a line near the horizontal, a band about its crossing of
        // the row otherwise.
        int from = std::max(left, 0), to = std::min(right, picture.width - 1);
        // A nearly level line would divide by almost nothing here, so it keeps the full width of
        // the box.
        if (std::abs(dy) > 1e-9) {
            // Where the endless line through the segment crosses the height of this row's pixel
            // centres. From (0, 0) to (10, 10), row 4 is crossed at 4.5.
            const double crossing = x0 + (y + 0.5 - y0) * dx / dy;
            // A distance of reach square to the line is reach * length / |dy| along the row. In
            // the same example with width 1, reach is 1 and band about 2.41, so columns 2 to 7 are
            // tried. The extra 1 allows for pixel centres lying half a pixel in.
            const double band = reach * length / std::abs(dy) + 1;
            from = std::max(from, static_cast<int>(std::floor(crossing - band)));
            to = std::min(to, static_cast<int>(std::ceil(crossing + band)));
        }
        for (int x = from; x <= to; x++) {
            // The distance from the pixel's centre to the nearest point of the segment.
            const double px = x + 0.5 - x0, py = y + 0.5 - y0;
            // How far along the segment the nearest point lies, 0 at the start and 1 at the end.
            // Clamping stops the line at its ends; a segment without length is measured from its
            // start and comes out as a disc.
            const double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
            const double ex = px - t * dx, ey = py - t * dy, distance2 = ex * ex + ey * ey;
            if (distance2 >= reach2)
                continue;
            blend_pixel(picture, x, y, rgb, coverage(std::sqrt(distance2) - half));
        }
    }
}

// Takes the corners in either order. A pixel's distance is the largest of its signed distances to
// the three edge lines, which is negative only inside all three. Beyond a corner this is less than
// the true distance, so corners stay pointed.
void draw_triangle(Picture &picture, const double xs[3], const double ys[3], const std::uint8_t rgb[3])
{
    const int left = static_cast<int>(std::floor(std::min({xs[0], xs[1], xs[2]}) - 1));
    const int right = static_cast<int>(std::ceil(std::max({xs[0], xs[1], xs[2]}) + 1));
    const int top = static_cast<int>(std::floor(std::min({ys[0], ys[1], ys[2]}) - 1));
    const int bottom = static_cast<int>(std::ceil(std::max({ys[0], ys[1], ys[2]}) + 1));
    // The signed area says which way round the corners go, so that every
    // edge's distance is positive outside; each edge's outward unit normal.
    const double area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (ys[1] - ys[0]) * (xs[2] - xs[0]);
    // Corners on one line enclose nothing, and there would be no side to call outside.
    if (area == 0)
        return;
    const double turn = area > 0 ? 1.0 : -1.0;
    double nx[3], ny[3];
    bool edge[3];
    for (int k = 0; k < 3; k++) {
        const int n = (k + 1) % 3;
        const double ex = xs[n] - xs[k], ey = ys[n] - ys[k];
        const double length = std::sqrt(ex * ex + ey * ey);
        // An edge without length has no direction: the flag avoids dividing by zero and leaves the
        // edge out of the maximum below.
        edge[k] = length > 0;
        nx[k] = edge[k] ? turn * ey / length : 0;
        ny[k] = edge[k] ? -turn * ex / length : 0;
    }
    for (int y = std::max(top, 0); y <= std::min(bottom, picture.height - 1); y++)
        for (int x = std::max(left, 0); x <= std::min(right, picture.width - 1); x++) {
            double outside = -1e9;
            for (int k = 0; k < 3; k++)
                if (edge[k])
                    outside = std::max(outside, nx[k] * (x + 0.5 - xs[k]) + ny[k] * (y + 0.5 - ys[k]));
            blend_pixel(picture, x, y, rgb, coverage(outside));
        }
}

// Shades by distance from the centre less the radius. With radius 1 centred on a pixel's centre,
// that pixel is full, its four direct neighbours get 0.5 and the diagonal ones about 0.09.
void draw_disc(Picture &picture, double cx, double cy, double radius, const std::uint8_t rgb[3])
{
    // The casts cut toward zero, which differs from floor only below zero, where the clip to 0
    // makes the lower bound the same.
    for (int y = std::max(static_cast<int>(cy - radius - 1), 0);
         y <= std::min(static_cast<int>(cy + radius + 1), picture.height - 1); y++)
        for (int x = std::max(static_cast<int>(cx - radius - 1), 0);
             x <= std::min(static_cast<int>(cx + radius + 1), picture.width - 1); x++)
            {
                const double ex = x + 0.5 - cx, ey = y + 0.5 - cy;
                blend_pixel(picture, x, y, rgb, coverage(std::sqrt(ex * ex + ey * ey) - radius));
            }
}

// Covers columns x to x + width - 1 and rows y to y + height - 1, clipped to the picture. A width
// or height of 0 or less paints nothing.
void fill_rectangle(Picture &picture, int x, int y, int width, int height, const std::uint8_t rgb[3])
{
    for (int r = std::max(y, 0); r < std::min(y + height, picture.height); r++)
        for (int c = std::max(x, 0); c < std::min(x + width, picture.width); c++)
            blend_pixel(picture, c, r, rgb, 1);
}

// The font: five dots wide, eight high (the last row for descenders), a row of
// dots a string, '#' a dot.
struct Glyph {
    char character;
    // draw_text reads all eight rows and five characters of each without checking, so every row
    // must be given and be at least five long.
    const char *rows[8];
};

// The order is free, as find_glyph searches from the start. There are no capitals and no space.
// The legends' "%.3g" writes 1500 as 1.5e+03, so numbers need 'e' and '+' too.
static const Glyph font[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###.", "....."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####", "....."}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###.", "....."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", "....."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###.", "....."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###.", "....."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#...", "....."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###.", "....."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##..", "....."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####", "....."}},
    {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####.", "....."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###.", "....."}},
    {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####", "....."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", "....."}},
    {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#...", "....."}},
    {'g', {".....", ".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}},
    {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#", "....."}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'j', {"...#.", ".....", "..##.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "....."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#", "....."}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#", "....."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", "....."}},
    {'p', {".....", ".....", "####.", "#...#", "#...#", "####.", "#....", "#...."}},
    {'q', {".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "....#"}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#....", "....."}},
    {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####.", "....."}},
    {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##.", "....."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#", "....."}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#..", "....."}},
    {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#.", "....."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "....."}},
    {'y', {".....", ".....", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##..", "....."}},
    {',', {".....", ".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", ".....", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", ".....", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", ".....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#.", "....."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#...", "....."}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", ".....", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", ".....", "....."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##", "....."}},
};

// Returns a pointer into the static table, or null for a character the font lacks.
static const Glyph *find_glyph(char character)
{
    for (const Glyph &glyph : font)
        if (glyph.character == character)
            return &glyph;
    return nullptr;
}

// The width in pixels from the first cell to the last, less the one dot column of gap after the
// last character; 0 for an empty text. Characters without a glyph count too, just as draw_text
// advances over them.
int text_width(const char *text, int scale)
{
    const int characters = static_cast<int>(std::strlen(text));
    return characters > 0 ? (characters * glyph_advance - 1) * scale : 0;
}

// (x, y) is the top left of the first character's cell. Only the dots are painted, so the ground
// shows between them. Returns the x where a following text would start, which for a non-empty text
// is scale pixels past the width text_width gives.
int draw_text(Picture &picture, int x, int y, const char *text, int scale, const std::uint8_t rgb[3])
{
    for (; *text != '\0'; text++, x += glyph_advance * scale) {
        const Glyph *glyph = find_glyph(*text);
        // The loop still advances x, so a space or an unknown character leaves a blank cell.
        if (glyph == nullptr)
            continue;
        // Each dot becomes a square of scale pixels: at scale 2, the dot in row 3, column 1 fills
        // x + 2 to x + 3 and y + 6 to y + 7.
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 5; c++)
                if (glyph->rows[r][c] == '#')
                    fill_rectangle(picture, x + c * scale, y + r * scale, scale, scale, rgb);
    }
    return x;
}
