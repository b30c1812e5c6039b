#pragma once
// The frame grids' header logic: which sort index a column stands for, what a header click asks
// the view model for, and the arrow after the active column's header. The grids never sort by
// themselves; the view model re-sorts its rows.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm {

class MainViewModel;

class SortColumns : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit SortColumns(QObject* parent = nullptr) : QObject(parent) {}

    // The view model's sort index for a column's sort member ("Name" 0 … "Reasons" 9); -1 for
    // anything else, compared exactly.
    static int IndexFor(const QString& sortMember);
    // A click on the active ascending column turns it descending; any other click sorts ascending.
    static bool ClickDescending(int index, int sortIndex, bool sortDescending) {
        return index == sortIndex && !sortDescending;
    }
    // "  ▲" or "  ▼" after the active column's header, else nothing.
    static QString Arrow(const QString& sortMember, int sortIndex, bool sortDescending);
    // A header click: sets the sort of `viewModel` (a MainViewModel) in one step; false and
    // nothing changed for a column without a sort index or another kind of object.
    static bool HeaderClicked(QObject* viewModel, const QString& sortMember);
    // A column width the user dragged to, never below the column's minimum.
    static double ClampWidth(double width, double minimum) { return width > minimum ? width : minimum; }

    Q_INVOKABLE int indexFor(const QString& sortMember) const { return IndexFor(sortMember); }
    Q_INVOKABLE QString arrow(const QString& sortMember, int sortIndex, bool sortDescending) const {
        return Arrow(sortMember, sortIndex, sortDescending);
    }
    Q_INVOKABLE bool headerClicked(QObject* viewModel, const QString& sortMember) const {
        return HeaderClicked(viewModel, sortMember);
    }
    Q_INVOKABLE double clampWidth(double width, double minimum) const { return ClampWidth(width, minimum); }
};

}  // namespace qm
