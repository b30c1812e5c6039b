/*
 * Plain value structs that carry data between JSON text and the rest of the program: requests are
 * filled and then written out, replies are filled member by member over their defaults. An
 * optional member tells "absent or null" from a real value such as 0 or an empty text, while a
 * plain member keeps its initializer when the reply leaves it out. The small methods derive
 * labels, flags and counts from the fields at each call, so a changed field shows at once.
 */
#pragma once
// Records exchanged with the web service and the geocoder, and the per-frame upload record.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct Location {
    std::int64_t Id = 0;
    std::string Name;
    std::optional<std::string> Description;
    double Latitude = 0;   // degrees
    double Longitude = 0;  // degrees
    double Altitude = 0;   // metres
    std::string ToString() const { return Name; }
};

// An unknown size and a size of 0 look the same in the four doubles, so code that divides by one
// of them has to test for 0 first.
struct Equipment {
    std::int64_t Id = 0;
    std::optional<std::string> Name;
    std::optional<std::string> Telescope;
    std::optional<std::string> Camera;
    std::optional<std::string> Focuser;
    std::optional<std::string> FilterWheel;
    std::optional<std::string> Mount;
    double FocalLength = 0;   // mm; null reads as 0
    double PixelSize = 0;     // µm; null reads as 0
    double SensorWidth = 0;   // mm; null reads as 0
    double SensorHeight = 0;  // null reads as 0
    // Name when not blank, else "Telescope · Camera" of those not blank.
    std::string DisplayName() const;
    std::string ToString() const { return DisplayName(); }
};

struct Project {
    std::int64_t Id = 0;
    std::string Name;
    std::optional<std::string> TargetName;
    std::optional<double> Ra;   // degrees
    std::optional<double> Dec;  // degrees
    std::optional<std::int64_t> LocationId;
    std::optional<std::int64_t> EquipmentId;
    std::optional<std::string> Status;
    bool Collaboration = false;
    bool Owned = false;
    std::optional<double> TotalExposureTime;
    std::vector<std::int64_t> MosaicIds;
    std::vector<std::int64_t> PanelIds;
    // Decided by PanelIds alone: a project with MosaicIds {7} and no panels is not a mosaic.
    bool IsMosaic() const { return !PanelIds.empty(); }
    // 0 is the default Id, so the placeholder counts as new, and so does a record read from JSON
    // that had no "id".
    bool IsNew() const { return Id == 0; }
    // The suffix follows Collaboration and not Owned: "M31" becomes "M31 (shared)" even for a
    // project the user owns.
    std::string ToString() const { return Collaboration ? Name + " (shared)" : Name; }
    // The one shared "+ New project" choice.
    static const Project& NewProjectPlaceholder();
};

// Success starts out false here and in the other replies that have it, so a reply without a
// "success" member counts as failed even when its list is filled.
struct LocationListResponse {
    bool Success = false;
    std::vector<Location> Locations;
};
struct EquipmentListResponse {
    bool Success = false;
    std::vector<Equipment> Equipments;
};
struct ProjectListResponse {
    bool Success = false;
    std::vector<Project> Projects;
};

struct CreateLocationRequest {
    std::string Name;
    std::string Description;
    double Latitude = 0;
    double Longitude = 0;
    double Altitude = 0;
};
struct CreateLocationResponse {
    bool Success = false;
    // The qm:: is needed because the member bears the type's own name, which would otherwise hide
    // the type inside this struct.
    std::optional<qm::Location> Location;
    std::optional<std::string> Message;
};

struct CreateEquipmentRequest {
    std::optional<std::string> Name;  // left out when absent
    std::string Telescope;
    std::string Camera;
    // Written as "telescopeFocalLength", whereas the Equipment record that comes back is read from
    // "focalLength".
    double TelescopeFocalLength = 0;
    double PixelSize = 0;
    std::optional<double> SensorWidth;  // left out when absent
};
struct CreateEquipmentResponse {
    bool Success = false;
    std::optional<qm::Equipment> Equipment;
    std::optional<std::string> Message;
};

struct TokenExchangeRequest {
    std::string Token;
    std::string DeviceName = "Quillmarch app";
    std::optional<std::string> InstallId;
};
// There is no success flag here: whether a token was granted shows only in ApiToken, which has to
// be tested before use.
struct TokenExchangeResponse {
    std::optional<std::string> ApiToken;
    std::optional<std::int64_t> UserId;
    std::optional<std::string> Username;
    std::optional<std::string> Email;
    std::optional<std::chrono::system_clock::time_point> ExpiresAt;
};

struct BulkUploadFailure {
    // 0 is also the default, so a failure sent without an "index" looks like one for index 0.
    std::int32_t Index = 0;
    std::optional<std::string> Error;
    std::optional<std::string> Message;
};
struct BulkUploadResponse {
    bool Success = false;
    std::optional<std::string> BatchId;
    std::int32_t Received = 0;
    std::int32_t Staged = 0;
    std::int32_t Failed = 0;
    // Absent means the reply had no list or a null one; an empty vector means it sent a list with
    // nothing in it.
    std::optional<std::vector<BulkUploadFailure>> Failures;
    std::optional<std::string> Error;
    std::optional<std::string> Message;
};

struct StagingProgressResponse {
    bool Success = false;
    std::optional<std::string> BatchId;
    std::int64_t Total = 0;
    // Keyed by the state names as the service spells them. A state other than the four asked for
    // below is kept in the map but has no accessor.
    std::optional<std::map<std::string, std::int64_t>> Counts;
    std::optional<std::string> Error;
    std::optional<std::string> Message;
    std::int64_t Pending() const { return Count("pending"); }
    std::int64_t Processing() const { return Count("processing"); }
    std::int64_t Completed() const { return Count("completed"); }
    std::int64_t Failed() const { return Count("failed"); }

private:
    // A result of 0 can mean a count of zero, a state the reply did not name, or no counts at all;
    // Counts itself has to be looked at to tell these apart.
    std::int64_t Count(const std::string& key) const;
};

// The coordinates stay text, so whoever uses them has to convert them and handle an empty or
// unreadable one.
struct NominatimPlace {
    std::string Lat;  // degrees, as the geocoder sends them
    std::string Lon;
    std::string DisplayName;
};

// ---- The per-frame upload record ----

struct ImageMetaDataRecord {
    std::optional<std::string> FilePath;
    std::optional<std::string> FilterName;
    std::optional<std::string> ExposureStart;
    std::optional<std::string> ExposureStartUTC;
    std::optional<double> Duration;
    std::optional<std::string> Binning;
    std::optional<double> CameraTemp;
    std::optional<double> CameraTargetTemp;
    std::optional<std::int32_t> Gain;
    std::optional<std::int32_t> Offset;
    std::optional<std::int32_t> DetectedStars;
    std::optional<double> HFR;
    std::optional<double> HFRStDev;
    std::optional<std::string> FWHM;
    std::optional<std::string> Eccentricity;
    std::optional<double> Airmass;
    std::optional<std::int32_t> FocuserPosition;
    std::optional<double> FocuserTemp;
    std::optional<std::string> Rotation;
    std::optional<std::string> MountRA;
    std::optional<std::string> MountDec;
    std::optional<std::int32_t> NAXIS1;
    std::optional<std::int32_t> NAXIS2;
    std::optional<double> XPIXSZ;
    std::optional<double> YPIXSZ;
};

struct AcquisitionMetaDataRecord {
    std::optional<std::string> TargetName;
    std::optional<std::string> RACoordinates;
    std::optional<std::string> DECCoordinates;
    std::optional<std::string> TelescopeName;
    std::optional<double> FocalLength;
    std::optional<double> FocalRatio;
    std::optional<std::string> CameraName;
    std::optional<double> PixelSize;
    std::optional<std::int32_t> BitDepth;
    std::optional<double> ObserverLatitude;
    std::optional<double> ObserverLongitude;
    std::optional<double> ObserverElevation;
    std::optional<std::int32_t> ImageWidth;
    std::optional<std::int32_t> ImageHeight;
};

// A reading that was not taken stays absent, since 0 would pass for a real measurement, such as a
// temperature of 0.
struct WeatherRecord {
    std::optional<double> CloudCover, DewPoint, Humidity, Pressure, SkyBrightness, SkyQuality, SkyTemperature,
        StarFWHM, Temperature, WindDirection, WindGust, WindSpeed;
};

// A part that is absent as a whole is written as null, while a part that is present but has no
// values is written as an object full of nulls.
struct NinaUploadRequest {
    std::optional<qm::ImageMetaDataRecord> ImageMetaDataRecord;
    std::optional<qm::AcquisitionMetaDataRecord> AcquisitionMetaDataRecord;
    std::optional<qm::WeatherRecord> WeatherRecord;
    std::optional<std::string> Checksum;
    std::optional<std::vector<std::optional<std::string>>> Labels;
};

}  // namespace qm
