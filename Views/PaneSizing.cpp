/*
 * Turns pointer movement into pane widths and shares a row's width among its panes. A drag runs
 * start, move, end: the start records the widths on show, and each move adjusts the wanted width
 * of the dragged pane and yields the share the centre should then want, which the fit takes as an
 * input. The fit itself keeps no state, so it gives the same result for the same widths, with or
 * without a drag.
 */
#include "Views/PaneSizing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qm {

void PaneSizing::Start(Drag which, double x, double shownPane, double shownCentre) {
    drag_ = which;
    lastX_ = x;
    shownPane_ = shownPane;
    shownCentre_ = shownCentre;
    // -1 marks that no move has come yet, so the first one can start from the shown width.
    pane_ = -1;
}

void PaneSizing::Move(double x, double& listWidth, double& inspectorWidth) {
    if (drag_ == Drag::None) return;
    const double dx = x - lastX_;
    lastX_ = x;
    double& pane = drag_ == Drag::List ? listWidth : inspectorWidth;
    if (pane_ < 0 && shownPane_ >= 0) pane = shownPane_;
    // The same movement widens the list but narrows the inspector, hence the opposite signs. With
    // the list at 890, a move of +30 stops at 900 and a following -5 gives 895.
    if (drag_ == Drag::List)
        pane = std::clamp(pane + dx, ListMin, ListMax);
    else
        pane = std::clamp(pane - dx, InspectorMin, InspectorMax);
    pane_ = pane;
}

double PaneSizing::CentreWantedAfter() const {
    if (shownCentre_ < 0 || shownPane_ < 0 || pane_ < 0) return CentreWanted;
    // A list shown at 300 and dragged to 350 beside a centre of 400 leaves the centre wanting 350.
    return std::clamp(shownCentre_ - (pane_ - shownPane_), CentreFloor, CentreWanted);
}

PaneSizing::Panes PaneSizing::Fit(double width, const Panes& wanted, double centreWanted, bool listKept) {
    Panes shown = wanted;
    const double splitters = (wanted.List > 0 ? 6 : 0) + (wanted.Inspector > 0 ? 6 : 0);
    shown.Centre = std::max(centreWanted, CentreFloor);
    double deficit = splitters + shown.Rail + shown.List + shown.Centre + shown.Inspector - width;
    // Who gives up room, in turn, and down to what: two rounds with the centre last in each,
    // then whatever is left of the side panes.
    using Step = std::pair<double Panes::*, double>;
    const auto round = [listKept](double list, double rail, double inspector, double centre) {
        if (listKept)
            return std::array<Step, 4>{Step{&Panes::Rail, rail}, Step{&Panes::Inspector, inspector}, Step{&Panes::List, list},
                                       Step{&Panes::Centre, centre}};
        return std::array<Step, 4>{Step{&Panes::List, list}, Step{&Panes::Rail, rail}, Step{&Panes::Inspector, inspector},
                                   Step{&Panes::Centre, centre}};
    };
    std::vector<Step> order;
    for (const auto& r : {round(200, 150, InspectorMin, CentreFloor), round(120, 100, 180, 0)})
        order.insert(order.end(), r.begin(), r.end());
    order.insert(order.end(), {Step{&Panes::List, 0}, Step{&Panes::Rail, 0}, Step{&Panes::Inspector, 0}});
    for (const auto& [pane, floor] : order) {
        if (deficit <= 0) break;
        // The deficit is positive here, so the clamp's bounds are in order; a pane already below
        // its floor gives nothing. Example: rail 200, list 400, centre 400 and inspector 300 in a
        // width of 1000 are 312 too much with both splitters, so the list gives 200, the rail 50,
        // the inspector 60 and the centre 2.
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
    // Converting a double outside int's range is undefined, so huge and infinite quotients are
    // capped first. A width of 1024 gives 1010 / 202 = 5.
    if (q >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (q <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(q);
}

void PaneSplitters::startList(double x, double shownPane, double shownCentre) {
    sizing_.Start(PaneSizing::Drag::List, x, shownPane, shownCentre);
    emit draggingChanged();
}

void PaneSplitters::startInspector(double x, double shownPane, double shownCentre) {
    sizing_.Start(PaneSizing::Drag::Inspector, x, shownPane, shownCentre);
    emit draggingChanged();
}

QList<double> PaneSplitters::move(double x, double listWidth, double inspectorWidth) {
    sizing_.Move(x, listWidth, inspectorWidth);
    return {listWidth, inspectorWidth, sizing_.CentreWantedAfter()};
}

QVariantList PaneSplitters::fit(double width, double rail, double list, double inspector, double centreWanted,
                                bool listKept) const {
    const auto p = PaneSizing::Fit(width, {std::max(0.0, rail), std::max(0.0, list), 0, std::max(0.0, inspector)},
                                   centreWanted, listKept);
    return {p.Rail, p.List, p.Centre, p.Inspector};
}

void PaneSplitters::end() {
    // An end without a drag must not signal a change.
    if (!dragging()) return;
    sizing_.End();
    emit draggingChanged();
}

}  // namespace qm
