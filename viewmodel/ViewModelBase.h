#pragma once
// The base of the workflow's observable objects: a QObject with the one setter idiom every
// bound property uses (return early when nothing changed, assign, then emit).
#include <QObject>
#include <utility>

namespace qm {

class ViewModelBase : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    // Stores `value` and raises `notify` when it differs; true when it changed. Strings compare
    // ordinally, numbers by value, pointers by identity.
    template <class Owner, class T, class V>
    bool Assign(T& field, V&& value, void (Owner::*notify)()) {
        if (field == value) return false;
        field = std::forward<V>(value);
        emit(static_cast<Owner*>(this)->*notify)();
        return true;
    }
};

}  // namespace qm
