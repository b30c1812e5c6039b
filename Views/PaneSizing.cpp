#include "Views/PaneSizing.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

void PaneSplitters::end() {
    if (!dragging()) return;
    sizing_.End();
    emit draggingChanged();
}

}  // namespace qm
