#include "Views/BitmapImage.h"

#include <QPainter>

namespace qm {

BitmapImage::BitmapImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setSmooth(false); }

void BitmapImage::setImage(const QImage& v) {
    // QImage shares its pixels: comparing keys, not bytes, keeps a re-publish of the same picture cheap.
    if (image_.cacheKey() == v.cacheKey()) return;
    image_ = v;
    update();
    emit imageChanged();
}

void BitmapImage::setSmoothScaling(bool v) {
    if (smooth_ == v) return;
    smooth_ = v;
    setSmooth(v);  // also how the scene graph filters the picture when a transform enlarges it
    update();
    emit smoothScalingChanged();
}

void BitmapImage::paint(QPainter* painter) {
    if (image_.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
    painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace qm
