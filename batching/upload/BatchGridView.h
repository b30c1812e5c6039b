#pragma once
// The upload grid's own view of the rows: a header click sorts what is shown (by target, frames,
// rejected or gear) without touching the order of the view model's rows.
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

#include "batching/upload/BatchGroupList.h"

namespace qm {

class BatchGridView : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the upload view model.")
    Q_PROPERTY(int sortKey READ SortKey NOTIFY sortChanged)
    Q_PROPERTY(bool sortDescending READ SortDescending NOTIFY sortChanged)

public:
    enum Key { None = 0, Target = 1, Frames = 2, Rejected = 3, Gear = 4 };
    explicit BatchGridView(BatchGroupList* rows, QObject* parent = nullptr);

    int SortKey() const { return key_; }
    bool SortDescending() const { return descending_; }
    // A click on a sortable header: the first sorts ascending, the next flips the direction.
    Q_INVOKABLE void headerClicked(int key);
    // The row shown at `index`; none past the end.
    Q_INVOKABLE QObject* rowAt(int index) const;
    int SourceIndex(int shownIndex) const;

signals:
    void sortChanged();

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    BatchGroupList* rows_;
    int key_ = None;
    bool descending_ = false;
};

}  // namespace qm
