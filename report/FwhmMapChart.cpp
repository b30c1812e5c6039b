/*
 * Turns a grid of FWHM values into a coloured, labelled heat map. FromVariant reads the map from a
 * variant, Measure derives the item's height from the grid's proportions, and Scene lays out the
 * cells and takes their colours from Colour. Measure and Scene both ask Drawable first, so
 * FromVariant can pass on incomplete maps without checking them itself.
 */
#include "report/FwhmMapChart.h"

#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <limits>

#include "engine/Format.h"

namespace qm {

namespace {

struct Stop {
    double Ratio;
    QColor Colour;
};

// Ratios must rise strictly: Colour searches upwards and divides by the gap between neighbours.
// Entry 1 also serves as the neutral colour for NaN.
const Stop kStops[] = {
    {0.85, QColor(0x3A, 0x8F, 0xD6)},
    {1.0, QColor(0x26, 0x31, 0x3F)},
    {1.15, QColor(0xD9, 0xA0, 0x3D)},
    {1.3, QColor(0xF8, 0x51, 0x49)},
};

}  // namespace

QColor FwhmMapChart::Colour(double ratio) {
    // NaN would pass the comparisons below and reach the conversion to int, which is undefined for
    // it.
    if (std::isnan(ratio)) return kStops[1].Colour;
    if (ratio <= kStops[0].Ratio) return kStops[0].Colour;
    for (std::size_t i = 1; i < std::size(kStops); ++i) {
        if (kStops[i].Ratio < ratio) continue;
        const Stop& a = kStops[i - 1];
        const Stop& b = kStops[i];
        // For a ratio of 1.075, between 1.0 and 1.15, t is about 0.5 and red goes from 38 towards
        // 217, giving 127.
        const double t = (ratio - a.Ratio) / (b.Ratio - a.Ratio);
        auto mix = [t](int c0, int c1) { return static_cast<int>(c0 + (c1 - c0) * t); };
        return QColor(mix(a.Colour.red(), b.Colour.red()), mix(a.Colour.green(), b.Colour.green()),
                      mix(a.Colour.blue(), b.Colour.blue()));
    }
    return kStops[std::size(kStops) - 1].Colour;
}

bool FwhmMapChart::Drawable(const FwhmMap& map) {
    if (map.Columns <= 0 || map.Rows <= 0) return false;
    // Widened before multiplying, so large dimensions cannot overflow int.
    const auto cells = static_cast<long long>(map.Columns) * map.Rows;
    return static_cast<long long>(map.Cells.size()) >= cells && std::isfinite(map.Median) && map.Median > 0;
}

QSizeF FwhmMapChart::Measure(double availableWidth, const std::optional<FwhmMap>& map) {
    // Negative, NaN and infinite widths all fall back to 240; without a drawable map that gives a
    // height of 158.
    const double width = std::isfinite(availableWidth) && availableWidth >= 0 ? availableWidth : 240.0;
    const double ratio = map && Drawable(*map) ? static_cast<double>(map->Rows) / map->Columns : 0.66;
    return {width, std::nearbyint(width * ratio)};
}

ChartScene FwhmMapChart::Scene(const std::optional<FwhmMap>& map, double width, double height) {
    ChartScene scene;
    // Written as negations so that a NaN size is refused too.
    if (!map || !Drawable(*map) || !(width > 0) || !(height > 0)) return scene;
    const double cellW = width / map->Columns;
    const double cellH = height / map->Rows;
    const bool arcsec = map->PixelScale && *map->PixelScale > 0;
    // Text shrinks with the rows: cells 20 high get 8 pixels, and from 27.5 upwards the cap of 11
    // applies.
    const QFont font = ChartFont(std::min(11.0, 0.4 * cellH));
    const QColor empty(0x14, 0x1A, 0x23);
    const QColor label = WithOpacity("#E6EDF3", 0.85);
    scene.Clip(QRectF(0, 0, width, height), 6);
    for (int r = 0; r < map->Rows; ++r) {
        for (int c = 0; c < map->Columns; ++c) {
            // Cells are stored row by row: with 5 columns, row 2 and column 3 is index 13.
            const double v = map->Cells[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * map->Columns];
            // One unit is left free at the right and bottom, which separates neighbouring cells.
            const QRectF cell(c * cellW, r * cellH, cellW - 1, cellH - 1);
            if (std::isnan(v)) {
                scene.AddRect(cell, empty);
                continue;
            }
            // The colour uses the unscaled value, as the median is unscaled too; only the label is
            // converted to arcseconds.
            scene.AddRect(cell, Colour(v / map->Median));
            const double shown = arcsec ? v * *map->PixelScale : v;
            const QString text = QString::fromStdString(FormatFixed(shown, 1, NumberCulture::Invariant()));
            const QSizeF size = TextSize(text, font);
            // Only the width is tested, because the font size already follows the cell height.
            if (size.width() < cellW - 2)
                scene.AddText(text, font, QPointF(c * cellW + (cellW - size.width()) / 2, r * cellH + (cellH - size.height()) / 2),
                              label);
        }
    }
    scene.Unclip();
    return scene;
}

std::optional<FwhmMap> FwhmMapChart::FromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QVariantMap m = value.toMap();
    if (m.isEmpty()) return std::nullopt;
    FwhmMap map;
    // Missing or unreadable numbers become 0, which Drawable later rejects.
    map.Columns = m.value(QStringLiteral("columns")).toInt();
    map.Rows = m.value(QStringLiteral("rows")).toInt();
    map.Median = m.value(QStringLiteral("median")).toDouble();
    const QVariant scale = m.value(QStringLiteral("pixelScale"));
    if (scale.isValid() && !scale.isNull()) map.PixelScale = scale.toDouble();
    const QVariantList cells = m.value(QStringLiteral("cells")).toList();
    map.Cells.reserve(static_cast<std::size_t>(cells.size()));
    for (const QVariant& cell : cells) {
        bool ok = false;
        const double v = cell.isNull() ? std::numeric_limits<double>::quiet_NaN() : cell.toDouble(&ok);
        // A null or non-numeric cell still takes its place as NaN; dropping it would shift the
        // cells after it.
        map.Cells.push_back(cell.isNull() || !ok ? std::numeric_limits<double>::quiet_NaN() : v);
    }
    return map;
}

}  // namespace qm
