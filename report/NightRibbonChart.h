#pragma once
// The night ribbon: one time axis over the night's frames with 40 minutes to spare on either
// side; the sky's darkness, twilight, the target's altitude, meridian flips, one bar per frame at
// the height of its star size, the median, the stars' brightness, filters and local clock time.
#include <QColor>
#include <QRectF>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "engine/DateTime.h"
#include "report/ChartScene.h"

namespace qm {

class SessionReport;

class NightRibbonChart {
public:
    struct Frame {
        Ticks Utc = 0;
        double Exposure = 0;   // s
        QString Filter;
        bool Kept = true;
        QColor Brush;          // its loss colour when not kept
        std::optional<double> FwhmArcsec;
        std::optional<double> Transparency;
        bool Dimmer = false;   // a reason says the stars were dimmer
    };
    struct Flip {
        QString From;
        QString To;
        Ticks Utc = 0;
    };
    struct Data {
        std::vector<Frame> Frames;  // in time order
        std::vector<Flip> Flips;
        QString Target;
        bool HasPierSides = false;
        int UtcOffsetMinutes = 0;
        // False when the frames' times are a local clock with no known offset: nothing of the
        // sky can be placed then.
        bool UtcKnown = true;
        std::optional<double> SiteLatitude, SiteLongitude, Ra, Dec;  // degrees, east positive
    };
    // A frame's bar column, for picking frames by pointer.
    struct Hit {
        int Frame = 0;  // index into Data::Frames
        QRectF Box;
    };
    struct Drawing {
        ChartScene Scene;
        std::vector<Hit> Hits;  // frame order
    };
    // The FWHM scale of a drawing.
    struct Scale {
        double Median = 1, Lo = 0, Hi = 1, Step = 1;
    };
    // The Sun crossing -18° between one minute and the next: astronomical dusk or dawn.
    struct Twilight {
        Ticks Utc = 0;  // the minute before the crossing
        bool Dawn = false;
    };

    static Data From(const SessionReport& report);
    // `selected`: index of the outlined frame, -1 for none.
    static Drawing Draw(const Data* data, double width, double height, int selected);
    // The first hit that holds the point, edges included; -1 for none.
    static int FrameAt(const std::vector<Hit>& hits, QPointF point);

    static Scale FwhmScale(const std::vector<double>& values);
    // One labelled value of the FWHM scale.
    struct ScaleLabel {
        double Value = 0;  // arcsec
        QString Text;      // "2.5″", in the user's culture
    };
    // Every step of the scale above its lowest value and below its highest.
    static std::vector<ScaleLabel> ScaleLabels(const Data& data);
    // The width the time axis spans: the chart's less the column the scale labels take at its
    // right; the whole width when there is no scale.
    static double PlotWidth(const Data& data, double width);
    // 1, 2 or 5 times a power of ten, the first at least x; 1 for x <= 0.
    static double NiceStep(double x);
    // "HH:mm" of utc shifted by the offset.
    static QString Local(int utcOffsetMinutes, Ticks utc);
    static QColor SkyColour(double sunAltitude);
    // Degrees in [-180, 180), negative before the meridian.
    static double HourAngle(Ticks utc, double longitude, double ra);
    // Where each frame's bar starts in x.
    static double X(Ticks t, Ticks start, double span, double width);
    // The time axis: the first frame's start less 40 minutes to the last frame's end plus 40.
    static std::pair<Ticks, Ticks> TimeRange(const std::vector<Frame>& frames);
    // The twilight crossings from `start` to `end` at a site, minute by minute.
    static std::vector<Twilight> Twilights(Ticks start, Ticks end, double latitude, double longitude);
    // Hours between labelled ticks: the first of 1, 2, 3 and 4 that leaves a label of
    // `labelWidth` px room at `pixelsPerHour`; 4 when none does.
    static int HourStep(double pixelsPerHour, double labelWidth);
    // The time axis's ticks from `start` to `end` in UTC, on the half hours of the local clock
    // (`utcOffsetMinutes` east of UTC): the first at or after `start`.
    static std::vector<Ticks> Ticks30(Ticks start, Ticks end, int utcOffsetMinutes = 0);
    // Width below which nothing but the background is drawn.
    static constexpr double kMinWidth = 50;
};

}  // namespace qm
