#pragma once
// A vector icon from path markup in a 24 x 24 box, drawn antialiased at any size: stroked with
// round caps and joins, or filled.
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qm {

class PathIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY filledChanged)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
public:
    explicit PathIcon(QQuickItem* parent = nullptr);

    // The absolute commands M, L, C and Z of the icon markup; none for anything else.
    static std::optional<QPainterPath> Parse(const QString& markup);

    QString path() const { return path_; }
    void setPath(const QString& v);
    QColor color() const { return color_; }
    void setColor(const QColor& v);
    bool filled() const { return filled_; }
    void setFilled(bool v);
    double strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(double v);

    void paint(QPainter* painter) override;

signals:
    void pathChanged();
    void colorChanged();
    void filledChanged();
    void strokeWidthChanged();

private:
    QString path_;
    QPainterPath shape_;
    QColor color_ = Qt::white;
    bool filled_ = false;
    double strokeWidth_ = 2.1;  // in the 24-unit box
};

}  // namespace qm
