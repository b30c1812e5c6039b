#pragma once
// What a chart draws, as a list of shapes in item coordinates. Each chart computes its scene from
// plain data (so tests check positions and colours without a window); painting only replays it.
#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVector>
#include <vector>

class QPainter;

namespace qm {

struct ChartShape {
    enum Kind { Rect, Ellipse, Line, Polyline, Polygon, Text, Gradient, Clip, Unclip, Image };
    Kind ShapeKind = Rect;
    QRectF Box;              // Rect, Ellipse, Gradient, Clip; Text: top-left and laid-out size
    double Radius = 0;       // corner radius of Rect, Gradient and Clip
    QColor Fill;             // invalid: not filled
    QColor Stroke;           // invalid: not stroked
    double StrokeWidth = 1;
    QVector<qreal> Dashes;   // in units of the pen width; empty: solid
    QPolygonF Points;        // Line (two points), Polyline, Polygon
    QString Label;           // Text
    QFont Font;              // Text
    QGradientStops Stops;    // Gradient: horizontal, offsets over the box's width
    bool Crisp = false;      // drawn without smoothing (many small shapes)
    QImage Picture;          // Image: drawn at Box's top-left, one pixel per unit
};

class ChartScene {
public:
    std::vector<ChartShape> Shapes;

    void AddRect(const QRectF& box, const QColor& fill, double radius = 0, const QColor& stroke = {}, double strokeWidth = 1,
                 QVector<qreal> dashes = {});
    void AddEllipse(const QRectF& box, const QColor& fill);
    void AddLine(QPointF a, QPointF b, const QColor& stroke, double width, QVector<qreal> dashes = {});
    void AddPolyline(QPolygonF points, const QColor& stroke, double width);
    void AddPolygon(QPolygonF points, const QColor& fill);
    void AddText(const QString& text, const QFont& font, QPointF topLeft, const QColor& colour);
    void AddGradient(const QRectF& box, double radius, QGradientStops stops);
    void AddImage(QImage picture, QPointF topLeft);
    void Clip(const QRectF& box, double radius);
    void Unclip();

    // Shapes of one kind, in drawing order.
    std::vector<const ChartShape*> OfKind(ChartShape::Kind kind) const;
    // The first text shape whose label starts with `prefix`; null when there is none.
    const ChartShape* FindText(const QString& prefix) const;

    void Paint(QPainter& painter) const;
};

// The chart typeface: "Inter" at `pixels` device-independent pixels and the given weight
// (400 regular, 600 semibold).
QFont ChartFont(double pixels, int weight = 400);
// Laid-out size of a single-line label.
QSizeF TextSize(const QString& text, const QFont& font);
// A colour written #RRGGBB with its opacity apart.
QColor WithOpacity(const char* rgb, double opacity);

}  // namespace qm
