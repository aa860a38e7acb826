// The page of a run: its charts hold a dot a frame for each method with the
// value as the summary line shows it, its tables the settings and totals;
// names are escaped; the thumbnails are PNG data of the pictures reduced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "png_read.h"
#include "report/report.h"
#include "support.h"

namespace {

// The number of times needle appears in text.
int count_of(const std::string &text, const std::string &needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

// The part of the page from the chart of figure id to its end.
std::string chart_of(const std::string &page, const std::string &id)
{
    const std::size_t begin = page.find("data-chart=\"" + id + "\"");
    if (begin == std::string::npos)
        return {};
    return page.substr(begin, page.find("</svg>", begin) - begin);
}

PageRun two_methods()
{
    PageRun run;
    run.title = "sample";
    run.settings = {{"block", "16"}, {"range", "7"}};
    run.points = true;
    const double psnr[] = {32.714, INFINITY, 30.0};
    for (const char *name : {"tss", "<a&b>"}) {
        PageMethod method;
        method.name = name;
        for (int f = 1; f <= 3; f++) {
            PageFrame frame;
            frame.frame = f;
            frame.figures = {2.5 + f, psnr[f - 1], 0.001 * f, 20.0 + f};
            frame.picture = "sample.00" + std::to_string(f) + ".png";
            method.frames.push_back(frame);
        }
        method.blocks = 1188;
        method.totals = {3.5, 31.2345, 0.006, 22};
        run.methods.push_back(method);
    }
    return run;
}

} // namespace

TEST(Page, ChartsHoldEachFramesValueAsTheSummaryShowsIt)
{
    const std::string page = page_html(two_methods());
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    // Nothing from elsewhere: no script, no link, no font.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
    const struct {
        const char *id;
        std::vector<std::string> values;
    } charts[] = {
        {"psnr", {"32.71", "inf", "30.00"}},
        {"mad", {"3.500", "4.500", "5.500"}},
        {"points", {"21.00", "22.00", "23.00"}},
        {"search", {"0.001000", "0.002000", "0.003000"}},
    };
    for (const auto &c : charts) {
        const std::string chart = chart_of(page, c.id);
        ASSERT_FALSE(chart.empty()) << c.id;
        EXPECT_EQ(count_of(chart, "<circle"), 6) << c.id;
        EXPECT_EQ(count_of(chart, "<polyline"), 2) << c.id;
        EXPECT_NE(chart.find(">frame</text>"), std::string::npos) << c.id;
        for (int f = 1; f <= 3; f++)
            EXPECT_EQ(count_of(chart, "data-frame=\"" + std::to_string(f) + "\" data-value=\"" + c.values[f - 1] + "\""), 2)
                << c.id << " frame " << f;
    }
    EXPECT_NE(page.find("<title>tss, frame 1: PSNR 32.71 dB</title>"), std::string::npos);
    // The methods' names escaped everywhere, the raw one nowhere.
    EXPECT_EQ(page.find("<a&b>"), std::string::npos);
    EXPECT_GE(count_of(page, "&lt;a&amp;b&gt;"), 3);
    // The totals, a row a method, as the totals line shows them.
    EXPECT_EQ(count_of(page, "<td class=\"n\" data-figure=\"psnr\">31.23</td>"), 2);
    EXPECT_EQ(count_of(page, "<td class=\"n\" data-figure=\"search\">0.006000</td>"), 2);
    EXPECT_NE(page.find("<tr><th>block</th><td>16</td></tr>"), std::string::npos);
    // No thumbnail data, but the pictures linked.
    EXPECT_EQ(count_of(page, "<a href=\"sample.00"), 3);
    EXPECT_EQ(page.find("<img"), std::string::npos);
}

TEST(Page, WithoutPointsNoPointsChart)
{
    PageRun run = two_methods();
    run.points = false;
    run.methods.resize(1);
    const std::string page = page_html(run);
    EXPECT_EQ(count_of(page, "data-chart="), 3);
    EXPECT_TRUE(chart_of(page, "points").empty());
    EXPECT_EQ(page.find("data-figure=\"points\""), std::string::npos);
    // One method: no key, no method in the titles.
    EXPECT_NE(page.find("<title>frame 2: PSNR inf dB</title>"), std::string::npos);
    EXPECT_EQ(page.find("class=\"key\""), std::string::npos);
}

TEST(Page, Base64)
{
    const struct {
        const char *text, *encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto &c : cases)
        EXPECT_EQ(base64(reinterpret_cast<const unsigned char *>(c.text), std::strlen(c.text)), c.encoded);
}

TEST(Page, ThumbnailsAreThePictureReduced)
{
    // 384 x 192, left half red and right half grey 100: 192 x 96, the same halves.
    Picture source;
    reset_picture(source, 384, 192, 3, 100);
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 192; x++) {
            std::uint8_t *p = source.row(y) + 3 * x;
            p[0] = 255;
            p[1] = p[2] = 0;
        }
    const std::string data = thumbnail_png(source);
    ASSERT_FALSE(data.empty());
    // Decoded back through a file.
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    int bits = 0, word = 0;
    for (const char c : data) {
        if (c == '=')
            break;
        word = word << 6 | static_cast<int>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>(word >> bits & 255));
        }
    }
    const std::string dir = make_temp_dir();
    write_file(dir + "/thumbnail.png", bytes);
    std::string pixels, error;
    int w = 0, h = 0, channels = 0;
    ASSERT_TRUE(read_png(dir + "/thumbnail.png", pixels, w, h, channels, error)) << error;
    EXPECT_EQ(w, 192);
    EXPECT_EQ(h, 96);
    EXPECT_EQ(channels, 3);
    const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(pixels[(y * w + x) * 3 + c]); };
    EXPECT_EQ(at(10, 50, 0), 255);
    EXPECT_EQ(at(10, 50, 1), 0);
    EXPECT_EQ(at(150, 20, 0), 100);
    EXPECT_EQ(at(150, 20, 2), 100);
}
