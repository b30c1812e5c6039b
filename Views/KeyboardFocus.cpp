#include "Views/KeyboardFocus.h"

#include <QFocusEvent>
#include <QQuickItem>

namespace qm {

KeyboardFocus::KeyboardFocus(QObject* item) : QObject(item) {
    // The focus events carry the reason; the item's own handlers still see them.
    if (item) item->installEventFilter(this);
    // A list hands the focus on to its current row and keeps the active focus meanwhile: the
    // ring goes only when the focus leaves the list and all inside it.
    if (auto* quick = qobject_cast<QQuickItem*>(item)) {
        connect(quick, &QQuickItem::activeFocusChanged, this, [this](bool has) {
            if (has) return;
            inside_ = false;
            SetShown(false);
        });
    }
}

bool KeyboardFocus::ByKeyboard(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        const bool keyboard = ByKeyboard(static_cast<QFocusEvent*>(event)->reason());
        if (keyboard || !inside_) SetShown(keyboard);
        inside_ = false;
    }
    if (event->type() == QEvent::FocusOut) {
        auto* quick = qobject_cast<QQuickItem*>(watched);
        inside_ = quick && quick->hasActiveFocus();
        if (!inside_) SetShown(false);
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardFocus::SetShown(bool v) {
    if (shown_ == v) return;
    shown_ = v;
    emit shownChanged();
}

}  // namespace qm
