#pragma once
// Shared by the upload tests: header cards from a list, and the locale a run is made under.
// With QM_TEST_LOCALE set (CTest runs every upload test a second time with a comma-decimal
// locale), both the C library and Qt's default locale are switched before any test starts, so
// texts meant for the wire must come out the same either way.
#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <clocale>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "batching/GearSignature.h"
#include "engine/FrameResult.h"
#include "sync/ServiceRecords.h"

namespace qm::test {

inline HeaderCards Cards(std::initializer_list<std::pair<const char*, const char*>> cards) {
    HeaderCards h;
    for (const auto& [name, value] : cards) h[name] = value;
    return h;
}

inline std::string S(const QString& s) { return s.toStdString(); }

// An account location at `lat`, `lon`.
inline Location Site(std::int64_t id, const char* name, double lat, double lon) {
    Location l;
    l.Id = id;
    l.Name = name;
    l.Latitude = lat;
    l.Longitude = lon;
    return l;
}

inline GearSignature Gear(const char* telescope, const char* camera, double focal, double pixel, int binning = 1,
                          int width = 0) {
    GearSignature g;
    g.Telescope = QString::fromUtf8(telescope);
    g.Camera = QString::fromUtf8(camera);
    g.FocalLength = focal;
    g.PixelSize = pixel;
    g.Binning = binning;
    g.Width = width;
    return g;
}

class TestLocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* name = std::getenv("QM_TEST_LOCALE");
        if (!name || !*name) return;
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "locale " << name << " is not installed (locales-all)";
        QLocale::setDefault(QLocale(QString::fromLatin1(name).section(QLatin1Char('.'), 0, 0)));
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5") << "the test locale must use a decimal comma";
    }
};

inline const bool kTestLocaleRegistered = (::testing::AddGlobalTestEnvironment(new TestLocaleEnvironment), true);

}  // namespace qm::test
