#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image/image.h"
#include "support.h"

TEST(Image, RowsFollowOneAnotherInOneBuffer)
{
    // 1920 x 1080 fills whole huge pages but for a little, at one and four
    // bytes a sample, and is made of them.
    for (const auto &[width, height] : {std::pair{7, 3}, std::pair{5, 1}, std::pair{1, 4}, std::pair{1920, 1080}}) {
        Image image = create_image(width, height);
        IntImage ints = create_int_image(width, height);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(ints, nullptr);
        for (int r = 0; r < height; r++) {
            EXPECT_EQ(image[r], image[0] + r * width);
            EXPECT_EQ(ints[r], ints[0] + r * width);
        }
        // Writing through the table lands on element r * width + c of the flat buffer.
        for (int r = 0; r < height; r++) {
            for (int c = 0; c < width; c++) {
                image[r][c] = static_cast<std::uint8_t>(r * width + c);
                ints[r][c] = -(r * width + c);
            }
        }
        for (int i = 0; i < width * height; i++) {
            EXPECT_EQ(image[0][i], static_cast<std::uint8_t>(i));
            EXPECT_EQ(ints[0][i], -i);
        }
        release_image(image);
        release_image(ints);
    }
}

TEST(Image, ZeroSizesMakeEmptyImages)
{
    for (const auto &[width, height] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
        Image image = create_image(width, height);
        IntImage ints = create_int_image(width, height);
        EXPECT_NE(image, nullptr);
        EXPECT_NE(ints, nullptr);
        release_image(image);
        release_image(ints);
    }
}

TEST(Image, SizesOutsideTheSignedRangeAreRefused)
{
    struct Case {
        int width, height;
        bool bytes_refused, ints_refused;
    };
    const Case cases[] = {
        {-1, 5, true, true},
        {5, -1, true, true},
        {-3, -3, true, true},          // the product is positive, the sizes are not
        {65536, 65536, true, true},    // 2^32 samples
        {46341, 46341, true, true},    // just over 2^31 - 1 samples
        {23171, 23171, false, true},   // the samples fit, their bytes as integers do not
    };
    for (const Case &c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        testing::internal::CaptureStderr();
        IntImage ints = create_int_image(c.width, c.height);
        const std::string int_message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ints == nullptr, c.ints_refused) << size;
        if (c.ints_refused) {
            EXPECT_EQ(int_message, "create_int_image(): invalid image size: " + size + "\n");
        }
        release_image(ints);

        if (!c.bytes_refused)
            continue;  // a real 512 MiB buffer would prove nothing more
        testing::internal::CaptureStderr();
        Image image = create_image(c.width, c.height);
        EXPECT_EQ(image, nullptr) << size;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "create_image(): invalid image size: " + size + "\n");
    }
}
