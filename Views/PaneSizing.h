#pragma once
// The two pane splitters of the body row, how the body's width is shared among its panes, and
// the contact sheet's tiles per line.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qm {

class PaneSizing {
public:
    static constexpr double ListMin = 220, ListMax = 900;
    static constexpr double InspectorMin = 240, InspectorMax = 640;
    static constexpr double TileWidth = 202;
    static constexpr double SheetChrome = 14;  // the sheet's padding and scroll bar

    enum class Drag { None, List, Inspector };

    // The panes of the body row as the user wants them (width 0 for a hidden one), and as shown.
    struct Panes {
        double Rail = 0, List = 0, Centre = 0, Inspector = 0;
        bool operator==(const Panes&) const = default;
    };
    // The frame picture wants this much before the panes beside it keep their widths, unless
    // the user drags a pane into it; never less than CentreFloor while a pane can give.
    static constexpr double CentreWanted = 400, CentreFloor = 200;
    // Shares a body row `width` wide (splitters included) among the panes: each keeps its wanted
    // width while the centre has `centreWanted`; below that the frames list gives up room first
    // (down to 200), then the rail (to 150), then the inspector (to its drag minimum), then the
    // centre (to CentreFloor); in a still narrower window all of them shrink further, the centre
    // last, so the inspector never leaves the window while anything else can give. Once the user
    // has sized the list (`listKept`), it gives up room after the rail and the inspector.
    // `wanted.Centre` is not read.
    static Panes Fit(double width, const Panes& wanted, double centreWanted = CentreWanted, bool listKept = false);

    // Starts a drag at pointer x (in the main view's coordinates). A small window may show the
    // dragged pane narrower than wanted: with its shown width and the centre's, the drag starts
    // from what is shown, and widening the pane takes the room from the centre's share.
    void Start(Drag which, double x, double shownPane = -1, double shownCentre = -1);
    // One pointer move: adds the movement to the current, already clamped width, so after an
    // overshoot the width changes as soon as the pointer turns back.
    void Move(double x, double& listWidth, double& inspectorWidth);
    void End() { drag_ = Drag::None; }
    Drag Dragging() const { return drag_; }
    // What the centre wants once the dragged pane has the width of the last move: what is left
    // of its shown width, within CentreFloor and CentreWanted.
    double CentreWantedAfter() const;

    // Whole tiles that fit the sheet's width; 0 for a width that is not a number. The view model
    // raises values below 1 to 1.
    static int SheetColumnsFor(double width);

private:
    Drag drag_ = Drag::None;
    double lastX_ = 0;
    double shownPane_ = -1, shownCentre_ = -1;
    double pane_ = -1;  // the dragged pane's width after the last move; -1 before the first
};

// The splitter drags as the view's QML sees them.
class PaneSplitters : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
    // PaneSizing::CentreWanted, the picture's share before any drag.
    Q_PROPERTY(double centreWanted READ centreWanted CONSTANT)
public:
    explicit PaneSplitters(QObject* parent = nullptr) : QObject(parent) {}
    bool dragging() const { return sizing_.Dragging() != PaneSizing::Drag::None; }
    static double centreWanted() { return PaneSizing::CentreWanted; }

    // `shownPane` and `shownCentre`: the widths the window shows as the drag starts.
    Q_INVOKABLE void startList(double x, double shownPane, double shownCentre);
    Q_INVOKABLE void startInspector(double x, double shownPane, double shownCentre);
    // Returns [listWidth, inspectorWidth, centreWanted] after the move; the view writes the widths
    // to the view model and the centre's share to its own layout.
    Q_INVOKABLE QList<double> move(double x, double listWidth, double inspectorWidth);
    Q_INVOKABLE void end();
    Q_INVOKABLE static int sheetColumnsFor(double width) { return PaneSizing::SheetColumnsFor(width); }
    // PaneSizing::Fit: [rail, list, centre, inspector] for the wanted widths (0 for a hidden pane).
    Q_INVOKABLE QVariantList fit(double width, double rail, double list, double inspector, double centreWanted,
                                 bool listKept) const;

signals:
    void draggingChanged();

private:
    PaneSizing sizing_;
};

}  // namespace qm
