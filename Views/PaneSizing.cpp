#include "Views/PaneSizing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qm {

void PaneSizing::Start(Drag which, double x) {
    drag_ = which;
    lastX_ = x;
}

void PaneSizing::Move(double x, double& listWidth, double& inspectorWidth) {
    if (drag_ == Drag::None) return;
    const double dx = x - lastX_;
    lastX_ = x;
    if (drag_ == Drag::List)
        listWidth = std::clamp(listWidth + dx, ListMin, ListMax);
    else
        inspectorWidth = std::clamp(inspectorWidth - dx, InspectorMin, InspectorMax);
}

PaneSizing::Panes PaneSizing::Fit(double width, const Panes& wanted) {
    Panes shown = wanted;
    const double splitters = (wanted.List > 0 ? 6 : 0) + (wanted.Inspector > 0 ? 6 : 0);
    shown.Centre = CentreWanted;
    double deficit = splitters + shown.Rail + shown.List + shown.Centre + shown.Inspector - width;
    // Who gives up room, in turn, and down to what.
    const std::pair<double Panes::*, double> order[] = {
        {&Panes::List, 200},      {&Panes::Rail, 150},  {&Panes::Inspector, InspectorMin}, {&Panes::Centre, 200},
        {&Panes::List, 120},      {&Panes::Rail, 100},  {&Panes::Inspector, 180},          {&Panes::Centre, 0},
        {&Panes::List, 0},        {&Panes::Rail, 0},    {&Panes::Inspector, 0},
    };
    for (const auto& [pane, floor] : order) {
        if (deficit <= 0) break;
        const double give = std::clamp(shown.*pane - floor, 0.0, deficit);
        shown.*pane -= give;
        deficit -= give;
    }
    // Room to spare goes to the centre.
    if (deficit < 0) shown.Centre -= deficit;
    return shown;
}

int PaneSizing::SheetColumnsFor(double width) {
    const double q = std::trunc((width - SheetChrome) / TileWidth);
    if (std::isnan(q)) return 0;
    if (q >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (q <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(q);
}

void PaneSplitters::startList(double x) {
    sizing_.Start(PaneSizing::Drag::List, x);
    emit draggingChanged();
}

void PaneSplitters::startInspector(double x) {
    sizing_.Start(PaneSizing::Drag::Inspector, x);
    emit draggingChanged();
}

QList<double> PaneSplitters::move(double x, double listWidth, double inspectorWidth) {
    sizing_.Move(x, listWidth, inspectorWidth);
    return {listWidth, inspectorWidth};
}

QVariantList PaneSplitters::fit(double width, double rail, double list, double inspector) const {
    const auto p = PaneSizing::Fit(width, {std::max(0.0, rail), std::max(0.0, list), 0, std::max(0.0, inspector)});
    return {p.Rail, p.List, p.Centre, p.Inspector};
}

void PaneSplitters::end() {
    if (!dragging()) return;
    sizing_.End();
    emit draggingChanged();
}

}  // namespace qm
