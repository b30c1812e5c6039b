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
    // The frame picture wants this much before the panes beside it keep their widths.
    static constexpr double CentreWanted = 400;
    // Shares a body row `width` wide (splitters included) among the panes: each keeps its wanted
    // width while the centre has CentreWanted; below that the frames list gives up room first
    // (down to 200), then the rail (to 150), then the inspector (to its drag minimum), then the
    // centre (to 200); in a still narrower window all of them shrink further, the centre last,
    // so the inspector never leaves the window while anything else can give. `wanted.Centre` is
    // not read.
    static Panes Fit(double width, const Panes& wanted);

    // Starts a drag at pointer x (in the main view's coordinates).
    void Start(Drag which, double x);
    // One pointer move: adds the movement to the current, already clamped width, so after an
    // overshoot the width changes as soon as the pointer turns back.
    void Move(double x, double& listWidth, double& inspectorWidth);
    void End() { drag_ = Drag::None; }
    Drag Dragging() const { return drag_; }

    // Whole tiles that fit the sheet's width; 0 for a width that is not a number. The view model
    // raises values below 1 to 1.
    static int SheetColumnsFor(double width);

private:
    Drag drag_ = Drag::None;
    double lastX_ = 0;
};

// The splitter drags as the view's QML sees them.
class PaneSplitters : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
public:
    explicit PaneSplitters(QObject* parent = nullptr) : QObject(parent) {}
    bool dragging() const { return sizing_.Dragging() != PaneSizing::Drag::None; }

    Q_INVOKABLE void startList(double x);
    Q_INVOKABLE void startInspector(double x);
    // Returns [listWidth, inspectorWidth] after the move; the view writes them to the view model.
    Q_INVOKABLE QList<double> move(double x, double listWidth, double inspectorWidth);
    Q_INVOKABLE void end();
    Q_INVOKABLE static int sheetColumnsFor(double width) { return PaneSizing::SheetColumnsFor(width); }
    // PaneSizing::Fit: [rail, list, centre, inspector] for the wanted widths (0 for a hidden pane).
    Q_INVOKABLE QVariantList fit(double width, double rail, double list, double inspector) const;

signals:
    void draggingChanged();

private:
    PaneSizing sizing_;
};

}  // namespace qm
