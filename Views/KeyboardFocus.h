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
    // Written when the keyboard gives focus to an item that already holds it (no focus event
    // then carries the reason).
    Q_PROPERTY(bool shown READ shown WRITE SetShown NOTIFY shownChanged)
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

    void SetShown(bool v);

private:
    bool shown_ = false;
    // The focus went on to an item inside this one (a list's current row): coming back from
    // there keeps the ring as it was.
    bool inside_ = false;
};

}  // namespace qm
