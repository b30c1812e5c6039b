#pragma once
// Coordinates of a place name from the Nominatim search service, so a new location can be made
// from a town's name. Its own HTTP client (10 s, its own User-Agent, no token, no spacing). A failed
// lookup is logged; the caller only sees "not found". UI thread.
#include <QFuture>
#include <QObject>
#include <QString>
#include <optional>

#include "sync/HttpTransport.h"

namespace qm {

struct PlaceResult {
    bool Found = false;
    double Latitude = 0;   // degrees, -90..90
    double Longitude = 0;  // degrees, -180..180
    std::optional<QString> DisplayName;
    // Why nothing could be looked up (the service not reached, timed out, or its reply unusable),
    // as a sentence for the user; none when the service answered, found or not.
    std::optional<QString> Error;
    bool operator==(const PlaceResult&) const = default;
};

class PlaceLookup : public QObject {
    Q_OBJECT

public:
    // `searchBase`: scheme and host of the search service; the installation's address by default.
    explicit PlaceLookup(QObject* parent = nullptr, const QString& searchBase = DefaultSearchBase());

    QFuture<PlaceResult> FindAsync(const QString& query);

    static QString DefaultSearchBase();
    static constexpr const char* SearchPath = "/search?format=jsonv2&limit=1&featureType=settlement&q=";
    // One hit is a few hundred bytes; a longer reply is refused unread.
    static constexpr qint64 MaxReplyBytes = 256 * 1024;
    HttpTransport* Client() const { return http_; }

private:
    HttpTransport* http_;
    QString searchBase_;
};

// Invariant-culture number with optional blanks, sign, decimal point and exponent; none otherwise
// (and for "nan" and infinities).
std::optional<double> ParseCoordinate(const QString& text);

}  // namespace qm
