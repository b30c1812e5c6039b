#include "Views/KeyboardFocus.h"

#include <QFocusEvent>
#include <QQuickItem>

namespace qm {

KeyboardFocus::KeyboardFocus(QObject* item) : QObject(item) {
    // The focus events carry the reason; the item's own handlers still see them.
    if (item) item->installEventFilter(this);
}

bool KeyboardFocus::ByKeyboard(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) SetShown(ByKeyboard(static_cast<QFocusEvent*>(event)->reason()));
    if (event->type() == QEvent::FocusOut) SetShown(false);
    return QObject::eventFilter(watched, event);
}

void KeyboardFocus::SetShown(bool v) {
    if (shown_ == v) return;
    shown_ = v;
    emit shownChanged();
}

}  // namespace qm
