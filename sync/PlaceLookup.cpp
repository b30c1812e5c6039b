/*
 * Looks up the coordinates of a place name with one GET to a Nominatim search service. FindAsync
 * builds the address, sends it through the object's own HTTP transport and turns the reply into a
 * PlaceResult in a continuation tied to this object. The result has three shapes: a hit with
 * checked coordinates, an empty result when there is no usable hit, and a result with an Error
 * sentence when the service could not be used. ParseCoordinate is the strict number reader between
 * the reply's text fields and the result's doubles.
 */
#include "sync/PlaceLookup.h"

#include <QPromise>
#include <charconv>
#include <cmath>
#include <memory>

#include "sync/Promises.h"
#include "sync/SyncJson.h"
#include "sync/ReplyText.h"
#include "sync/SyncStore.h"

#ifndef QM_GEOCODER_BASE
// A build may define this macro to change the default host; the constructor's searchBase changes
// it for one object.
#define QM_GEOCODER_BASE "https://nominatim.openstreetmap.org"
#endif
#ifndef QM_MAKER_SITE
#define QM_MAKER_SITE "https://quillmarch.app"
#endif

namespace qm {

QString PlaceLookup::DefaultSearchBase() { return QStringLiteral(QM_GEOCODER_BASE); }

PlaceLookup::PlaceLookup(QObject* parent, const QString& searchBase)
    : QObject(parent), http_(new HttpTransport(std::chrono::seconds(10), this)), searchBase_(searchBase) {
    http_->SetDefaultHeader("User-Agent", QByteArray("QuillmarchApp/0.1 (+") + QM_MAKER_SITE + ")");
}

// Reads the whole text or nothing. " +48.5 " is trimmed, its plus is skipped because from_chars
// takes none, and it gives 48.5; "48.5N" stops at the N, so end differs from last and nothing is
// returned. from_chars ignores the locale, so "48,5" is refused too.
std::optional<double> ParseCoordinate(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (*first == '+') ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || end != last) return std::nullopt;
    // from_chars reads "nan" and "inf" too; a coordinate must be a real number.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

QFuture<PlaceResult> PlaceLookup::FindAsync(const QString& query) {
    auto promise = promises::Started<PlaceResult>();
    // The shared pointer in this lambda keeps the promise alive after FindAsync returns, until the
    // reply's continuation is done with it.
    auto finish = [promise](PlaceResult r) { promises::Fulfil(promise, std::move(r)); };
    if (query.trimmed().isEmpty()) {
        finish({});
        return promise->future();
    }
    // The name is escaped because it goes last in the query string, where a raw & or # would cut
    // it short.
    const QUrl url(searchBase_ + QLatin1String(SearchPath) + EscapeDataString(query.trimmed()), QUrl::StrictMode);
    http_->Send("GET", url, {}, {}, MaxReplyBytes).then(this, [query, finish](const HttpReply& reply) {
        // The detail goes to the log; the user learns the lookup did not happen, not "not found".
        auto logFailure = [&](const QString& message, const QString& shown) {
            SyncLog::Write((QStringLiteral("place lookup for '") + query + QStringLiteral("' failed: ") + message).toStdString());
            PlaceResult failed;
            failed.Error = shown;
            finish(failed);
        };
        const QString unusable = QStringLiteral(
            "The place lookup failed: the search service's reply could not be used. Enter the coordinates, or try again later.");
        if (reply.Result == HttpReply::Outcome::TimedOut) {
            logFailure(reply.Error, QStringLiteral("The place lookup timed out: the search service did not answer in time. "
                                                   "Enter the coordinates, or try again."));
            return;
        }
        if (reply.Result == HttpReply::Outcome::TooLarge) {
            logFailure(reply.Error, unusable);
            return;
        }
        if (reply.Result != HttpReply::Outcome::Answered) {
            logFailure(reply.Error, QStringLiteral("The place lookup could not reach the search service - check the "
                                                   "connection, or enter the coordinates."));
            return;
        }
        if (!reply.IsSuccess()) {
            logFailure(QStringLiteral("the service returned ") + StatusText(reply.Status), unusable);
            return;
        }
        std::optional<std::vector<NominatimPlace>> places;
        try {
            places = sync_json::Read<std::vector<NominatimPlace>>(reply.Text.toStdString());
        } catch (const std::exception& e) {
            logFailure(ParserFailure(QString::fromUtf8(e.what())), unusable);
            return;
        }
        // An empty array is an answer, not a failure: Found stays false and Error stays unset.
        if (!places || places->empty()) {
            finish({});
            return;
        }
        const NominatimPlace& hit = places->front();
        const auto lat = ParseCoordinate(QString::fromStdString(hit.Lat));
        const auto lon = ParseCoordinate(QString::fromStdString(hit.Lon));
        // A latitude of 91 or an unreadable number ends as not found, without a log entry.
        if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) {
            finish({});
            return;
        }
        finish(PlaceResult{true, *lat, *lon, QString::fromStdString(hit.DisplayName), std::nullopt});
    });
    return promise->future();
}

}  // namespace qm
