// The page of a run: one HTML file with everything inline (styles, charts as
// SVG, thumbnails as data), so that any browser shows it offline and the file
// can be moved alone; values on hover come from SVG titles, no script.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/report.h"
#include "util/util.h"

namespace {

// text with the characters that HTML gives a meaning escaped.
std::string escaped(const std::string &text)
{
    // One pass over the input, so the & of an entity just added is not escaped again, while text
    // passed through twice would be. Both kinds of quotes are replaced because the result also
    // goes inside attribute values.
    std::string out;
    for (const char c : text)
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}

// value with decimals digits after the point.
std::string fixed(int decimals, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The colours of the methods' lines, one a method in turn.
const char *const method_colours[] = {"#1f6fb4", "#d9541a", "#2a9d3c", "#9c3fb8", "#b8860b", "#c2185b", "#00838f"};

// A figure of the summaries: its name on the page, its unit, the format of
// the summary line and how it is read from a frame's figures.
struct Figure {
    // These strings go into the markup without escaped(), so they must hold no HTML characters.
    // The id "points" is also compared by value in page_html.
    const char *id, *title, *unit;
    int decimals;
    // A plain function pointer suffices since the lambdas capture nothing. The same reader serves
    // a frame's figures in chart and a method's totals in page_html.
    double (*value)(const PageFigures &);
};

// The order here is the order of the columns in the totals table and of the charts below it.
const Figure figures[] = {
    {"psnr", "PSNR", "dB", 2, [](const PageFigures &f) { return f.psnr; }},
    {"mad", "mean abs diff", "grey levels", 3, [](const PageFigures &f) { return f.mean_abs_diff; }},
    {"points", "points", "per block", 2, [](const PageFigures &f) { return f.points; }},
    {"search", "search time", "s", 6, [](const PageFigures &f) { return f.search; }},
};

// A value as its summary line shows it: "inf" for an exact prediction's PSNR.
std::string shown_value(const Figure &figure, double value)
{
    return std::isinf(value) ? "inf" : fixed(figure.decimals, value);
}

// Round steps for an axis from lo to hi with about count ticks: 1, 2 or 5
// times a power of ten.
double tick_step(double lo, double hi, int count)
{
    // With lo 30, hi 42 and count 5, raw is 2.4 and decade 1; steps 1 and 2 are too small, so the
    // result is 5. Taking a step no smaller than raw keeps the ticks from outnumbering the count
    // by much.
    const double raw = (hi - lo) / count;
    // Written as a negation so that NaN is caught along with an empty or reversed range; log10
    // below needs a positive number.
    if (!(raw > 0))
        return 1;
    // The largest power of ten not above raw, so raw lies between 1 and 10 times decade.
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double step : {1.0, 2.0, 5.0})
        if (step * decade >= raw)
            return step * decade;
    // Reached when raw is more than 5 times decade: a raw of 7 gives a step of 10.
    return 10 * decade;
}

// A tick's label: as few decimals as its step needs.
std::string tick_label(double value, double step)
{
    // A step of 0.05 has -log10 of about 1.3, hence 2 decimals; a step of 20 gives a negative
    // number, clamped to 0. The 1e-9 keeps rounding noise in log10 from adding a decimal to steps
    // such as 0.001.
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
    char text[64];
    // Ticks come from repeated addition, so the one at zero may be a tiny negative number that
    // would print as "-0.0"; anything far below a step is taken as 0.
    std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(value) < step / 1e6 ? 0.0 : value);
    return text;
}

// The chart of one figure per frame for every method: axes with their ticks
// and labels, a line and a dot a frame for each method, the dot's title the
// value as the summary line has it.
std::string chart(const PageRun &run, const Figure &figure)
{
    // The plot itself spans x 80 to 744 and y 28 to 196. The size is written again as text in the
    // svg tag below, so both must change together.
    constexpr double width = 760, height = 240, left = 80, right = 16, top = 28, bottom = 44;
    double frame_lo = 0, frame_hi = 0, lo = 0, hi = 0;
    bool any = false;
    for (const PageMethod &method : run.methods)
        for (const PageFrame &frame : method.frames) {
            const double value = figure.value(frame.figures);
            if (!std::isfinite(value))
                continue;
            // The first finite value sets both ranges; starting from the zeros above would stretch
            // the axes down to 0. With no finite value at all the zeros stay, and the padding
            // below turns them into an axis from 0 to 0.001.
            if (!any) {
                frame_lo = frame_hi = frame.frame;
                lo = hi = value;
                any = true;
            }
            frame_lo = std::min<double>(frame_lo, frame.frame);
            frame_hi = std::max<double>(frame_hi, frame.frame);
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
    // Room around a flat line, and an axis that starts at a round value.
    if (hi - lo < 1e-9) {
        // A flat line at 40 gets a pad of 4 and an axis from 36 to 44. The 0.001 keeps the range
        // open when the value is 0, since y_of divides by hi - lo.
        const double pad = std::max(std::abs(hi) * 0.1, 0.001);
        // The figures are never negative: no axis below 0 for them.
        lo = lo >= 0 ? std::max(0.0, lo - pad) : lo - pad;
        hi += pad;
    }
    const double value_step = tick_step(lo, hi, 5);
    // Both ends move outward to multiples of the step, so no value falls outside: 30.3 to 41.7
    // with a step of 5 becomes 30 to 45.
    lo = std::floor(lo / value_step) * value_step;
    hi = std::ceil(hi / value_step) * value_step;
    // With a single frame the range would be 0 and x_of would divide by it; widened by one, the
    // frame sits at the left edge.
    if (frame_hi - frame_lo < 1)
        frame_hi = frame_lo + 1;
    const double x_span = width - left - right, y_span = height - top - bottom;
    const auto x_of = [&](double frame) { return left + (frame - frame_lo) / (frame_hi - frame_lo) * x_span; };
    // SVG's y grows downwards, hence hi - value: hi lands at 28 and lo at 196. On an axis from 36
    // to 44, the value 40 lands at 112.
    const auto y_of = [&](double value) { return top + (hi - value) / (hi - lo) * y_span; };

    std::string svg = "<figure>\n<svg class=\"chart\" data-chart=\"" + std::string(figure.id) +
                      "\" viewBox=\"0 0 760 240\" width=\"760\" height=\"240\" role=\"img\" aria-label=\"" +
                      figure.title + " per frame\">\n";
    svg += "<text class=\"title\" x=\"" + fixed(0, left) + "\" y=\"18\">" + figure.title + " per frame</text>\n";
    // The value axis: grid lines and labels.
    for (double v = lo; v <= hi + value_step / 2; v += value_step) {
        // The half step of slack in the loop's bound lets the top tick through when the additions
        // overshoot hi slightly, without admitting another one.
        const std::string y = fixed(1, y_of(v));
        svg += "<line class=\"grid\" x1=\"" + fixed(1, left) + "\" x2=\"" + fixed(1, width - right) +
               "\" y1=\"" + y + "\" y2=\"" + y + "\"/>\n";
        svg += "<text class=\"tick\" x=\"" + fixed(1, left - 6) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + tick_label(v, value_step) + "</text>\n";
    }
    // The frame axis: whole frame numbers.
    const double frame_step = std::max(1.0, tick_step(frame_lo, frame_hi, 8));
    // Unlike the value axis, the range is not widened to round numbers; labels start at the first
    // multiple inside it. Frames 3 to 50 have a step of 10 and are labelled from 10 on.
    for (double f = std::ceil(frame_lo / frame_step) * frame_step; f <= frame_hi + 1e-9; f += frame_step)
        svg += "<text class=\"tick\" x=\"" + fixed(1, x_of(f)) + "\" y=\"" +
               fixed(1, height - bottom + 16) + "\" text-anchor=\"middle\">" + fixed(0, f) + "</text>\n";
    svg += "<line class=\"axis\" x1=\"" + fixed(1, left) + "\" x2=\"" + fixed(1, width - right) +
           "\" y1=\"" + fixed(1, height - bottom) + "\" y2=\"" + fixed(1, height - bottom) + "\"/>\n";
    svg += "<line class=\"axis\" x1=\"" + fixed(1, left) + "\" x2=\"" + fixed(1, left) + "\" y1=\"" +
           fixed(1, top) + "\" y2=\"" + fixed(1, height - bottom) + "\"/>\n";
    svg += "<text class=\"label\" x=\"" + fixed(1, left + x_span / 2) + "\" y=\"" +
           fixed(1, height - 6) + "\" text-anchor=\"middle\">frame</text>\n";
    svg += "<text class=\"label\" transform=\"translate(14 " + fixed(1, top + y_span / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + figure.title + " (" + figure.unit + ")</text>\n";

    for (std::size_t m = 0; m < run.methods.size(); m++) {
        const PageMethod &method = run.methods[m];
        // The colours start over after the last one. The key below picks its colour by the same
        // expression, so the two must stay alike.
        const char *colour = method_colours[m % std::size(method_colours)];
        // Points as "x,y " pairs. Values that are not finite have no place on the scale and are
        // left out, so the line runs straight between their neighbours.
        std::string line;
        for (const PageFrame &frame : method.frames) {
            const double value = figure.value(frame.figures);
            if (std::isfinite(value))
                line += fixed(1, x_of(frame.frame)) + "," + fixed(1, y_of(value)) + " ";
        }
        // The polyline and circles inherit the group's colour; the polyline turns its fill off,
        // and the style sheet gives the circles a white rim.
        svg += "<g class=\"series\" data-method=\"" + escaped(method.name) + "\" stroke=\"" + colour + "\" fill=\"" +
               colour + "\">\n";
        if (!line.empty())
            svg += "<polyline fill=\"none\" points=\"" + line + "\"/>\n";
        for (const PageFrame &frame : method.frames) {
            const double value = figure.value(frame.figures);
            const std::string shown_text = shown_value(figure, value);
            // An exact prediction (PSNR inf) sits on the top of the axis.
            const double y = std::isfinite(value) ? y_of(value) : top;
            // The title reads like "frame 3: PSNR 38.25 dB", with the method's name in front when
            // there are several. The units "per block" and "grey levels" are left out, as they
            // would not read well after a number.
            svg += "<circle r=\"3.5\" cx=\"" + fixed(1, x_of(frame.frame)) + "\" cy=\"" + fixed(1, y) +
                   "\" data-frame=\"" + std::to_string(frame.frame) + "\" data-value=\"" + shown_text + "\"><title>" +
                   (run.methods.size() > 1 ? escaped(method.name) + ", " : std::string()) + "frame " +
                   std::to_string(frame.frame) + ": " + figure.title + " " + shown_text +
                   (std::string(figure.unit) == "s" || std::string(figure.unit) == "dB" ? std::string(" ") + figure.unit
                                                                                       : std::string()) +
                   "</title></circle>\n";
        }
        svg += "</g>\n";
    }
    // The key of the methods, when there are several.
    if (run.methods.size() > 1)
        for (std::size_t m = 0; m < run.methods.size(); m++) {
            // Slots of 120 units, counted back from the right margin so that the last method ends
            // there: two methods start at 504 and 624.
            const double x = width - right - 120.0 * static_cast<double>(run.methods.size() - m);
            svg += "<g class=\"key\"><rect x=\"" + fixed(1, x) + "\" y=\"8\" width=\"12\" height=\"12\" fill=\"" +
                   method_colours[m % std::size(method_colours)] + "\"/><text x=\"" + fixed(1, x + 16) +
                   "\" y=\"18\">" + escaped(run.methods[m].name) + "</text></g>\n";
        }
    svg += "</svg>\n</figure>\n";
    return svg;
}

// The class names are those written by chart and page_html and must change with them. These rules
// win over attributes such as stroke on a group, which is how the circles get their rim.
const char style[] = R"(<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #1d1d1f; background: #fafafa; }
h1 { font-size: 20px; margin: 0 0 12px; }
h2 { font-size: 16px; margin: 24px 0 8px; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #d0d0d0; padding: 3px 10px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
figure { margin: 0 0 12px; }
svg.chart { background: #fff; border: 1px solid #d0d0d0; max-width: 100%; height: auto; }
svg .grid { stroke: #ececec; }
svg .axis { stroke: #555; }
svg .tick, svg .key text { font-size: 11px; fill: #555; }
svg .label { font-size: 12px; fill: #333; }
svg .title { font-size: 13px; font-weight: 600; fill: #1d1d1f; }
svg polyline { stroke-width: 1.5; }
svg circle { stroke: #fff; stroke-width: 1; }
svg circle:hover { r: 6; }
.strip { display: flex; gap: 8px; overflow-x: auto; padding-bottom: 8px; }
.strip a { flex: none; text-align: center; color: #1d1d1f; text-decoration: none; font-size: 12px; }
.strip img { display: block; height: 96px; border: 1px solid #d0d0d0; background: #222; }
</style>
)";

}  // namespace

// Builds the page in memory and touches no file; write_page stores the result. Names, settings and
// links from the run pass through escaped() on their way in.
std::string page_html(const PageRun &run)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       escaped(run.title) + ": block motion</title>\n" + style + "</head>\n<body>\n";
    html += "<h1>" + escaped(run.title) + ": block motion</h1>\n";

    html += "<h2>Settings</h2>\n<table class=\"settings\">\n";
    for (const auto &[name, value] : run.settings)
        html += "<tr><th>" + escaped(name) + "</th><td>" + escaped(value) + "</td></tr>\n";
    html += "</table>\n";

    html += "<h2>Totals</h2>\n<table class=\"totals\">\n<tr><th>method</th><th>frames</th><th>blocks</th>";
    // The same test for "points" guards the cells and the charts below; if header and cells
    // differed, the columns would no longer line up.
    for (const Figure &figure : figures)
        if (run.points || std::string(figure.id) != "points")
            html += std::string("<th>") + figure.title + " (" + figure.unit + ")</th>";
    html += "</tr>\n";
    for (const PageMethod &method : run.methods) {
        html += "<tr data-method=\"" + escaped(method.name) + "\"><td>" + escaped(method.name) + "</td><td class=\"n\">" +
                std::to_string(method.frames.size()) + "</td><td class=\"n\">" + std::to_string(method.blocks) + "</td>";
        // A method without blocks shows "-" in place of its totals.
        for (const Figure &figure : figures)
            if (run.points || std::string(figure.id) != "points")
                html += std::string("<td class=\"n\" data-figure=\"") + figure.id + "\">" +
                        (method.blocks > 0 ? shown_value(figure, figure.value(method.totals)) : std::string("-")) +
                        "</td>";
        html += "</tr>\n";
    }
    html += "</table>\n";

    html += "<h2>Per frame</h2>\n";
    for (const Figure &figure : figures)
        if (run.points || std::string(figure.id) != "points")
            html += chart(run, figure);

    // The thumbnails of the first method's pictures, linked to them; where
    // there are none, the links alone.
    bool pictured = false, thumbnails = false;
    // The empty vector stands in when the run has no methods, so that methods[0] is not read.
    // Mixing it with the member makes the loop run over a copy, which lives until the loop ends.
    for (const PageFrame &frame : run.methods.empty() ? std::vector<PageFrame>{} : run.methods[0].frames) {
        pictured = pictured || !frame.picture.empty();
        thumbnails = thumbnails || !frame.thumbnail.empty();
    }
    // Either flag being set means that a first method exists, so methods[0] can be read below.
    if (pictured || thumbnails) {
        html += "<h2>Pictures</h2>\n<div class=\"strip\">\n";
        for (const PageFrame &frame : run.methods[0].frames) {
            // One thumbnail anywhere switches the strip to thumbnails: a frame that has a picture
            // but no thumbnail is then skipped. Without any, frames that have a picture are shown
            // as text links.
            if (thumbnails ? frame.thumbnail.empty() : frame.picture.empty())
                continue;
            const std::string label = "frame " + std::to_string(frame.frame);
            // Without a picture the element has no href, so it is not a link but still takes the
            // strip's style.
            html += frame.picture.empty() ? "<a>" : "<a href=\"" + escaped(frame.picture) + "\">";
            // The thumbnail is base64 text, whose alphabet has no character special to HTML, so it
            // goes in unescaped.
            if (!frame.thumbnail.empty())
                html += "<img src=\"data:image/png;base64," + frame.thumbnail + "\" alt=\"" + label + "\">";
            html += label + "</a>\n";
        }
        html += "</div>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

// Three bytes become four digits of 6 bits. A short last group is padded with "=": the single byte
// 0x4D gives "TQ==". No bytes give an empty string.
std::string base64(const unsigned char *data, std::size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, with the group count rounded up: 4 bytes take 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t k = 0; k < size; k += 3) {
        // Bytes past the end count as 0 and are not read; the tests on k below then write "=" in
        // place of their digits.
        const std::uint32_t a = data[k], b = k + 1 < size ? data[k + 1] : 0, c = k + 2 < size ? data[k + 2] : 0;
        const std::uint32_t word = a << 16 | b << 8 | c;
        out += digits[word >> 18 & 63];
        out += digits[word >> 12 & 63];
        out += k + 1 < size ? digits[word >> 6 & 63] : '=';
        out += k + 2 < size ? digits[word & 63] : '=';
    }
    return out;
}

bool write_page(const char *path, const std::string &html)
{
    char temp_path[replacement_name_size];
    std::FILE *file = open_replacement("write_page", path, temp_path, sizeof temp_path);
    if (file == nullptr)
        return false;
    // A short write does not return early: the outcome is handed to finish_replacement together
    // with the file and both names, so that ending the replacement stays in one place.
    const bool written = std::fwrite(html.data(), 1, html.size(), file) == html.size();
    return finish_replacement("write_page", file, written && std::ferror(file) == 0, temp_path, path);
}

// Returns the PNG as base64 text, ready for page_html, not as raw bytes. An empty string means no
// pixels or a failed encoding, and page_html takes it as no thumbnail.
std::string thumbnail_png(const Picture &source)
{
    if (source.width <= 0 || source.height <= 0)
        return {};
    // Smaller pictures keep their height, as nothing is enlarged here.
    const int height = std::min(96, source.height);
    // Keeps the proportions: 1920 by 1080 becomes 171 by 96. A very narrow picture would round to
    // a width of 0, hence the lower bound of 1.
    const int width = std::max(1, static_cast<int>(std::lround(static_cast<double>(source.width) * height / source.height)));
    Picture small;
    reset_picture(small, width, height, source.channels, 0);
    const int channels = source.channels;
    for (int y = 0; y < height; y++) {
        // Averages the block of source pixels under a thumbnail pixel. For 1080 rows into 96, row
        // 0 covers rows 0 to 10 and row 1 rows 11 to 21; a band's end uses the formula of the next
        // one's start, so no row is lost. The products are taken in 64 bits so that they cannot
        // overflow an int.
        const int y0 = static_cast<int>(static_cast<std::int64_t>(y) * source.height / height);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * source.height / height));
        for (int x = 0; x < width; x++) {
            const int x0 = static_cast<int>(static_cast<std::int64_t>(x) * source.width / width);
            // At least one column, as with the rows above, so count below is never 0.
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<std::int64_t>(x + 1) * source.width / width));
            for (int c = 0; c < channels; c++) {
                std::uint64_t sum = 0;
                for (int r = y0; r < y1; r++)
                    for (int k = x0; k < x1; k++)
                        sum += source.row(r)[static_cast<std::size_t>(k) * channels + c];
                const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
                // Adding half the count rounds to the nearest value: a sum of 1021 over 4 pixels
                // gives 255, where plain division gives the same but 1023 would be cut down. The
                // mean of bytes cannot exceed 255, so the cast loses nothing.
                small.row(y)[static_cast<std::size_t>(x) * channels + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
    std::vector<std::uint8_t *> rows;
    picture_rows(small, rows);
    // Zeroed so that the free below gets a null pointer, which it accepts, if the encoder sets
    // nothing.
    PngBytes bytes = {};
    const bool encoded = encode_png_image(bytes, rows.data(), width, height, channels == 3, channels == 3);
    // base64 makes its own copy, so the encoded bytes can be released right after, whether or not
    // the encoding succeeded.
    std::string text = encoded ? base64(bytes.data, bytes.size) : std::string();
    std::free(bytes.data);
    return text;
}
