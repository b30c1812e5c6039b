#pragma once
// Whether an item holds the keyboard focus because the keyboard brought it there (Tab, Shift+Tab
// or a shortcut), for items that are not controls and so have no visualFocus of their own: a list
// or a chart shows its focus ring then, and not after a click. Attached as KeyboardFocus.shown.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qm {

class KeyboardFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached to an item as KeyboardFocus.shown.")
    QML_ATTACHED(KeyboardFocus)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
public:
    explicit KeyboardFocus(QObject* item);

    bool shown() const { return shown_; }
    static KeyboardFocus* qmlAttachedProperties(QObject* item) { return new KeyboardFocus(item); }

    // Whether focus given for `reason` is the keyboard's.
    static bool ByKeyboard(Qt::FocusReason reason);

signals:
    void shownChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetShown(bool v);
    bool shown_ = false;
};

}  // namespace qm
