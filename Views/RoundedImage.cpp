/*
 * Reads the picture as soon as the source is set and paints it later, cropped by CropTop. The crop
 * follows the item's size at each paint.
 */
#include "Views/RoundedImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlFile>
#include <algorithm>

namespace qm {

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundedImage::setSource(const QUrl& v) {
    if (source_ == v) return;
    source_ = v;
    // Read before sourceChanged goes out, since loaded() shares that signal. A failed read leaves
    // a null image, which paint skips.
    image_ = QImage(QQmlFile::urlToLocalFileOrQrc(v));
    update();
    emit sourceChanged();
}

void RoundedImage::setRadius(double v) {
    if (radius_ == v) return;
    radius_ = v;
    update();
    emit radiusChanged();
}

QRectF RoundedImage::CropTop(double w, double h, double tw, double th) {
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return {};
    // The larger of the two scales fills the target; what overflows is left out.
    const double scale = std::max(tw / w, th / h);
    // A 400 x 200 picture on a 100 x 100 target: scale 0.5, so 200 x 200 is taken from x = 100.
    const double sw = tw / scale, sh = th / scale;
    return {(w - sw) / 2, 0, sw, sh};
}

void RoundedImage::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
    painter->setClipPath(shape);
    painter->drawImage(QRectF(0, 0, width(), height()), image_,
                       CropTop(image_.width(), image_.height(), width(), height()));
}

}  // namespace qm
