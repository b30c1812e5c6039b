#pragma once
// The star-sampling gauge (how many pixels the night's stars span, as shot and binned 2x2, over
// a coloured scale) and the segment bar of one filter's kept and lost time.
#include <QSizeF>
#include <map>
#include <optional>
#include <vector>

#include "report/ChartScene.h"
#include "report/SessionReport.h"

namespace qm {

class SamplingChart {
public:
    struct Data {
        std::vector<double> SizesPx;        // every report frame's FWHM in pixels, kept or not
        std::optional<double> PixelScale;   // arcsec per px
    };
    static Data From(const SessionReport& report);

    // x of a star size on the scale: (clamp(px, 1, 8.5) - 1) / 7.5 x W.
    static double X(double px, double width);
    // Counts per bin of 0.25 px (bin floor(4 v)); values are clamped to [0, 64] px first so an
    // absurd size cannot overflow the bin number (anything past 8.5 px draws at the scale's end).
    static std::map<int, int> Histogram(const std::vector<double>& sizes);
    // The available width (500 when unbounded) by 150.
    static QSizeF Measure(double availableWidth);
    static ChartScene Gauge(const Data* data, double width, double height);

    // The available width (200 when unbounded) by 16.
    static QSizeF MeasureBar(double availableWidth);
    static ChartScene Bar(const FilterKept* item, double width, double height);

    static constexpr double kMaxBinnedPx = 64;
};

}  // namespace qm
