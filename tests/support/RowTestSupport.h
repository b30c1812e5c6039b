#pragma once
// Helpers shared by the workflow tests: one Qt application object per process, results built
// field by field, and a default locale that is put back after each scope.
#include <QCoreApplication>
#include <QLocale>
#include <memory>
#include <string>

#include "engine/FrameResult.h"

namespace qm::test {

// Qt needs an application object for event delivery (futures, queued signals).
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "workflow_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

// A measured light frame at `path` with a few stars and no session values.
inline std::shared_ptr<FrameResult> LightFrame(const std::string& path) {
    auto r = std::make_shared<FrameResult>();
    r->Path = path;
    r->Measured = true;
    r->NStars = 120;
    r->ImageType = "LIGHT";
    return r;
}

class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) : old_(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(old_); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale old_;
};

}  // namespace qm::test
