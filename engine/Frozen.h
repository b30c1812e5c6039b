#pragma once
// An immutable value shared between copies. A FrameResult is copied for every judging
// pass; its star list and header cards are large and never change once measured, so
// copies share them instead of duplicating thousands of stars.
#include <cstddef>
#include <memory>
#include <utility>

namespace qm {

template <class T>
class Frozen {
public:
    Frozen() = default;
    Frozen(T value) : p_(std::make_shared<const T>(std::move(value))) {}  // NOLINT: implicit by design
    Frozen(std::shared_ptr<const T> p) : p_(std::move(p)) {}               // NOLINT

    const T& get() const { return p_ ? *p_ : Empty(); }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    const std::shared_ptr<const T>& shared() const { return p_; }

    // Container conveniences; only instantiated when T has them.
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    decltype(auto) operator[](std::size_t i) const { return get()[i]; }

private:
    static const T& Empty() {
        static const T empty{};
        return empty;
    }
    std::shared_ptr<const T> p_;
};

}  // namespace qm
