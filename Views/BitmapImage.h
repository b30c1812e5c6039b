#pragma once
// Draws a QImage (a preview, thumbnail or star profile) filling the item, either smoothed or with
// hard pixel edges.
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace qm {

class BitmapImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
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

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void smoothScalingChanged();

private:
    QImage image_;
    bool smooth_ = false;
};

}  // namespace qm
