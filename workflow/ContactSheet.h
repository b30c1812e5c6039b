#pragma once
// The contact sheet's lines for the layout, and the posted rebuild that folds a burst of row
// changes into one regrouping.
#include <QAbstractListModel>
#include <QEvent>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

#include "viewmodel/FrameRow.h"

namespace qm {

// The lines of the contact sheet; role "frames" (the line's FrameRow objects, in order).
class SheetRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The contact sheet is built by the main view model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { FramesRole = Qt::UserRole + 1 };

    explicit SheetRowListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{FramesRole, "frames"}}; }

    int count() const { return static_cast<int>(lines_.size()); }
    const std::vector<SheetRow>& Lines() const { return lines_; }
    // One reset notification.
    void Clear();
    // One insertion notification.
    void Append(SheetRow line);

signals:
    void countChanged();

private:
    std::vector<SheetRow> lines_;
};

// Runs its action once, later on its own thread's event loop, below input and layout work, however
// often it is asked before that.
class SheetScheduler : public QObject {
    Q_OBJECT

public:
    explicit SheetScheduler(std::function<void()> action, QObject* parent = nullptr)
        : QObject(parent), action_(std::move(action)) {}

    bool Pending() const { return pending_; }
    // Nothing when a run is already posted.
    void Post();

protected:
    bool event(QEvent* event) override;

private:
    std::function<void()> action_;
    bool pending_ = false;
};

}  // namespace qm
