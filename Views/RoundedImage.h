#pragma once
// A picture that fills its item, cropped to keep its aspect and aligned to the top, clipped to
// the item's rounded corners: a card's backdrop picture, which a rectangular clip would let show
// past the card's rounded border.
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qm {

class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // The picture was found and read.
    Q_PROPERTY(bool loaded READ loaded NOTIFY sourceChanged)
public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    QUrl source() const { return source_; }
    void setSource(const QUrl& v);
    double radius() const { return radius_; }
    void setRadius(double v);
    bool loaded() const { return !image_.isNull(); }

    // The part of a picture w x h that fills a target tw x th, scaled uniformly, aligned to the
    // picture's top and centred across.
    static QRectF CropTop(double w, double h, double tw, double th);

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void radiusChanged();

private:
    QUrl source_;
    QImage image_;
    double radius_ = 0;
};

}  // namespace qm
