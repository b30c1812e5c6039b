#pragma once
// Second moments of a star's cut-out.
#include <span>

namespace qm {

class Moments {
public:
    struct Result {
        double X = 0;      // centroid column within the cut-out
        double Y = 0;      // centroid row within the cut-out
        double Major = 1;  // larger principal standard deviation, pixels, at least 1
        double Minor = 1;  // smaller principal standard deviation, pixels, at least 0.1
    };

    // Row-major cut-out of width x height values. A sum not above 0 gives the box centre and 1, 1.
    static Result Measure(std::span<const double> values, int width, int height);

    // The same from a cut-out that is mostly zeros: forEach(add) calls add(x, y, value) for the
    // pixels that may be non-zero, in row-major order. Zeros add nothing to any sum, so the
    // result equals Measure of the full cut-out bit for bit.
    template <class ForEach>
    static Result MeasureSparse(ForEach&& forEach, int width, int height);

private:
    struct Sums {
        double S = 0, Sx = 0, Sy = 0;
    };
    // Principal deviations from the central second moments.
    static Result FromCentral(double cxx, double cyy, double cxy);
};

template <class ForEach>
Moments::Result Moments::MeasureSparse(ForEach&& forEach, int width, int height) {
    Sums s;
    forEach([&](int x, int y, double v) {
        s.S += v;
        s.Sx += x * v;
        s.Sy += y * v;
    });
    if (!(s.S > 0)) {
        Result r;
        r.X = width / 2.0;
        r.Y = height / 2.0;
        return r;
    }
    const double cx = s.Sx / s.S, cy = s.Sy / s.S;
    double xx = 0, yy = 0, xy = 0;
    forEach([&](int x, int y, double v) {
        const double dx = x - cx, dy = y - cy;
        xx += dx * dx * v;
        yy += dy * dy * v;
        xy += dx * dy * v;
    });
    Result r = FromCentral(xx / s.S, yy / s.S, xy / s.S);
    r.X = cx;
    r.Y = cy;
    return r;
}

}  // namespace qm
