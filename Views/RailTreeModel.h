#pragma once
// The sessions rail's tree as the list the layout draws: every node whose ancestors are all
// expanded, in tree order, with its depth. It follows the rail's root list and every node's
// expanded state; the nodes themselves stay the view model's.
#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "workflow/SessionRail.h"

namespace qm {

class RailTreeModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::RailNodeListModel* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NodeRole = Qt::UserRole + 1, DepthRole, LabelRole, IsFolderRole, HasChildrenRole };

    explicit RailTreeModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override {
        return {{NodeRole, "node"}, {DepthRole, "depth"}, {LabelRole, "label"}, {IsFolderRole, "isFolder"},
                {HasChildrenRole, "hasChildren"}};
    }

    RailNodeListModel* source() const { return source_.data(); }
    void setSource(RailNodeListModel* source);
    int count() const { return static_cast<int>(shown_.size()); }
    // The row of a node, -1 when it is not shown.
    Q_INVOKABLE int indexOf(QObject* node) const;

signals:
    void sourceChanged();
    void countChanged();

private:
    struct Line {
        RailNode* Node;
        int Depth;
    };
    void Rebuild();
    void Clear();
    void Watch(RailNode* node);

    QPointer<RailNodeListModel> source_;
    std::vector<Line> shown_;
    std::vector<QMetaObject::Connection> watched_;
};

}  // namespace qm
