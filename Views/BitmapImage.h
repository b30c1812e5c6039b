#pragma once
// Draws a QImage (a preview, thumbnail or star profile) filling the item, either smoothed or with
// hard pixel edges. The picture goes to the scene graph as one texture of the image's own size and
// is scaled while drawing, so a zoomed-in item costs no more memory than a fitted one.
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qm {

class BitmapImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    // true: blended (linear) between source pixels; false: hard pixel edges.
    Q_PROPERTY(bool smooth READ smoothScaling WRITE setSmoothScaling NOTIFY smoothScalingChanged)
    Q_PROPERTY(int sourceWidth READ sourceWidth NOTIFY imageChanged)
    Q_PROPERTY(int sourceHeight READ sourceHeight NOTIFY imageChanged)
public:
    explicit BitmapImage(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& v);
    bool smoothScaling() const { return smooth_; }
    void setSmoothScaling(bool v);
    int sourceWidth() const { return image_.width(); }
    int sourceHeight() const { return image_.height(); }

signals:
    void imageChanged();
    void smoothScalingChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    QImage image_;
    bool smooth_ = false;
    // Set on the UI thread when the picture changes, read and cleared while the scene graph syncs
    // (the UI thread is blocked then): the texture is made again only when it is set.
    bool imageDirty_ = true;
};

}  // namespace qm
