// Runs one operation of the cloud client against a service, exactly as the program does (same
// client, headers, spacing, retries and time limits), and prints the outcome as one JSON line.
//
//   sync_probe --base-url URL [--geocoder-url URL] [--token T] [--settings DIR] COMMAND [ARGS]
//
// COMMAND: validate | lists | create-location NAME LAT LON ELEV | create-equipment NAME |
//          upload FILE.ndjson LOCATION_ID EQUIPMENT_ID | staging BATCH_ID | lookup PLACE |
//          signin [--wait S]
// create-location checks its values as the new-location dialog does before anything is sent.
// signin is the browser sign-in without the browser: it prints where the browser would be sent
// and the loopback listener's address as a first line, then waits for the callback.
// Exit 0 when the outcome is ok, 1 otherwise. No settings file is read (and nothing is written
// beside the user's own files) unless --settings names a folder.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batching/BatchViewModel.h"
#include "shell/JsonText.h"
#include "sync/HttpTransport.h"
#include "sync/PlaceLookup.h"
#include "sync/QuillmarchAuth.h"
#include "sync/QuillmarchClient.h"
#include "sync/SyncStore.h"

namespace {

using qm::json::Json;

// Turns one command line into one client operation and reports its result as JSON with an exit
// code. main checks the options and the argument count, builds the transport, sign-in and client
// objects, and queues the first step on the event loop. That step validates a given token if the
// command needs one, then calls run, which starts the asynchronous call for the command. The
// continuations end in done, which prints through Finish, stores the exit code and stops the loop.
// They refer to main's local objects, so those must stay alive until app.exec returns.
struct Args {
    std::string BaseUrl, GeocoderUrl, Token, Settings;
    bool HasToken = false;
    std::vector<std::string> Command;
};

// A missing value becomes JSON null, while an empty string stays an empty string, so the reader of
// the output can tell the two apart.
Json Text(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(nullptr); }
Json Text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
// JSON has no form for NaN or the infinities, so they are printed as null.
Json Number(double v) { return std::isfinite(v) ? qm::json::Number(v) : Json(nullptr); }
// The service's own words, printed as the program would show them.
Json Words(const std::optional<std::string>& s) { return s ? Json(qm::SyncLog::FromReply(*s)) : Json(nullptr); }

Json ToJson(const qm::Location& l) {
    Json j = Json::object();
    j["id"] = l.Id;
    j["name"] = l.Name;
    j["description"] = Text(l.Description);
    j["latitude"] = Number(l.Latitude);
    j["longitude"] = Number(l.Longitude);
    j["altitude"] = Number(l.Altitude);
    return j;
}

Json ToJson(const qm::Equipment& e) {
    Json j = Json::object();
    j["id"] = e.Id;
    j["name"] = Text(e.Name);
    j["telescope"] = Text(e.Telescope);
    j["camera"] = Text(e.Camera);
    j["focalLength"] = Number(e.FocalLength);
    j["pixelSize"] = Number(e.PixelSize);
    j["displayName"] = e.DisplayName();
    return j;
}

Json ToJson(const qm::Project& p) {
    Json j = Json::object();
    j["id"] = p.Id;
    j["name"] = p.Name;
    j["targetName"] = Text(p.TargetName);
    j["collaboration"] = p.Collaboration;
    return j;
}

Json ToJson(const qm::BulkUploadResponse& r) {
    Json j = Json::object();
    j["success"] = r.Success;
    j["batchId"] = Text(r.BatchId);
    j["received"] = r.Received;
    j["staged"] = r.Staged;
    j["failed"] = r.Failed;
    // A reply without a failure list prints null and a reply with an empty one prints [], which
    // keeps "not reported" apart from "none failed".
    if (r.Failures) {
        Json list = Json::array();
        for (const auto& f : *r.Failures) {
            Json one = Json::object();
            one["index"] = f.Index;
            one["error"] = Words(f.Error);
            one["message"] = Words(f.Message);
            list.push_back(one);
        }
        j["failures"] = list;
    } else {
        j["failures"] = nullptr;
    }
    j["error"] = Words(r.Error);
    j["message"] = Words(r.Message);
    return j;
}

Json ToJson(const qm::StagingProgressResponse& r) {
    Json j = Json::object();
    j["success"] = r.Success;
    j["batchId"] = Text(r.BatchId);
    j["total"] = r.Total;
    j["pending"] = r.Pending();
    j["processing"] = r.Processing();
    j["completed"] = r.Completed();
    j["failed"] = r.Failed();
    j["error"] = Words(r.Error);
    j["message"] = Words(r.Message);
    return j;
}

// The ToJson overload is picked by the element type, so a new record type needs its own overload
// before it can be listed. An empty vector gives [].
template <class T>
Json ListJson(const std::vector<T>& items) {
    Json list = Json::array();
    for (const auto& i : items) list.push_back(ToJson(i));
    return list;
}

// Accepts only text that is a number from its first to its last character: "12" and "-3" pass,
// while "", "12x", " 12" and "+12" do not. A value too large for 64 bits fails as well, and out is
// then left unchanged.
bool ParseId(const std::string& s, std::int64_t& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Every outcome has "ok" and "error", the latter null when the caller set none: {"valid": true}
// with ok true comes out with ok true, error null and valid true. The loop passes over "error"
// because it has been placed already. The return value is the process exit code.
int Finish(Json j, bool ok) {
    Json out = Json::object();
    out["ok"] = ok;
    out["error"] = j.contains("error") ? j["error"] : Json(nullptr);
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "error") out[it.key()] = it.value();
    std::printf("%s\n", qm::json::WriteCompact(out).c_str());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// The handler for a service reply that carries one record: prints its error and the record under
// `key` (null when there is none) and reports whether the call went through.
template <class T>
auto PrintRecord(const char* key, std::function<void(Json, bool)> done) {
    // The closure holds key as a bare pointer, so callers must pass text that outlives the
    // request, such as a string literal. done is held by value and does not depend on the caller's
    // copy.
    return [key, done = std::move(done)](const qm::ServiceResult<std::optional<T>>& res) {
        Json j = Json::object();
        j["error"] = Text(res.Error);
        j[key] = res.Value ? ToJson(*res.Value) : Json(nullptr);
        done(j, res.Ok());
    };
}

// Command-line mistakes are reported on standard output in the same JSON form as other failures,
// so a calling script has one format to parse. The exit code is 1.
int Usage(const std::string& why) {
    Json j = Json::object();
    j["error"] = why + " (usage: sync_probe --base-url URL [--geocoder-url URL] [--token T] [--settings DIR] COMMAND ...)";
    return Finish(j, false);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Args a;
    // Options count only before the command: the first word that is not an option starts the
    // command and takes everything after it. "lookup Paris --token x" therefore becomes a command
    // with 3 arguments, and the count check below refuses it because lookup takes 1.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop's own step then passes over it. Returns false when
        // the option is the last word.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--base-url") {
            if (!value(a.BaseUrl)) return Usage("--base-url needs a value");
        } else if (arg == "--geocoder-url") {
            if (!value(a.GeocoderUrl)) return Usage("--geocoder-url needs a value");
        } else if (arg == "--token") {
            if (!value(a.Token)) return Usage("--token needs a value");
            // Kept apart from the text itself, so an empty --token value still counts as given and
            // goes through validation instead of being treated as no token.
            a.HasToken = true;
        } else if (arg == "--settings") {
            if (!value(a.Settings)) return Usage("--settings needs a value");
        } else {
            a.Command.assign(argv + i, argv + argc);
            break;
        }
    }
    if (a.Command.empty()) return Usage("no command given");
    const std::string& cmd = a.Command[0];
    const std::size_t argCount = a.Command.size() - 1;
    struct Shape {
        const char* name;
        std::size_t args;
    };
    // Commands with a fixed number of arguments. signin is missing because its --wait pair is
    // optional, so it is checked separately below; a command added to run needs an entry here or
    // it is refused as unknown.
    static const Shape shapes[] = {{"validate", 0}, {"lists", 0}, {"create-location", 4}, {"create-equipment", 1},
                                   {"upload", 3}, {"staging", 1}, {"lookup", 1}};
    bool known = false;
    for (const Shape& s : shapes)
        if (cmd == s.name) {
            known = true;
            if (argCount != s.args) return Usage(cmd + " takes " + std::to_string(s.args) + " argument(s)");
        }
    // How long signin waits for the browser to come back.
    int waitSeconds = 60;
    if (cmd == "signin") {
        known = true;
        if (argCount != 0 && !(argCount == 2 && a.Command[1] == "--wait"))
            return Usage("signin takes only --wait SECONDS");
        if (argCount == 2) {
            // The whole word must be consumed: "1.5" stops at the point and is refused, as are 0
            // and negative numbers.
            const auto [end, ec] = std::from_chars(a.Command[2].data(), a.Command[2].data() + a.Command[2].size(), waitSeconds);
            if (ec != std::errc() || end != a.Command[2].data() + a.Command[2].size() || waitSeconds <= 0)
                return Usage("--wait needs a whole number of seconds above 0");
        }
        if (a.HasToken) return Usage("signin signs in through the browser; it takes no --token");
    }
    if (!known) return Usage("unknown command \"" + cmd + "\"");
    // lookup talks to the geocoder alone, so it can do without the service address.
    if (a.BaseUrl.empty() && cmd != "lookup") return Usage("--base-url is required");

    // Without --settings, the credential and the log live in a folder that goes with the run.
    QTemporaryDir scratch;
    // scratch is declared before the objects that are given this folder, so it is destroyed, and
    // the folder removed, only after them.
    const std::string folder = a.Settings.empty() ? scratch.path().toStdString() : a.Settings;
    qm::SyncLog::SetDirectory(folder);

    // auth and client both keep working through this one transport by pointer, so it is declared
    // before them and outlives them.
    qm::HttpTransport http(qm::QuillmarchClient::RequestTimeout);
    qm::QuillmarchClient::SetServiceHeaders(http);
    qm::QuillmarchAuth auth(&http);
    qm::SyncSettingsStore settings(a.Settings);
    // Only a named folder supplies an install id from its settings; a scratch run leaves it unset.
    if (!a.Settings.empty()) {
        settings.Load(std::nullopt);
        auth.SetInstallId(QString::fromStdString(settings.Saved().InstallId));
    }
    auth.SetCredentialDirectory(folder);
    // Runs after SetCredentialDirectory, so the folder is known when the stored credential is
    // loaded. The base URL is set afterwards, which makes the command line's address the last one
    // applied.
    if (!a.Settings.empty()) auth.Load();
    auth.SetBaseUrl(QString::fromStdString(a.BaseUrl));
    qm::QuillmarchClient client(&http, &auth);
    // Given no transport of ours, so the place search does not go out through http with the
    // service's headers.
    qm::PlaceLookup places(nullptr, a.GeocoderUrl.empty() ? qm::PlaceLookup::DefaultSearchBase()
                                                          : QString::fromStdString(a.GeocoderUrl));

    // Starts as failure, so a loop that ends without done being called does not report success.
    int exitCode = 1;
    auto done = [&](Json j, bool ok) {
        exitCode = Finish(std::move(j), ok);
        QCoreApplication::exit(exitCode);
    };
    auto fail = [&](const QString& error) {
        Json j = Json::object();
        j["error"] = error.toStdString();
        done(j, false);
    };

    // The handlers are attached with &app as context, so they run on the main thread inside the
    // event loop, and exitCode and the sign-in state need no locking. j is copied into them
    // because it is gone once run returns.
    std::function<void()> run = [&] {
        Json j = Json::object();
        if (cmd == "validate") {
            auth.ValidateAsync().then(&app, [&, j](bool valid) mutable {
                j["valid"] = valid;
                j["username"] = valid ? Json(auth.Username().toStdString()) : Json(nullptr);
                // Tells a token the server turned down from having no credential to begin with.
                if (!valid) j["error"] = auth.IsSignedIn() ? "The server did not accept the token." : "Not signed in to Quillmarch.";
                done(j, valid);
            });
        } else if (cmd == "lists") {
            // The three requests run one after another, each started from the previous one's
            // handler. loc and eq are copied inward because the references end with the handler
            // that received them. A failed request does not stop the later ones.
            client.GetLocationsAsync().then(&app, [&, j](const qm::ServiceResult<std::vector<qm::Location>>& loc) mutable {
                client.GetEquipmentsAsync().then(&app, [&, j, loc](const qm::ServiceResult<std::vector<qm::Equipment>>& eq) mutable {
                    client.GetProjectsAsync().then(&app, [&, j, loc, eq](const qm::ServiceResult<std::vector<qm::Project>>& pr) mutable {
                        // The first error in request order becomes the overall one. If equipments
                        // and projects both fail, "error" holds the equipments text, and the lists
                        // that did arrive are still printed.
                        const auto error = loc.Error ? loc.Error : eq.Error ? eq.Error : pr.Error;
                        j["error"] = Text(error);
                        j["locations"] = ListJson(loc.Value);
                        j["equipments"] = ListJson(eq.Value);
                        j["projects"] = ListJson(pr.Value);
                        j["locationsError"] = Text(loc.Error);
                        j["equipmentsError"] = Text(eq.Error);
                        j["projectsError"] = Text(pr.Error);
                        done(j, !error);
                    });
                });
            });
        } else if (cmd == "create-location") {
            // The new-location dialog's checks and texts: nothing out of range reaches the service.
            auto refuse = [&](const QString& why) {
                Json refused = Json::object();
                refused["error"] = why.toStdString();
                refused["location"] = nullptr;
                done(refused, false);
            };
            const QString name = QString::fromStdString(a.Command[1]).trimmed();
            const auto latitude = qm::BatchViewModel::ParseAngle(QString::fromStdString(a.Command[2]), qm::AngleAxis::Latitude);
            const auto longitude = qm::BatchViewModel::ParseAngle(QString::fromStdString(a.Command[3]), qm::AngleAxis::Longitude);
            const auto elevation = qm::BatchViewModel::ParseElevation(QString::fromStdString(a.Command[4]));
            // All values are parsed before this point, but only the first problem is reported, in
            // the order name, latitude, longitude, elevation. The name was trimmed, so one of
            // spaces alone counts as empty. The optionals are dereferenced below only because
            // these checks have passed.
            if (name.isEmpty()) return refuse(QStringLiteral("Give the location a name."));
            if (!latitude) return refuse(qm::BatchViewModel::LatitudeRefusal());
            if (!longitude) return refuse(qm::BatchViewModel::LongitudeRefusal());
            if (!elevation) return refuse(qm::BatchViewModel::ElevationRefusal());
            qm::CreateLocationRequest r;
            r.Name = name.toStdString();
            r.Description = "Created in the Quillmarch app";
            r.Latitude = *latitude;
            r.Longitude = *longitude;
            r.Altitude = *elevation;
            client.CreateLocationAsync(r).then(&app, PrintRecord<qm::Location>("location", done));
        } else if (cmd == "create-equipment") {
            qm::CreateEquipmentRequest r;
            r.Name = a.Command[1];
            client.CreateEquipmentAsync(r).then(&app, PrintRecord<qm::Equipment>("equipment", done));
        } else if (cmd == "upload") {
            std::int64_t location = 0, equipment = 0;
            // The ids are checked before the file is opened, so a mistyped id is reported even
            // when the file is missing too.
            if (!ParseId(a.Command[2], location) || !ParseId(a.Command[3], equipment)) {
                fail("LOCATION_ID and EQUIPMENT_ID must be whole numbers");
                return;
            }
            std::ifstream in(a.Command[1], std::ios::binary);
            if (!in) {
                fail(QString::fromStdString("cannot read \"" + a.Command[1] + "\""));
                return;
            }
            std::vector<std::string> lines;
            std::size_t number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                // Trimming a copy also catches lines that hold just a carriage return, as blank
                // lines do in files with CRLF endings.
                if (QByteArray::fromStdString(line).trimmed().isEmpty()) continue;
                try {
                    // Parsing here is a check only; the result is dropped and the line is passed
                    // on as it was read. A valid value of another kind, such as [1], is refused
                    // through the same catch. One bad line ends the command before any record is
                    // sent.
                    if (!qm::json::ParseStrict(line).is_object()) throw qm::json::JsonError("not a JSON object");
                } catch (const std::exception& e) {
                    fail(QString::fromStdString("line " + std::to_string(number) + " of \"" + a.Command[1] +
                                                "\" is not a record: " + e.what()));
                    return;
                }
                lines.push_back(line);
            }
            client.UploadBulkNdjsonAsync(lines, location, equipment)
                .then(&app, PrintRecord<qm::BulkUploadResponse>("response", done));
        } else if (cmd == "staging") {
            client.GetStagingProgressAsync(QString::fromStdString(a.Command[1]))
                .then(&app, PrintRecord<qm::StagingProgressResponse>("progress", done));
        } else if (cmd == "signin") {
            // As the window signs in, with no browser to open: the page and the listener are named
            // instead, and the listener waits as long as asked.
            auth.SetUrlOpener([](const QUrl&) {});
            auth.SetLoopbackLimits(std::chrono::seconds(10), std::chrono::seconds(waitSeconds));
            auto attempt = auth.StartBrowserLogin();
            // Shared by the early failures and the final callback, so each way signin can end
            // prints the same two fields. The user name is read at that moment, after the sign-in
            // has finished.
            auto outcome = [&](bool ok, const QString& message) {
                Json line = Json::object();
                line["error"] = ok ? Json(nullptr) : Json(message.toStdString());
                line["username"] = ok ? Json(auth.Username().toStdString()) : Json(nullptr);
                done(line, ok);
            };
            if (!attempt.Ok) return outcome(false, attempt.Message);
            Json first = Json::object();
            first["open"] = attempt.Url.toStdString();
            // The listener's address is carried in the sign-in URL as its percent-encoded
            // "callback" parameter. It is decoded here and printed below without its path.
            const QUrl callback(QUrlQuery(QUrl(attempt.Url)).queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded));
            first["loopback"] = attempt.Completion ? Json(callback.toString(QUrl::RemovePath).toStdString()) : Json(nullptr);
            std::printf("%s\n", qm::json::WriteCompact(first).c_str());
            // Output to a pipe is buffered, so without this flush a calling script would not see
            // the address until the wait was over.
            std::fflush(stdout);
            if (!attempt.Completion) return outcome(false, QStringLiteral("No loopback listener could be opened on this computer."));
            // outcome is copied into the handler because it is local to run, which returns long
            // before the browser calls back. What it refers to, auth and done, belongs to main and
            // is still there.
            attempt.Completion->then(&app, [outcome](const qm::SignInOutcome& o) { outcome(o.Ok, o.Message); });
        } else if (cmd == "lookup") {
            const QString query = QString::fromStdString(a.Command[1]);
            places.FindAsync(query).then(&app, [&, j, query](const qm::PlaceResult& r) mutable {
                j["found"] = r.Found;
                j["latitude"] = Number(r.Latitude);
                j["longitude"] = Number(r.Longitude);
                j["displayName"] = Text(r.DisplayName);
                if (!r.Found) j["error"] = ("No place found for '" + query + "'.").toStdString();
                done(j, r.Found);
            });
        }
    };

    // Queued rather than called directly: QCoreApplication::exit has no effect before the loop is
    // running, so a command that fails at once, such as upload with a bad id, would otherwise
    // leave app.exec waiting for good.
    QTimer::singleShot(0, &app, [&] {
        // lookup has no use for a token and signin obtains its own credential. Without --token the
        // other commands run with whatever credential was loaded from --settings.
        if (!a.HasToken || cmd == "lookup" || cmd == "signin") {
            run();
            return;
        }
        // A pasted API token: validated first, then used.
        auth.UseApiTokenAsync(QString::fromStdString(a.Token)).then(&app, [&](const qm::SignInOutcome& outcome) {
            if (!outcome.Ok) {
                fail(outcome.Message);
                return;
            }
            run();
        });
    });
    app.exec();
    return exitCode;
}
