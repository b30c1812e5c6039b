/*
 * Builds two small drawings as ChartScene values. The gauge counts star sizes into quarter-pixel
 * bins twice, as measured and halved for 2x2 binning, and draws both histograms on one height
 * scale above a coloured bar; X maps star sizes to positions for columns, colour stops and axis
 * numbers, so they line up at whatever width is given. The bar lays one filter's segments end to
 * end, scaled by a maximum that the report must have set beforehand.
 */
#include "report/SamplingChart.h"

#include <algorithm>
#include <cmath>

#include "viewmodel/DisplayFormat.h"

namespace qm {

namespace {

QColor Rgb(const char* rgb) { return QColor(QString::fromLatin1(rgb)); }

}  // namespace

// The scale runs from 1 to 8.5 px, a span of 7.5: at a width of 750, a size of 2 lands at 100 and
// a size of 12 at 750.
double SamplingChart::X(double px, double width) { return (std::clamp(px, 1.0, 8.5) - 1) / 7.5 * width; }

std::map<int, int> SamplingChart::Histogram(const std::vector<double>& sizes) {
    std::map<int, int> bins;
    for (double v : sizes) {
        // clamp passes NaN through, and casting NaN to int is undefined, so such sizes are
        // dropped. Infinities are clamped like other sizes; 64 px gives the highest bin, 256.
        if (std::isnan(v)) continue;
        ++bins[static_cast<int>(std::floor(4 * std::clamp(v, 0.0, kMaxBinnedPx)))];
    }
    return bins;
}

QSizeF SamplingChart::Measure(double availableWidth) {
    // An infinite, NaN or negative width falls back to the default.
    return {std::isfinite(availableWidth) && availableWidth >= 0 ? availableWidth : 500.0, 150};
}

QSizeF SamplingChart::MeasureBar(double availableWidth) {
    return {std::isfinite(availableWidth) && availableWidth >= 0 ? availableWidth : 200.0, 16};
}

ChartScene SamplingChart::Gauge(const Data* data, double W, double /*height*/) {
    ChartScene s;
    // Written as a negated comparison so that a NaN width is turned away too.
    if (!data || !(W >= 50) || data->SizesPx.empty()) return s;

    // Scale bar.
    struct Stop { double Px; const char* Colour; };
    static const Stop stops[] = {{1.2, "#F85149"}, {1.7, "#E3A33B"}, {2.1, "#3FB950"}, {3.4, "#3FB950"}, {4.4, "#3A8FD6"}, {6.5, "#7C5CBF"}};
    QGradientStops gradient;
    // X is divided by W again because gradient stops are fractions of the bar: 1.7 px gives 0.7 /
    // 7.5, about 0.093, at whatever width.
    for (const Stop& stop : stops) gradient.append({X(stop.Px, W) / W, Rgb(stop.Colour)});
    s.AddGradient(QRectF(0, 80, W, 14), 4, gradient);

    // Histograms as shot and binned 2x2, on one count scale.
    std::vector<double> halved;
    for (double v : data->SizesPx) halved.push_back(v / 2);
    const std::map<int, int> shot = Histogram(data->SizesPx);
    const std::map<int, int> binned = Histogram(halved);
    // Stays 0 only when both histograms are empty, and then no column is drawn, so the division by
    // it below is never reached.
    int tallest = 0;
    for (const auto& [bin, n] : shot) tallest = std::max(tallest, n);
    for (const auto& [bin, n] : binned) tallest = std::max(tallest, n);
    const QColor fill = WithOpacity("#E6EDF3", 0.85);
    const QColor outline = WithOpacity("#E6EDF3", 0.45);

    // Legend texts: on one line where they fit, else the binned one on a line of its own, and
    // the columns a little lower to make room for it.
    const NumberCulture culture = CurrentCulture();
    QString asShot = QStringLiteral("As shot");
    QString asBinned = QStringLiteral("Binned 2×2");
    if (data->PixelScale) {
        asShot += QStringLiteral(", ") + FormatDecimals(*data->PixelScale, 2, culture) + QStringLiteral("″/px");
        asBinned += QStringLiteral(", ") + FormatDecimals(2 * *data->PixelScale, 2, culture) + QStringLiteral("″/px");
    }
    const QFont legendBold = ChartFont(12, 600), legendPlain = ChartFont(12, 400);
    const double a = TextSize(asShot, legendBold).width();
    // 54 is the 38 px from the first text's width to the second swatch plus the 16 px from there
    // to its text; both offsets return where the legend is drawn.
    const bool oneLine = a + 54 + TextSize(asBinned, legendPlain).width() <= W;
    const double tallestPx = oneLine ? 44 : 38;

    auto column = [&](int bin, int n, bool dashed) {
        // Bin 8 holds 2 to 2.25 px and at W = 750 runs from 100 to 125, drawn 24 wide to leave a
        // gap. Bins below 1 px or past 8.5 px collapse to no width at the ends of the scale, where
        // the 1 px minimum keeps them visible.
        const double x0 = X(0.25 * bin, W), x1 = X(0.25 * (bin + 1), W);
        const double h = static_cast<double>(n) / tallest * tallestPx;
        const QRectF box(x0 + 0.5, 74 - h, std::max(1.0, x1 - x0 - 1), h);
        if (dashed) s.AddRect(box, QColor(), 1, outline, 1, {2, 2});
        else s.AddRect(box, fill, 1);
    };
    for (const auto& [bin, n] : binned) column(bin, n, true);
    for (const auto& [bin, n] : shot) column(bin, n, false);

    // Legend.
    s.AddRect(QRectF(0, 5, 10, 10), fill, 2);
    s.AddText(asShot, legendBold, {16, 2}, Qt::white);
    const QPointF binnedAt = oneLine ? QPointF(a + 38, 2) : QPointF(0, 18);
    s.AddRect(QRectF(binnedAt.x(), binnedAt.y() + 3, 10, 10), QColor(), 2, outline, 1, {2, 2});
    s.AddText(asBinned, legendPlain, binnedAt + QPointF(16, 0), Rgb("#8B949E"));

    // Centred on x, kept inside the control where it fits (else at its left edge).
    auto centred = [&](const QString& text, const QFont& font, const QColor& colour, double x, double y) {
        const double w = TextSize(text, font).width();
        s.AddText(text, font, {std::max(0.0, std::min(x - w / 2, W - w)), y}, colour);
    };
    const QFont axis = ChartFont(11.5, 400);
    for (int n = 1; n <= 8; ++n) centred(QString::number(n), axis, Rgb("#8B949E"), X(n, W), 98);
    centred(QStringLiteral("pixels across a star's FWHM"), ChartFont(11, 400), Rgb("#5B6573"), W / 2, 116);

    // Zone labels: a label with no room between its neighbours is left out rather than printed
    // over them ("Well sampled" first, then "Oversampled").
    const QString blocky = QStringLiteral("Blocky stars"), well = QStringLiteral("Well sampled"), over = QStringLiteral("Oversampled");
    const double blockyRight = TextSize(blocky, axis).width();
    const double wellWidth = TextSize(well, axis).width();
    const double overLeft = W - TextSize(over, axis).width();
    // 2.75 px is the middle of the green stretch from 2.1 to 3.4. On a narrow chart the label is
    // pushed right, to stay 14 px clear of the first one.
    const double wellLeft = std::max(blockyRight + 14, X(2.75, W) - wellWidth / 2);
    s.AddText(blocky, axis, {0, 134}, Rgb("#F47067"));
    if (wellLeft + wellWidth + 14 <= overLeft) s.AddText(well, axis, {wellLeft, 134}, Rgb("#3FB950"));
    if (blockyRight + 14 <= overLeft) s.AddText(over, axis, {overLeft, 134}, Rgb("#A38BE3"));
    return s;
}

ChartScene SamplingChart::Bar(const FilterKept* item, double W, double H) {
    ChartScene s;
    if (!(W > 0) || !(H > 0)) return s;
    s.Clip(QRectF(0, 0, W, H), 4);
    s.AddRect(QRectF(0, 0, W, H), Rgb("#1A202B"));
    if (item && item->Max() > 0) {
        double x = 0;
        for (const auto& [brush, seconds] : item->Segments()) {
            // Max is one value for all of a report's filters, so bar lengths compare between them:
            // 1800 s of a 3600 s maximum fills half of W. What the segments leave uncovered shows
            // the background.
            const double w = seconds / item->Max() * W;
            s.AddRect(QRectF(x, 0, w, H), brush);
            x += w;
        }
    }
    s.Unclip();
    return s;
}

}  // namespace qm
