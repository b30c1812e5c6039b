#pragma once
// Presents a list model as a table of `columns` columns for a TableView: every cell of a row
// reads the list's row with the list's own roles, so each column's delegate binds the member it
// shows. Changes of the list are passed on for every column.
#include <QAbstractTableModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace qm {

class ListColumnsModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
public:
    explicit ListColumnsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    QAbstractItemModel* source() const { return source_; }
    void setSource(QAbstractItemModel* v);
    int columns() const { return columns_; }
    void setColumns(int v);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void sourceChanged();
    void columnsChanged();

private:
    void BeginLayout();
    void EndLayout();
    QPointer<QAbstractItemModel> source_;
    QList<QMetaObject::Connection> connections_;
    // Across a layout change of the source (a re-sort): our persistent cells and the source rows
    // they stood on, so each follows its row.
    QModelIndexList layoutFrom_;
    QList<QPersistentModelIndex> layoutRows_;
    int columns_ = 1;
};

}  // namespace qm
