#pragma once
// Small helpers for the futures the cloud client hands out: a started promise, fulfilling it
// once, and an already finished future.
#include <QFuture>
#include <QPromise>
#include <memory>

namespace qm::promises {

template <class T>
std::shared_ptr<QPromise<T>> Started() {
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}

template <class T>
void Fulfil(const std::shared_ptr<QPromise<T>>& p, T value) {
    p->addResult(std::move(value));
    p->finish();
}

template <class T>
QFuture<T> Ready(T value) {
    auto p = Started<T>();
    Fulfil(p, std::move(value));
    return p->future();
}

}  // namespace qm::promises
