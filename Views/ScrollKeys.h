#pragma once
// Where a pane that scrolls by the keyboard goes for a key: a page down or up (a little less than
// the pane's height, so a line of what was shown stays in sight), its top or end, and with the
// arrows a line. The pane applies it; nothing here knows about items.
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qm {

class ScrollKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ScrollKeys(QObject* parent = nullptr) : QObject(parent) {}

    static constexpr double Line = 40;      // scrolled by an arrow key (units)
    static constexpr double PageKept = 40;  // of a page scrolled, what stays in sight (units)

    // The scroll position for Qt key `qtKey` from `at` in a pane showing `page` units, kept
    // between `least` and `most`; nothing for a key that does not scroll (the arrows only with
    // `arrows`).
    static std::optional<double> Target(int qtKey, double at, double page, double least, double most, bool arrows);

    // The same for a pane's key handler: NaN for a key that does not scroll.
    Q_INVOKABLE double target(int qtKey, double at, double page, double least, double most, bool arrows) const;
};

}  // namespace qm
