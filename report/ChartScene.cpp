/*
 * Builds a chart as an ordered list of shapes and later replays that list on a QPainter. The Add
 * methods, Clip and Unclip each append one shape holding just the fields its kind needs; the
 * others keep their defaults. List order is paint order, so later shapes cover earlier ones, and a
 * clip governs what follows it until its Unclip. Text is measured when it is added, with the same
 * font that Paint uses, so layout code can rely on the box before anything is drawn.
 */
#include "report/ChartScene.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qm {

// With the default stroke, an invalid colour, the rectangle gets no outline. A fill can be left
// out the same way, by passing an invalid colour.
void ChartScene::AddRect(const QRectF& box, const QColor& fill, double radius, const QColor& stroke, double strokeWidth,
                         QVector<qreal> dashes) {
    ChartShape s;
    s.ShapeKind = ChartShape::Rect;
    s.Box = box;
    s.Fill = fill;
    s.Radius = radius;
    s.Stroke = stroke;
    s.StrokeWidth = strokeWidth;
    s.Dashes = std::move(dashes);
    Shapes.push_back(std::move(s));
}

void ChartScene::AddEllipse(const QRectF& box, const QColor& fill) {
    ChartShape s;
    s.ShapeKind = ChartShape::Ellipse;
    s.Box = box;
    s.Fill = fill;
    Shapes.push_back(std::move(s));
}

void ChartScene::AddLine(QPointF a, QPointF b, const QColor& stroke, double width, QVector<qreal> dashes) {
    ChartShape s;
    s.ShapeKind = ChartShape::Line;
    s.Points = {a, b};
    s.Stroke = stroke;
    s.StrokeWidth = width;
    s.Dashes = std::move(dashes);
    Shapes.push_back(std::move(s));
}

void ChartScene::AddPolyline(QPolygonF points, const QColor& stroke, double width) {
    ChartShape s;
    s.ShapeKind = ChartShape::Polyline;
    s.Points = std::move(points);
    s.Stroke = stroke;
    s.StrokeWidth = width;
    Shapes.push_back(std::move(s));
}

void ChartScene::AddPolygon(QPolygonF points, const QColor& fill) {
    ChartShape s;
    s.ShapeKind = ChartShape::Polygon;
    s.Points = std::move(points);
    s.Fill = fill;
    Shapes.push_back(std::move(s));
}

void ChartScene::AddText(const QString& text, const QFont& font, QPointF topLeft, const QColor& colour) {
    ChartShape s;
    s.ShapeKind = ChartShape::Text;
    s.Label = text;
    s.Font = font;
    // The box is fixed here from the label and font; changing either on the stored shape
    // afterwards leaves the box stale.
    s.Box = QRectF(topLeft, TextSize(text, font));
    s.Fill = colour;
    Shapes.push_back(std::move(s));
}

void ChartScene::AddGradient(const QRectF& box, double radius, QGradientStops stops) {
    ChartShape s;
    s.ShapeKind = ChartShape::Gradient;
    s.Box = box;
    s.Radius = radius;
    s.Stops = std::move(stops);
    Shapes.push_back(std::move(s));
}

void ChartScene::AddImage(QImage picture, QPointF topLeft) {
    ChartShape s;
    s.ShapeKind = ChartShape::Image;
    // The size has to be read before the picture is moved away on the next line, or the box would
    // be empty.
    s.Box = QRectF(topLeft, QSizeF(picture.size()));
    s.Picture = std::move(picture);
    Shapes.push_back(std::move(s));
}

// Pair each call with Unclip. A nested clip replaces the outer one rather than intersecting it,
// because setClipPath replaces by default; the outer clip returns at the inner Unclip.
void ChartScene::Clip(const QRectF& box, double radius) {
    ChartShape s;
    s.ShapeKind = ChartShape::Clip;
    s.Box = box;
    s.Radius = radius;
    Shapes.push_back(std::move(s));
}

void ChartScene::Unclip() {
    ChartShape s;
    s.ShapeKind = ChartShape::Unclip;
    Shapes.push_back(std::move(s));
}

// The pointers refer to elements of Shapes, so adding a shape can reallocate the vector and leave
// them dangling.
std::vector<const ChartShape*> ChartScene::OfKind(ChartShape::Kind kind) const {
    std::vector<const ChartShape*> out;
    for (const ChartShape& s : Shapes)
        if (s.ShapeKind == kind) out.push_back(&s);
    return out;
}

// The match is case-sensitive, and an empty prefix matches the first text shape. The pointer is
// valid only until Shapes changes.
const ChartShape* ChartScene::FindText(const QString& prefix) const {
    for (const ChartShape& s : Shapes)
        if (s.ShapeKind == ChartShape::Text && s.Label.startsWith(prefix)) return &s;
    return nullptr;
}

namespace {

// Flat caps keep dashes and line ends at their exact length. Dash lengths are multiples of the
// width: {3, 2} at width 2 draws 6 units and skips 4.
QPen PenOf(const ChartShape& s) {
    if (!s.Stroke.isValid()) return Qt::NoPen;
    QPen pen(s.Stroke, s.StrokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (!s.Dashes.isEmpty()) pen.setDashPattern(s.Dashes);
    return pen;
}

QBrush BrushOf(const ChartShape& s) { return s.Fill.isValid() ? QBrush(s.Fill) : QBrush(Qt::NoBrush); }

}  // namespace

// Pen and brush are set for each shape that uses them, so no shape inherits the colours of the one
// before.
void ChartScene::Paint(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Counts the saves not yet restored. The loop at the end undoes clips left open, so the
    // painter returns to the caller with its save stack balanced.
    int clips = 0;
    for (const ChartShape& s : Shapes) {
        // Set anew for each shape, so one crisp shape does not turn smoothing off for those after
        // it.
        painter.setRenderHint(QPainter::Antialiasing, !s.Crisp);
        switch (s.ShapeKind) {
        case ChartShape::Rect:
            painter.setPen(PenOf(s));
            painter.setBrush(BrushOf(s));
            if (s.Radius > 0) painter.drawRoundedRect(s.Box, s.Radius, s.Radius);
            else painter.drawRect(s.Box);
            break;
        case ChartShape::Ellipse:
            painter.setPen(Qt::NoPen);
            painter.setBrush(BrushOf(s));
            painter.drawEllipse(s.Box);
            break;
        case ChartShape::Line:
        case ChartShape::Polyline:
            painter.setPen(PenOf(s));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(s.Points);
            break;
        case ChartShape::Polygon:
            painter.setPen(Qt::NoPen);
            painter.setBrush(BrushOf(s));
            painter.drawPolygon(s.Points);
            break;
        case ChartShape::Text:
            painter.setPen(s.Fill);
            painter.setFont(s.Font);
            // One extra unit of width keeps rounding in the text layout from cutting off the end
            // of a label measured to its exact advance.
            painter.drawText(s.Box.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s.Label);
            break;
        case ChartShape::Gradient: {
            // Only x varies, so the colours run from the left edge at stop 0 to the right edge at
            // stop 1.
            QLinearGradient g(s.Box.left(), 0, s.Box.right(), 0);
            g.setStops(s.Stops);
            painter.setPen(Qt::NoPen);
            painter.setBrush(g);
            painter.drawRoundedRect(s.Box, s.Radius, s.Radius);
            break;
        }
        case ChartShape::Clip: {
            // The save must come before the clip is set, since the matching restore is what
            // removes the clip.
            painter.save();
            ++clips;
            QPainterPath path;
            path.addRoundedRect(s.Box, s.Radius, s.Radius);
            painter.setClipPath(path);
            break;
        }
        case ChartShape::Image:
            painter.drawImage(s.Box.topLeft(), s.Picture);
            break;
        case ChartShape::Unclip:
            // An Unclip without an open clip is ignored; restoring here would pop a state that the
            // caller had saved.
            if (clips > 0) {
                painter.restore();
                --clips;
            }
            break;
        }
    }
    while (clips-- > 0) painter.restore();
}

QFont ChartFont(double pixels, int weight) {
    QFont font(QStringLiteral("Inter"));
    // Point sizes keep the fractional pixel sizes (10.5, 11.5) that setPixelSize would round.
    font.setPointSizeF(pixels * 0.75);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyle(QFont::StyleNormal);
    font.setStretch(QFont::Unstretched);
    return font;
}

// Width is the advance and height is the font's line height, not the ink bounds, so labels in one
// font share a height whatever their letters.
QSizeF TextSize(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

QColor WithOpacity(const char* rgb, double opacity) {
    QColor c(QString::fromLatin1(rgb));
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

}  // namespace qm
