#pragma once
// The field's FWHM map as a heat map: one cell per map cell, coloured by its value over the map's
// median and labelled with its value where the label fits.
#include <QColor>
#include <QSizeF>
#include <QVariant>
#include <optional>

#include "engine/FieldMap.h"
#include "report/ChartScene.h"

namespace qm {

class FwhmMapChart {
public:
    // Ratio of a cell to the median through the stops 0.85 blue, 1.0 neutral, 1.15 amber, 1.3 red;
    // channels truncated; a NaN ratio is neutral.
    static QColor Colour(double ratio);
    // A map that can be drawn: columns and rows above 0, a cell for each, a finite median above 0.
    // Anything else draws nothing, so a bad map never divides by zero or reads past its cells.
    static bool Drawable(const FwhmMap& map);
    // The available width (240 when unbounded) by width x rows / columns, rounded half to even;
    // 0.66 in place of rows / columns without a drawable map.
    static QSizeF Measure(double availableWidth, const std::optional<FwhmMap>& map);
    static ChartScene Scene(const std::optional<FwhmMap>& map, double width, double height);
    // The map as the main view model hands it to the layout: "cells" (null for a cell without a
    // value), "columns", "rows", "median", "pixelScale"; none for anything else.
    static std::optional<FwhmMap> FromVariant(const QVariant& value);
};

}  // namespace qm
