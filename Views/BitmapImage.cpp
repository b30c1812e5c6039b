#include "Views/BitmapImage.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace qm {

BitmapImage::BitmapImage(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    setSmooth(false);
}

void BitmapImage::setImage(const QImage& v) {
    // QImage shares its pixels: comparing keys, not bytes, keeps a re-publish of the same picture cheap.
    if (image_.cacheKey() == v.cacheKey()) return;
    image_ = v;
    imageDirty_ = true;
    update();
    emit imageChanged();
}

void BitmapImage::setSmoothScaling(bool v) {
    if (smooth_ == v) return;
    smooth_ = v;
    setSmooth(v);  // also how the scene graph filters the item when a transform enlarges it
    update();
    emit smoothScalingChanged();
}

// Runs on the render thread while the UI thread waits. The node owns its texture, so the scene
// graph frees the texture on its own thread whenever it deletes the node (here, or when the
// window's graphics go away).
QSGNode* BitmapImage::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(oldNode);
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (node == nullptr || imageDirty_) {
        // A fresh node for a new picture: deleting the old one frees the old texture with it.
        // A picture beyond the GPU's texture limit is shrunk to the limit by the scene graph's
        // texture on upload; the software renderer has no limit.
        delete node;
        node = window()->createImageNode();
        QQuickWindow::CreateTextureOptions options;
        if (image_.hasAlphaChannel()) options |= QQuickWindow::TextureHasAlphaChannel;
        // Mip levels keep faint stars when a large frame is drawn smaller than its size.
        options |= QQuickWindow::TextureHasMipmaps;
        node->setTexture(window()->createTextureFromImage(image_, options));
        node->setOwnsTexture(true);
        imageDirty_ = false;
    }
    node->setRect(boundingRect());
    node->setFiltering(smooth_ ? QSGTexture::Linear : QSGTexture::Nearest);
    node->setMipmapFiltering(QSGTexture::Linear);
    return node;
}

}  // namespace qm
