#pragma once
// Frame previews: a binned grey rendering with an automatic midtones stretch and
// optional star marks. Stateless; safe to call from many threads at once.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

// The automatic stretch of one frame.
struct StretchLevels {
    double Peak = 1;       // normaliser: largest finite sampled value; 1 when none is above 0
    double Shadow = 0;     // black point on the normalised scale, 0..0.99
    double Midtone = 0.5;  // midtone balance of the transfer function
};

class Stretch {
public:
    // Levels from every `step`-th pixel of every `step`-th row.
    static StretchLevels Build(std::span<const float> pixels, std::int32_t width, std::int32_t height, std::int32_t step,
                               double targetBackground, double shadowClip);
    // Grey byte of one pixel value.
    static std::uint8_t Map(const StretchLevels& levels, double value);
    // Midtones transfer function with balance m.
    static double Mtf(double m, double x);
    // Finite values of every step-th pixel of every step-th row, row 0 and column 0 first.
    static std::vector<double> Sample(std::span<const float> pixels, std::int32_t width, std::int32_t height, std::int32_t step);
    // Value at index fraction * (n - 1), rounded half away from zero; 0 for no values.
    static double Percentile(std::span<const double> sorted, double fraction);
};

class Preview {
public:
    // BGRA preview at most `mostWidth` pixels wide, flipped so the file's last row is on top.
    // Stars with a weighted shape get rings and whiskers (red above `trailThreshold`).
    static PreviewImage Render(const FitsImage& image, std::span<const Star> stars, std::int32_t mostWidth, bool drawRings,
                               bool drawWhiskers, double trailThreshold, double targetBackground, double shadowClip);
    // Unjoined points of a circle; points outside the picture are left out.
    static void DrawCircle(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, std::uint8_t blue,
                           std::uint8_t green, std::uint8_t red, double x, double y, double radius);
    static void DrawLine(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, std::uint8_t blue,
                         std::uint8_t green, std::uint8_t red, double x0, double y0, double x1, double y1);
};

}  // namespace qm
