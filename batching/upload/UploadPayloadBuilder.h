#pragma once
// Turns one frame into its upload record. Almost every value comes from the FITS header cards;
// the star measurements from the frame row; the checksum from the start of the file.
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/DateTime.h"
#include "engine/FrameResult.h"
#include "sync/ServiceRecords.h"

namespace qm {

class FrameRow;

// The row's own values that go into the record (the rest comes from its result).
struct UploadRowFacts {
    QString TargetName;
    std::optional<double> MeasuredHfr;            // native px, 2 dp
    std::optional<double> MeasuredHfrStDev;       // native px, 2 dp
    std::optional<double> MeasuredFwhm;           // native px, 2 dp
    std::optional<double> EffectiveEccentricity;  // 3 dp
};

// A frame whose record cannot be built; what() is the user-facing reason.
class UploadBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SkyPosition {
    double Ra = 0;   // degrees, [0, 360)
    double Dec = 0;  // degrees, [-90, 90]
    bool operator==(const SkyPosition&) const = default;
};

class UploadPayloadBuilder {
public:
    static constexpr const char* kNotAnalysed = "Frame was not analysed - nothing to upload.";
    static constexpr const char* kNoDate = "FITS file has no usable DATE-OBS, so it cannot be uploaded.";
    static constexpr const char* kNoRaDec = "FITS file has no RA/DEC, so it cannot be uploaded.";
    static constexpr std::int64_t kChecksumBytes = 51'200;

    // The record of one frame, without its checksum: the checksum reads the file, so callers set
    // `Checksum` from CalculateFileChecksum on a worker thread, never on the UI thread.
    // A DATE-LOC without a zone is read as wall-clock time in `zone`. Throws UploadBuildError.
    static NinaUploadRequest Build(const FrameRow& row, const std::vector<QString>& labels,
                                   const TimeZone& zone = TimeZone::Process());
    static NinaUploadRequest Build(const FrameResult* result, const UploadRowFacts& facts,
                                   const std::vector<QString>& labels, const TimeZone& zone = TimeZone::Process());
    static UploadRowFacts FactsOf(const FrameRow& row);

    // The labels setting: comma-separated, trimmed, at most 100 characters each, no repeats
    // (letter case ignored, first spelling kept), at most 50.
    static std::vector<QString> ParseLabels(const QString& text);

    static std::optional<SkyPosition> Position(const HeaderCards& cards);

    // Lower-case hex SHA-256 of the file's first 51,200 bytes; none when it cannot be read or is empty.
    static std::optional<QString> CalculateFileChecksum(const QString& path);
    static std::optional<QString> ComputeChecksumPrefix(QIODevice& stream);

    // Sexagesimal forms of the upload: "05 34 31.9", "-05 23 27.6".
    static QString ReformatRa(const QString& text);
    static QString ReformatDec(const QString& text);

    // Header readers.
    static std::optional<QString> Field(const HeaderCards& cards, std::string_view name);
    // Parsed but not checked for finiteness: "Infinity" is found (and ToValidDouble drops it).
    static std::optional<double> Double(const HeaderCards& cards, std::string_view name);
    static std::optional<std::int32_t> Int(const HeaderCards& cards, std::string_view name);
    static std::optional<double> ToValidDouble(std::optional<double> value);

    // Steps of Build, open for tests.
    // UTC start of the exposure: DATE-OBS, else DATE-LOC.
    static std::optional<Ticks> ParseExposureStart(const HeaderCards& cards, const TimeZone& zone);
    static std::optional<QString> Binning(const HeaderCards& cards);
    static std::optional<double> TryDecimalDegrees(const QString& text);
    static std::optional<double> ParseSexagesimal(const QString& text);
    struct Sexagesimal {
        std::int64_t Units = 0;
        std::int64_t Minutes = 0;
        double Seconds = 0;  // tenths
    };
    // None when the value is too large to split (no such angle exists).
    static std::optional<Sexagesimal> SplitSexagesimal(double value);
};

}  // namespace qm
