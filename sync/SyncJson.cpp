/*
 * Turns request records into compact JSON text and reply bodies back into records. A Write
 * overload builds one JSON object, with small helpers giving absent and non-finite values a fixed
 * form. A Read specialization hands the body to ReadBody, which parses it and passes the root to a
 * lambda; the lambda picks members by name and leaves nested objects and lists to the per-record
 * readers. A member name that a reader does not list is passed over without an error, but a listed
 * member of the wrong kind throws json::JsonError, which nothing here catches. No state is kept
 * between calls.
 */
#include "sync/SyncJson.h"

#include <cmath>
#include <limits>

#include "shell/SettingsJson.h"
#include "sync/SyncRecords.h"

namespace qm::sync_json {

using json::Json;

namespace {

// ---- Writing ----

Json Text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
// As with Text, an absent value becomes an explicit null, so the key stays in the object instead
// of vanishing from it.
Json Int(const std::optional<std::int32_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Optional doubles carry non-finite values as the named literals.
Json NamedDouble(const std::optional<double>& v) {
    if (!v) return nullptr;
    // JSON numbers cannot express NaN or infinity, so these go out as strings: minus infinity
    // becomes "-Infinity", while 1.5 stays a bare number. ReadDouble accepts the same three
    // spellings.
    if (std::isnan(*v)) return "NaN";
    if (std::isinf(*v)) return *v > 0 ? "Infinity" : "-Infinity";
    return *v;
}

// Every field is written, as null when absent, so the object has the same set of keys for each
// frame. The keys use the members' own spelling, capitals included, unlike the camelCase keys of
// the service's other records; the receiver sees any change to them.
Json ToJson(const ImageMetaDataRecord& r) {
    Json j = Json::object();
    j["FilePath"] = Text(r.FilePath);
    j["FilterName"] = Text(r.FilterName);
    j["ExposureStart"] = Text(r.ExposureStart);
    j["ExposureStartUTC"] = Text(r.ExposureStartUTC);
    j["Duration"] = NamedDouble(r.Duration);
    j["Binning"] = Text(r.Binning);
    j["CameraTemp"] = NamedDouble(r.CameraTemp);
    j["CameraTargetTemp"] = NamedDouble(r.CameraTargetTemp);
    j["Gain"] = Int(r.Gain);
    j["Offset"] = Int(r.Offset);
    j["DetectedStars"] = Int(r.DetectedStars);
    j["HFR"] = NamedDouble(r.HFR);
    j["HFRStDev"] = NamedDouble(r.HFRStDev);
    // FWHM and Eccentricity are text in the record and go out quoted, whereas HFR goes out as a
    // number.
    j["FWHM"] = Text(r.FWHM);
    j["Eccentricity"] = Text(r.Eccentricity);
    j["Airmass"] = NamedDouble(r.Airmass);
    j["FocuserPosition"] = Int(r.FocuserPosition);
    j["FocuserTemp"] = NamedDouble(r.FocuserTemp);
    j["Rotation"] = Text(r.Rotation);
    j["MountRA"] = Text(r.MountRA);
    j["MountDec"] = Text(r.MountDec);
    j["NAXIS1"] = Int(r.NAXIS1);
    j["NAXIS2"] = Int(r.NAXIS2);
    j["XPIXSZ"] = NamedDouble(r.XPIXSZ);
    j["YPIXSZ"] = NamedDouble(r.YPIXSZ);
    return j;
}

// The target's coordinates go out as text, just as the record holds them, but the observer's
// latitude, longitude and elevation go out as numbers.
Json ToJson(const AcquisitionMetaDataRecord& r) {
    Json j = Json::object();
    j["TargetName"] = Text(r.TargetName);
    j["RACoordinates"] = Text(r.RACoordinates);
    j["DECCoordinates"] = Text(r.DECCoordinates);
    j["TelescopeName"] = Text(r.TelescopeName);
    j["FocalLength"] = NamedDouble(r.FocalLength);
    j["FocalRatio"] = NamedDouble(r.FocalRatio);
    j["CameraName"] = Text(r.CameraName);
    j["PixelSize"] = NamedDouble(r.PixelSize);
    j["BitDepth"] = Int(r.BitDepth);
    j["ObserverLatitude"] = NamedDouble(r.ObserverLatitude);
    j["ObserverLongitude"] = NamedDouble(r.ObserverLongitude);
    j["ObserverElevation"] = NamedDouble(r.ObserverElevation);
    j["ImageWidth"] = Int(r.ImageWidth);
    j["ImageHeight"] = Int(r.ImageHeight);
    return j;
}

// An absent reading becomes null and a NaN reading becomes "NaN", so the receiver can tell "not
// measured" from "measured without a usable result".
Json ToJson(const WeatherRecord& r) {
    Json j = Json::object();
    j["CloudCover"] = NamedDouble(r.CloudCover);
    j["DewPoint"] = NamedDouble(r.DewPoint);
    j["Humidity"] = NamedDouble(r.Humidity);
    j["Pressure"] = NamedDouble(r.Pressure);
    j["SkyBrightness"] = NamedDouble(r.SkyBrightness);
    j["SkyQuality"] = NamedDouble(r.SkyQuality);
    j["SkyTemperature"] = NamedDouble(r.SkyTemperature);
    j["StarFWHM"] = NamedDouble(r.StarFWHM);
    j["Temperature"] = NamedDouble(r.Temperature);
    j["WindDirection"] = NamedDouble(r.WindDirection);
    j["WindGust"] = NamedDouble(r.WindGust);
    j["WindSpeed"] = NamedDouble(r.WindSpeed);
    return j;
}

// ---- Reading ----

double ReadDouble(const Json& v, std::string_view key) {
    // Integers count as numbers too, so 12 reads as 12.0. A null ends in the throw below; callers
    // that allow null have to test for it first.
    if (v.is_number()) return v.get<double>();
    // The match is exact: "nan" fails, and so does a number in quotes such as "1.5".
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<double>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    throw json::JsonError("\"" + std::string(key) + "\" must be a number");
}

std::optional<double> ReadOptionalDouble(const Json& v, std::string_view key) {
    // Null has to be caught before ReadDouble, which would refuse it.
    if (v.is_null()) return std::nullopt;
    return ReadDouble(v, key);
}

// The service sends null for rig sizes it does not know; those read as 0, and nothing else is bent.
double ReadNullAsZero(const Json& v, std::string_view key) {
    if (v.is_null()) return 0;
    // Stricter than ReadDouble: the texts "NaN" and "Infinity" are refused here, so a rig size
    // cannot become non-finite through them.
    if (!v.is_number()) throw json::JsonError("\"" + std::string(key) + "\" must be a number");
    return v.get<double>();
}

// A never-absent text keeps its default for a null.
void ReadText(const Json& v, std::string_view key, std::string& into) {
    if (auto t = json::AsOptionalString(v, key)) into = *t;
}

std::vector<std::int64_t> ReadIds(const Json& v, std::string_view key) {
    std::vector<std::int64_t> ids;
    // Null and [] give the same empty list, so a project with "panelIds": null is simply not a
    // mosaic.
    if (v.is_null()) return ids;
    if (!v.is_array()) throw json::JsonError("\"" + std::string(key) + "\" must be a list");
    // Entries are checked under the list's own key, so an error about one of them names the list
    // and not the entry's position.
    for (const auto& item : v) ids.push_back(json::AsInt64(item, key));
    return ids;
}

// T appears only in the return type, so the caller has to name it, while Fn is deduced from the
// reader passed in. Entries keep their order. If one entry fails, the exception discards the whole
// list, so a caller does not get a shortened one.
template <class T, class Fn>
std::vector<T> ReadList(const Json& v, std::string_view key, Fn readOne) {
    std::vector<T> out;
    if (v.is_null()) return out;
    if (!v.is_array()) throw json::JsonError("\"" + std::string(key) + "\" must be a list");
    for (const auto& item : v) {
        // A null entry is refused instead of becoming a default record: a Project made that way
        // would have Id 0 and pass for a new one.
        if (item.is_null()) throw json::JsonError("\"" + std::string(key) + "\" holds an empty entry");
        out.push_back(readOne(item));
    }
    return out;
}

// The callbacks passed in here fill a local record through references, so they are valid only
// during this call. The second argument names the object being read, such as "A project".
template <class Fn>
void Members(const Json& j, std::string_view what, Fn&& fn) {
    settings_json::ForEachMember(j, what, std::forward<Fn>(fn));
}

// No member is required: {"name": "Ridge"} gives Id 0 and latitude and longitude 0, which are also
// valid coordinates. A null latitude, in contrast, makes ReadDouble throw.
Location ReadLocation(const Json& j) {
    Location r;
    Members(j, "A location", [&](const std::string& k, const Json& v) {
        if (k == "id") r.Id = json::AsInt64(v, k);
        else if (k == "name") ReadText(v, k, r.Name);
        else if (k == "description") r.Description = json::AsOptionalString(v, k);
        else if (k == "latitude") r.Latitude = ReadDouble(v, k);
        else if (k == "longitude") r.Longitude = ReadDouble(v, k);
        else if (k == "altitude") r.Altitude = ReadDouble(v, k);
    });
    return r;
}

// The texts keep null as absent, but the four sizes go through ReadNullAsZero, so "focalLength":
// null still loads the record, with FocalLength 0.
Equipment ReadEquipment(const Json& j) {
    Equipment r;
    Members(j, "An equipment record", [&](const std::string& k, const Json& v) {
        if (k == "id") r.Id = json::AsInt64(v, k);
        else if (k == "name") r.Name = json::AsOptionalString(v, k);
        else if (k == "telescope") r.Telescope = json::AsOptionalString(v, k);
        else if (k == "camera") r.Camera = json::AsOptionalString(v, k);
        else if (k == "focuser") r.Focuser = json::AsOptionalString(v, k);
        else if (k == "filterWheel") r.FilterWheel = json::AsOptionalString(v, k);
        else if (k == "mount") r.Mount = json::AsOptionalString(v, k);
        else if (k == "focalLength") r.FocalLength = ReadNullAsZero(v, k);
        else if (k == "pixelSize") r.PixelSize = ReadNullAsZero(v, k);
        else if (k == "sensorWidth") r.SensorWidth = ReadNullAsZero(v, k);
        else if (k == "sensorHeight") r.SensorHeight = ReadNullAsZero(v, k);
    });
    return r;
}

// Ra and Dec keep null as absent because 0 degrees is a real coordinate; the zero rule for rig
// sizes would move an unknown target to a real spot in the sky.
Project ReadProject(const Json& j) {
    Project r;
    Members(j, "A project", [&](const std::string& k, const Json& v) {
        if (k == "id") r.Id = json::AsInt64(v, k);
        else if (k == "name") ReadText(v, k, r.Name);
        else if (k == "targetName") r.TargetName = json::AsOptionalString(v, k);
        else if (k == "ra") r.Ra = ReadOptionalDouble(v, k);
        else if (k == "dec") r.Dec = ReadOptionalDouble(v, k);
        else if (k == "locationId") r.LocationId = json::AsOptionalInt64(v, k);
        else if (k == "equipmentId") r.EquipmentId = json::AsOptionalInt64(v, k);
        else if (k == "status") r.Status = json::AsOptionalString(v, k);
        else if (k == "collaboration") r.Collaboration = json::AsBool(v, k);
        else if (k == "owned") r.Owned = json::AsBool(v, k);
        else if (k == "totalExposureTime") r.TotalExposureTime = ReadOptionalDouble(v, k);
        else if (k == "mosaicIds") r.MosaicIds = ReadIds(v, k);
        else if (k == "panelIds") r.PanelIds = ReadIds(v, k);
    });
    return r;
}

BulkUploadFailure ReadFailure(const Json& j) {
    BulkUploadFailure r;
    Members(j, "An upload failure", [&](const std::string& k, const Json& v) {
        if (k == "index") r.Index = json::AsInt32(v, k);
        else if (k == "error") r.Error = json::AsOptionalString(v, k);
        else if (k == "message") r.Message = json::AsOptionalString(v, k);
    });
    return r;
}

// The keys are the geocoder's own, hence the underscore in "display_name" where the web service
// uses camelCase.
NominatimPlace ReadPlace(const Json& j) {
    NominatimPlace r;
    Members(j, "A place", [&](const std::string& k, const Json& v) {
        if (k == "lat") ReadText(v, k, r.Lat);
        else if (k == "lon") ReadText(v, k, r.Lon);
        else if (k == "display_name") ReadText(v, k, r.DisplayName);
    });
    return r;
}

// The return type is an optional of whatever readRoot returns; declval lets the compiler work that
// out without a Json to call it with. A Read specialization therefore only has to return its
// filled record from the lambda.
template <class Fn>
auto ReadBody(std::string_view body, Fn readRoot) -> std::optional<decltype(readRoot(std::declval<const Json&>()))> {
    // Replies are small and flat; the depth limit only guards against hostile nesting.
    const Json j = json::ParseStrict(body, 256);
    // A body of just null is valid JSON without a record, so it gives nullopt, while text that is
    // not JSON throws. Callers have to handle both outcomes.
    if (j.is_null()) return std::nullopt;
    return readRoot(j);
}

}  // namespace

// All five members are written whatever their values, so a description that was not set goes out
// as an empty text and not as null.
std::string Write(const CreateLocationRequest& r) {
    Json j = Json::object();
    j["name"] = r.Name;
    j["description"] = r.Description;
    j["latitude"] = json::Number(r.Latitude);
    j["longitude"] = json::Number(r.Longitude);
    j["altitude"] = json::Number(r.Altitude);
    return json::WriteCompact(j);
}

std::string Write(const CreateEquipmentRequest& r) {
    Json j = Json::object();
    // The optional is tested, not the text in it: a Name holding "" is still sent, as an empty
    // name.
    if (r.Name) j["name"] = *r.Name;
    j["telescope"] = r.Telescope;
    j["camera"] = r.Camera;
    j["telescopeFocalLength"] = json::Number(r.TelescopeFocalLength);
    j["pixelSize"] = json::Number(r.PixelSize);
    // Absence is already ruled out by the test, so NamedDouble matters here only for a NaN or
    // infinite width, which goes out as text.
    if (r.SensorWidth) j["sensorWidth"] = NamedDouble(r.SensorWidth);
    return json::WriteCompact(j);
}

std::string Write(const TokenExchangeRequest& r) {
    Json j = Json::object();
    j["token"] = r.Token;
    j["deviceName"] = r.DeviceName;
    // The key is sent even without an id, as null, whereas an absent equipment name above is left
    // out altogether.
    j["installId"] = Text(r.InstallId);
    return json::WriteCompact(j);
}

std::string Write(const NinaUploadRequest& r) {
    Json j = Json::object();
    // Json(nullptr) is spelled out because both arms of the conditional need a common type.
    j["imageMetaDataRecord"] = r.ImageMetaDataRecord ? ToJson(*r.ImageMetaDataRecord) : Json(nullptr);
    j["acquisitionMetaDataRecord"] = r.AcquisitionMetaDataRecord ? ToJson(*r.AcquisitionMetaDataRecord) : Json(nullptr);
    j["weatherRecord"] = r.WeatherRecord ? ToJson(*r.WeatherRecord) : Json(nullptr);
    // "Checksum" has a capital while the keys around it are camelCase. The spelling is part of
    // what is sent, so evening it out would rename the member for the receiver.
    j["Checksum"] = Text(r.Checksum);
    if (r.Labels) {
        // The array is created explicitly because a default Json is null: an empty Labels has to
        // go out as [], not as null.
        Json labels = Json::array();
        // An absent label keeps its place as a null entry: {"a", absent, "b"} becomes ["a", null,
        // "b"], so positions do not shift.
        for (const auto& l : *r.Labels) labels.push_back(Text(l));
        j["labels"] = std::move(labels);
    } else {
        j["labels"] = nullptr;
    }
    return json::WriteCompact(j);
}

// The caller picks the specialization by naming the record type, since the body alone cannot
// select it. A reply without "locations" and one with "locations": null both give an empty list.
template <>
std::optional<LocationListResponse> Read<LocationListResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        LocationListResponse r;
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "locations") r.Locations = ReadList<Location>(v, k, ReadLocation);
        });
        return r;
    });
}

template <>
std::optional<EquipmentListResponse> Read<EquipmentListResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        EquipmentListResponse r;
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "equipments") r.Equipments = ReadList<Equipment>(v, k, ReadEquipment);
        });
        return r;
    });
}

// One project that cannot be read fails the entire reply: with ten projects and a wrong type in
// the last, the caller gets an exception and not the first nine.
template <>
std::optional<ProjectListResponse> Read<ProjectListResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        ProjectListResponse r;
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "projects") r.Projects = ReadList<Project>(v, k, ReadProject);
        });
        return r;
    });
}

template <>
std::optional<CreateLocationResponse> Read<CreateLocationResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        CreateLocationResponse r;
        // A null "location" is turned into nullopt before ReadLocation sees it, because that
        // reader works on an object. Wrapping the other arm in std::optional gives the conditional
        // a common type.
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "location") r.Location = v.is_null() ? std::nullopt : std::optional(ReadLocation(v));
            else if (k == "message") r.Message = json::AsOptionalString(v, k);
        });
        return r;
    });
}

template <>
std::optional<CreateEquipmentResponse> Read<CreateEquipmentResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        CreateEquipmentResponse r;
        // The members are read independently of one another: a reply can have Success false and
        // still carry a Message or even an Equipment, and nothing here compares them.
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "equipment") r.Equipment = v.is_null() ? std::nullopt : std::optional(ReadEquipment(v));
            else if (k == "message") r.Message = json::AsOptionalString(v, k);
        });
        return r;
    });
}

template <>
std::optional<TokenExchangeResponse> Read<TokenExchangeResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        TokenExchangeResponse r;
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "apiToken") r.ApiToken = json::AsOptionalString(v, k);
            else if (k == "userId") r.UserId = json::AsOptionalInt64(v, k);
            else if (k == "username") r.Username = json::AsOptionalString(v, k);
            else if (k == "email") r.Email = json::AsOptionalString(v, k);
            else if (k == "expiresAt") {
                // Null leaves ExpiresAt empty. The return ends only the handling of this one
                // member, not the read of the reply.
                if (v.is_null()) return;
                // The kind is checked before get_ref, which requires a string, so that the error
                // names the member.
                if (!v.is_string()) throw json::JsonError("\"expiresAt\" must be a date and time");
                r.ExpiresAt = settings_json::ParseIsoDateTime(v.get_ref<const std::string&>());
                // An unreadable date has to be an error: left empty, it would look just like a
                // token sent without an expiry.
                if (!r.ExpiresAt) throw json::JsonError("\"expiresAt\" is not an ISO 8601 date and time");
            }
        });
        return r;
    });
}

template <>
std::optional<BulkUploadResponse> Read<BulkUploadResponse>(std::string_view body) {
    // Received, Staged and Failed are stored as sent and not compared with each other or with the
    // length of Failures, so a caller must not index one by another without a check.
    return ReadBody(body, [](const Json& j) {
        BulkUploadResponse r;
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "batchId") r.BatchId = json::AsOptionalString(v, k);
            else if (k == "received") r.Received = json::AsInt32(v, k);
            else if (k == "staged") r.Staged = json::AsInt32(v, k);
            else if (k == "failed") r.Failed = json::AsInt32(v, k);
            else if (k == "failures")
                r.Failures = v.is_null() ? std::nullopt : std::optional(ReadList<BulkUploadFailure>(v, k, ReadFailure));
            else if (k == "error") r.Error = json::AsOptionalString(v, k);
            else if (k == "message") r.Message = json::AsOptionalString(v, k);
        });
        return r;
    });
}

template <>
std::optional<StagingProgressResponse> Read<StagingProgressResponse>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        StagingProgressResponse r;
        Members(j, "The reply", [&](const std::string& k, const Json& v) {
            if (k == "success") r.Success = json::AsBool(v, k);
            else if (k == "batchId") r.BatchId = json::AsOptionalString(v, k);
            else if (k == "total") r.Total = json::AsInt64(v, k);
            else if (k == "counts") {
                // Leaves Counts absent, which the accessors of the record read as 0 for every
                // state.
                if (v.is_null()) return;
                std::map<std::string, std::int64_t> counts;
                // The keys of this inner object are data, not fixed names, so each one is stored.
                // {"pending": 3, "completed": 5} makes Pending() 3, Completed() 5 and Failed() 0.
                Members(v, "\"counts\"", [&](const std::string& state, const Json& n) { counts[state] = json::AsInt64(n, state); });
                // Set even when the object had no members, so {} gives a present but empty map,
                // unlike null.
                r.Counts = std::move(counts);
            } else if (k == "error") r.Error = json::AsOptionalString(v, k);
            else if (k == "message") r.Message = json::AsOptionalString(v, k);
        });
        return r;
    });
}

template <>
std::optional<std::vector<NominatimPlace>> Read<std::vector<NominatimPlace>>(std::string_view body) {
    return ReadBody(body, [](const Json& j) {
        // The geocoder sends a bare list, not an object with a success flag. Null was already
        // answered with nullopt by ReadBody, so this test stops objects and single values, with a
        // message that fits the geocoder.
        if (!j.is_array()) throw json::JsonError("The geocoder's reply must be a list");
        // "places" is not a key in the reply; it only gives ReadList a name for its error about a
        // null entry. An empty list is a valid answer and gives an empty vector, not nullopt.
        return ReadList<NominatimPlace>(j, "places", ReadPlace);
    });
}

}  // namespace qm::sync_json
