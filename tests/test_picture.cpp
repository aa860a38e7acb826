// The pictures of a motion field: the flow colours against values worked out
// by hand from the wheel, the field picture's arrow, dot and legend for a
// known vector, the automatic layout, the flow and residual pictures, and the
// video frames' colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

struct Rgb {
    int r, g, b;
};

std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb colour_of(double u, double v, double radius)
{
    std::uint8_t rgb[3];
    flow_colour(u, v, radius, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

Rgb pixel(const Picture &picture, int x, int y)
{
    const std::uint8_t *p = picture.row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Within one grey level per channel: the colours come from floating point.
bool near(const Rgb &a, const Rgb &b)
{
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

// Nearly white: the colour of a short motion.
bool pale(const Rgb &c)
{
    return c.r >= 240 && c.g >= 240 && c.b >= 240;
}

// A field of rows x cols blocks of size, every one still, as positions.
std::vector<std::int32_t> still_positions(int rows, int cols, int size)
{
    std::vector<std::int32_t> positions;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            positions.push_back(i * size);
            positions.push_back(j * size);
        }
    return positions;
}

// Sets the block (i, j) of positions to have moved (down, right) pixels from
// the previous frame: its match lies that far up and left.
void move_block(std::vector<std::int32_t> &positions, int cols, int size, int i, int j, int down, int right)
{
    positions[2 * (i * cols + j)] = i * size - down;
    positions[2 * (i * cols + j) + 1] = j * size - right;
}

} // namespace

TEST(FlowColour, TheWheelAtItsAnchors)
{
    // Worked out from the wheel: k = (atan2(-v, -u) / pi + 1) / 2 * 54 between
    // wheel colours k0 and k0 + 1; toward white as the length falls.
    const struct {
        double u, v;
        Rgb colour;
    } cases[] = {
        {0, 0, {255, 255, 255}},    // still: white
        {4, 0, {255, 0, 43}},       // right: k = 54, the last of magenta to red
        {0, 4, {255, 229, 0}},      // down: k = 13.5, between (255, 221, 0) and (255, 238, 0)
        {-4, 0, {0, 209, 255}},     // left: k = 27, cyan to blue step 2 of 11
        {0, -4, {88, 0, 255}},      // up: k = 40.5, between (78, 0, 255) and (98, 0, 255)
        {-2, 0, {127, 232, 255}},   // half the radius to the left: halfway to white
        {-8, 0, {0, 156, 191}},     // beyond the radius: three quarters
    };
    for (const auto &c : cases)
        EXPECT_PRED2(near, colour_of(c.u, c.v, 4), c.colour) << "u " << c.u << ", v " << c.v;
    // The seam of the wheel: just above and below straight right are on its two ends.
    EXPECT_PRED2(near, colour_of(4, -1e-9, 4), Rgb({255, 0, 43}));
    EXPECT_PRED2(near, colour_of(4, 1e-9, 4), Rgb({255, 0, 0}));
}

TEST(FlowColour, RoundNumbers)
{
    const struct {
        double value, up, down;
    } cases[] = {{0.3, 1, 0.3}, {1, 1, 1}, {1.2, 1.5, 1}, {2.5, 3, 2}, {7, 8, 6}, {9, 10, 8}, {12, 15, 10},
                 {45, 50, 40}, {100, 100, 100}};
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(round_up_length(c.value), c.up) << c.value;
        EXPECT_DOUBLE_EQ(round_down_number(c.value), c.down) << c.value;
    }
}

TEST(FieldPicture, AKnownVectorGivesItsArrowAndColour)
{
    // 4 x 3 blocks of 16 on a frame of 64 x 48; the block at (1, 1) moved 4
    // pixels right, the others stayed.
    const int width = 64, height = 48, size = 16;
    std::vector<std::uint8_t> frame(width * height);
    for (std::size_t k = 0; k < frame.size(); k++)
        frame[k] = static_cast<std::uint8_t>(k * 7 % 200);
    std::vector<std::int32_t> positions = still_positions(3, 4, size);
    move_block(positions, 4, size, 1, 1, 0, 4);
    const MotionField field{size, 3, 4, positions.data()};
    FieldStyle style;
    style.arrow_scale = 2;
    style.arrow_every = 1;
    const FieldLayout layout = choose_field_layout(field, width, style);
    EXPECT_EQ(layout.unit, 1);
    EXPECT_EQ(layout.arrow_every, 1);
    EXPECT_DOUBLE_EQ(layout.arrow_scale, 2);
    EXPECT_DOUBLE_EQ(layout.wheel_radius, 4);

    Picture picture;
    draw_field_picture(picture, frame.data(), width, height, field, layout);
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height + legend_height(width));
    ASSERT_EQ(picture.channels, 3);
    // The frame dimmed where nothing is drawn: 24 + g / 2.
    for (const auto &[x, y] : {std::pair{2, 2}, std::pair{40, 44}, std::pair{60, 30}}) {
        const int g = 24 + frame[y * width + x] / 2;
        EXPECT_PRED2(near, pixel(picture, x, y), Rgb({g, g, g})) << x << ", " << y;
    }
    // The arrow: from the centre pixel of the block, (24, 24), 2 x 4 pixels
    // to the right, in the colour of a motion right at the wheel's edge; a
    // dark edge above and below the shaft, the frame beyond.
    const Rgb right = {255, 0, 43};
    for (const int x : {24, 26, 28, 30})
        EXPECT_PRED2(near, pixel(picture, x, 24), right) << "column " << x;
    EXPECT_PRED2(near, pixel(picture, 26, 23), Rgb({0, 0, 0}));
    EXPECT_PRED2(near, pixel(picture, 26, 25), Rgb({0, 0, 0}));
    const int g = 24 + frame[21 * width + 26] / 2;
    EXPECT_PRED2(near, pixel(picture, 26, 21), Rgb({g, g, g}));
    // Past the tip at column 32.5: no colour of the arrow.
    EXPECT_NE(pixel(picture, 35, 24).g, 0);
    // A still block: a light dot at its centre pixel.
    EXPECT_PRED2(near, pixel(picture, 8, 8), Rgb({215, 215, 215}));
    EXPECT_PRED2(near, pixel(picture, 40, 40), Rgb({215, 215, 215}));

    // The legend strip: its ground, text in its light colour, and the wheel's
    // centre white (no motion) on the right.
    EXPECT_PRED2(near, pixel(picture, 0, height), Rgb({32, 32, 32}));
    int text = 0;
    for (int y = height; y < picture.height; y++)
        for (int x = 0; x < width; x++)
            text += near(pixel(picture, x, y), Rgb({232, 232, 232}));
    EXPECT_GT(text, 50);
    EXPECT_PRED1(pale, pixel(picture, width - 6 - 18, height + 22));
}

TEST(FieldPicture, TheLayoutChosenFromTheFrameAndTheMotion)
{
    // Every block moved (down, right); one arrow per group at least 16 units
    // apart; the scale the largest round number that takes the 90th
    // percentile motion to the next group.
    const struct {
        int width, size;
        int down, right;
        int every;
        double scale, radius;
    } cases[] = {
        {352, 16, 0, 3, 1, 5, 3},       // 16 / 3 = 5.3
        {352, 8, 4, 3, 2, 3, 5},        // 16 / 5 = 3.2
        {1920, 16, 0, 12, 3, 4, 15},    // unit 3: 48 / 12
        {1920, 4, 6, 8, 12, 4, 10},     // 48 / 10 = 4.8
        {352, 16, 0, 40, 1, 0.4, 40},   // longer than the spacing: shorter arrows
        {352, 16, 0, 0, 1, 1, 1},       // nothing moved
    };
    for (const auto &c : cases) {
        const int rows = 4, cols = 6;
        std::vector<std::int32_t> positions = still_positions(rows, cols, c.size);
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++)
                move_block(positions, cols, c.size, i, j, c.down, c.right);
        const MotionField field{c.size, rows, cols, positions.data()};
        const FieldLayout layout = choose_field_layout(field, c.width, FieldStyle{});
        EXPECT_EQ(layout.arrow_every, c.every) << c.width << " " << c.size;
        EXPECT_DOUBLE_EQ(layout.arrow_scale, c.scale) << c.width << " " << c.size;
        EXPECT_DOUBLE_EQ(layout.wheel_radius, c.radius) << c.width << " " << c.size;
    }
    // The 90th percentile: nine groups of ten moved 2, one 20; the scale follows the nine.
    std::vector<std::int32_t> positions = still_positions(1, 10, 16);
    for (int j = 0; j < 10; j++)
        move_block(positions, 10, 16, 0, j, 0, j == 4 ? 20 : 2);
    const FieldLayout layout = choose_field_layout(MotionField{16, 1, 10, positions.data()}, 352, FieldStyle{});
    EXPECT_DOUBLE_EQ(layout.arrow_scale, 8);
    EXPECT_DOUBLE_EQ(layout.wheel_radius, 20);
}

TEST(FieldPicture, GroupsTakeTheMedianMotion)
{
    // A group of 2 x 2 blocks moved right 1, 2, 10 and 3: the mean of the
    // middle two, 2.5; down 0, 0, 0 and 7: 0. The group at the right edge
    // holds one column of blocks.
    const int size = 8, cols = 3;
    std::vector<std::int32_t> positions = still_positions(2, cols, size);
    move_block(positions, cols, size, 0, 0, 0, 1);
    move_block(positions, cols, size, 0, 1, 0, 2);
    move_block(positions, cols, size, 1, 0, 7, 10);
    move_block(positions, cols, size, 1, 1, 0, 3);
    move_block(positions, cols, size, 0, 2, -5, 0);
    move_block(positions, cols, size, 1, 2, -3, 0);
    const MotionField field{size, 2, cols, positions.data()};
    double down, right;
    group_motion(field, 2, 0, 0, down, right);
    EXPECT_DOUBLE_EQ(down, 0);
    EXPECT_DOUBLE_EQ(right, 2.5);
    group_motion(field, 2, 0, 1, down, right);
    EXPECT_DOUBLE_EQ(down, -4);
    EXPECT_DOUBLE_EQ(right, 0);
}

TEST(FlowPicture, EachBlockInItsColourAndTheMarginsBlack)
{
    // 2 x 2 blocks of 8 on 52 x 18: a margin of 36 columns and 2 rows.
    const int width = 52, height = 18, size = 8;
    std::vector<std::int32_t> positions = still_positions(2, 2, size);
    move_block(positions, 2, size, 0, 1, 3, 0);   // down 3
    move_block(positions, 2, size, 1, 0, 0, -6);  // left 6
    const MotionField field{size, 2, 2, positions.data()};
    EXPECT_DOUBLE_EQ(flow_wheel_radius(field), 6);
    Picture picture;
    draw_flow_picture(picture, width, height, field, 6);
    ASSERT_EQ(picture.height, height + legend_height(width));
    EXPECT_PRED2(near, pixel(picture, 3, 3), Rgb({255, 255, 255}));
    EXPECT_PRED2(near, pixel(picture, 12, 5), colour_of(0, 3, 6));
    EXPECT_PRED2(near, pixel(picture, 2, 15), Rgb({0, 209, 255}));
    EXPECT_PRED2(near, pixel(picture, 17, 4), Rgb({0, 0, 0}));
    EXPECT_PRED2(near, pixel(picture, 4, 17), Rgb({0, 0, 0}));
    // The wheel in the legend, white at its centre.
    EXPECT_PRED1(pale, pixel(picture, 6 + 18, height + 22));
}

TEST(ResidualPicture, TheDifferenceAmplified)
{
    const std::vector<std::uint8_t> frame = {10, 200, 0, 255, 100, 100};
    const std::vector<std::uint8_t> comp = {10, 190, 3, 0, 163, 164};
    Picture picture;
    draw_residual_picture(picture, frame.data(), comp.data(), 3, 2);
    EXPECT_EQ(picture.channels, 1);
    EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{0, 40, 12, 255, 252, 255}));
}

TEST(VideoFrames, HeaderAndColoursOfAFrame)
{
    EXPECT_EQ(y4m_header(352, 332, 25, 1), "YUV4MPEG2 W352 H332 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n");
    EXPECT_EQ(y4m_header(3, 5, 30000, 1001), "YUV4MPEG2 W4 H6 F30000:1001 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n");
    // A picture of 3 x 2: red, white, black / the same; the last column repeated.
    Picture picture;
    reset_picture(picture, 3, 2, 3, 0);
    for (int y = 0; y < 2; y++) {
        std::uint8_t *p = picture.row(y);
        p[0] = 255;            // red
        p[3] = p[4] = p[5] = 255;  // white
    }
    std::vector<std::uint8_t> frame;
    y4m_frame(frame, picture);
    ASSERT_EQ(frame.size(), 6 + 4 * 2 + 2 * 2 * 1);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 6), "FRAME\n");
    // BT.601 studio range: red 81, white 235, black 16.
    EXPECT_EQ(std::vector<int>(frame.begin() + 6, frame.begin() + 14), (std::vector<int>{81, 235, 16, 16, 81, 235, 16, 16}));
    // Chroma of the left square, half red and half white, and of the right
    // one, black: Cb 128 - 18.9, Cr 128 + 56; grey 128.
    EXPECT_EQ(std::vector<int>(frame.begin() + 14, frame.end()), (std::vector<int>{109, 128, 184, 128}));

    // A grey picture: luma from the grey, chroma 128; 1280 wide takes BT.709,
    // which gives grey the same luma.
    Picture grey;
    reset_picture(grey, 1280, 1, 1, 128);
    y4m_frame(frame, grey);
    ASSERT_EQ(frame.size(), 6 + 1280 * 2 + 2 * 640);
    EXPECT_EQ(frame[6], 126);
    EXPECT_EQ(frame.back(), 128);
}
