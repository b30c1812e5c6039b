#pragma once
// The large frame picture's zoom and pan as the view's QML sees it: the picture item binds its
// scale and position to zoom and offsets, and forwards the buttons, wheel and drags here.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "Views/ViewportZoom.h"

namespace qm {

class FrameViewport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double zoom READ zoom NOTIFY transformChanged)
    Q_PROPERTY(double offsetX READ offsetX NOTIFY transformChanged)
    Q_PROPERTY(double offsetY READ offsetY NOTIFY transformChanged)
    Q_PROPERTY(QString zoomLabel READ zoomLabel NOTIFY transformChanged)
public:
    explicit FrameViewport(QObject* parent = nullptr) : QObject(parent) {}

    double zoom() const { return zoom_.Zoom(); }
    double offsetX() const { return zoom_.OffsetX(); }
    double offsetY() const { return zoom_.OffsetY(); }
    QString zoomLabel() const { return QString::fromStdString(zoom_.Label()); }

    Q_INVOKABLE void pictureChanged(double width, double height) { Apply([&] { zoom_.OnPictureChanged(width, height); }); }
    Q_INVOKABLE void viewportResized(double width, double height) { Apply([&] { zoom_.OnViewportResized(width, height); }); }
    Q_INVOKABLE void fit() { Apply([&] { zoom_.FitImage(); }); }
    Q_INVOKABLE void actualSize() { Apply([&] { zoom_.ActualSize(); }); }
    // The "Fit" and "1:1" buttons: the preview is first switched to the fitted or the full
    // resolution rendering, and the view follows once that picture is shown.
    Q_INVOKABLE void fitAfterPreview(QObject* viewModel);
    Q_INVOKABLE void actualSizeAfterPreview(QObject* viewModel);
    Q_INVOKABLE void zoomIn() { Apply([&] { zoom_.ZoomIn(); }); }
    Q_INVOKABLE void zoomOut() { Apply([&] { zoom_.ZoomOut(); }); }
    Q_INVOKABLE void wheel(double x, double y, double deltaY) { Apply([&] { zoom_.Wheel(x, y, deltaY); }); }
    Q_INVOKABLE void press(double x, double y, bool leftButton) { zoom_.PanPress(x, y, leftButton); }
    Q_INVOKABLE void move(double x, double y) { Apply([&] { zoom_.PanMove(x, y); }); }
    Q_INVOKABLE void release() { zoom_.PanRelease(); }

signals:
    void transformChanged();

private:
    void AfterPreview(QObject* viewModel, bool fullResolution, void (FrameViewport::*then)());

    template <class F>
    void Apply(F&& step) {
        const double z = zoom_.Zoom(), x = zoom_.OffsetX(), y = zoom_.OffsetY(), f = zoom_.FitScale();
        step();
        if (z != zoom_.Zoom() || x != zoom_.OffsetX() || y != zoom_.OffsetY() || f != zoom_.FitScale())
            emit transformChanged();
    }

    ViewportZoom zoom_;
};

}  // namespace qm
