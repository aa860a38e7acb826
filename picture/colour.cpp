// The colour coding of flow used by the optical-flow benchmarks since the
// Middlebury one: a wheel of 55 hues for the direction, saturation for the
// length. Written from its published description.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "picture/picture.h"

namespace {

struct Wheel {
    std::array<std::array<double, 3>, 55> colours;
};

// The wheel: from red toward yellow in 15 steps, yellow to green in 6, green
// to cyan in 4, cyan to blue in 11, blue to magenta in 13 and magenta back to
// red in 6, each step's channel the floor of its share of 255, as the
// benchmark's own key has them.
Wheel make_wheel()
{
    Wheel wheel{};
    int k = 0;
    const auto ramp = [&](int steps, int rising, int falling, int full) {
        for (int i = 0; i < steps; i++, k++) {
            auto &colour = wheel.colours[static_cast<std::size_t>(k)];
            colour = {0, 0, 0};
            colour[static_cast<std::size_t>(full)] = 255;
            if (rising >= 0)
                colour[static_cast<std::size_t>(rising)] = std::floor(255.0 * i / steps);
            if (falling >= 0)
                colour[static_cast<std::size_t>(falling)] = 255 - std::floor(255.0 * i / steps);
        }
    };
    constexpr int red = 0, green = 1, blue = 2;
    ramp(15, green, -1, red);   // red to yellow
    ramp(6, -1, red, green);    // yellow to green
    ramp(4, blue, -1, green);   // green to cyan
    ramp(11, -1, green, blue);  // cyan to blue
    ramp(13, red, -1, blue);    // blue to magenta
    ramp(6, -1, blue, red);     // magenta to red
    return wheel;
}

const Wheel wheel = make_wheel();

}  // namespace

void flow_colour(double u, double v, double radius, std::uint8_t rgb[3])
{
    const int count = static_cast<int>(wheel.colours.size());
    const double length = std::hypot(u, v) / radius;
    // Adding 0.0 makes a negative zero positive: atan2 takes the sign of a
    // zero, and a flow straight right must fall on one side of the seam.
    const double angle = std::atan2(-v + 0.0, -u + 0.0) / std::numbers::pi;
    const double place = (angle + 1) / 2 * (count - 1);
    const int k0 = static_cast<int>(std::floor(place));
    const int k1 = (k0 + 1) % count;
    const double f = place - k0;
    for (std::size_t c = 0; c < 3; c++) {
        const double low = wheel.colours[static_cast<std::size_t>(k0)][c] / 255.0;
        const double high = wheel.colours[static_cast<std::size_t>(k1)][c] / 255.0;
        double colour = (1 - f) * low + f * high;
        colour = length <= 1 ? 1 - length * (1 - colour) : colour * 0.75;
        rgb[c] = static_cast<std::uint8_t>(std::floor(255 * colour));
    }
}

// The round numbers of the scales: 1, 1.5, 2, 3, 4, 5, 6, 8 times a power of ten.
static constexpr double round_steps[] = {1, 1.5, 2, 3, 4, 5, 6, 8};

double round_up_length(double length)
{
    if (!(length > 1))
        return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(length)));
    for (const double step : round_steps)
        if (step * decade >= length * (1 - 1e-12))
            return step * decade;
    return 10 * decade;
}

double round_down_number(double value)
{
    if (!(value >= 0.01))
        return 0.01;
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    double chosen = decade;
    for (const double step : round_steps)
        if (step * decade <= value * (1 + 1e-12))
            chosen = step * decade;
    return chosen;
}
