#pragma once
// Helpers for the tests of dates, zones and sky geometry.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qm::test {

// Sets TZ for one scope and puts the old value back; tzset() makes the C library see it.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTz() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<std::string> old_;
};

// The oracle scripts print one "R <values>" line per case; warnings and other chatter are skipped.
inline std::vector<std::string> OracleRows(const std::string& output) {
    std::vector<std::string> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("R ", 0) == 0) rows.push_back(line.substr(2));
    return rows;
}

}  // namespace qm::test
