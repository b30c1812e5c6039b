#pragma once
// Zoom and pan of the large frame picture: fit, actual size, zoom about a point, panning, and the
// remembered view that keeps the same part of the sky in place when the next frame replaces the
// picture. Pure arithmetic; the QML item only reads z and the offsets.
#include <string>

namespace qm {

class ViewportZoom {
public:
    static constexpr double MinZoom = 0.02;
    static constexpr double MaxZoom = 20;
    static constexpr double MaxRestoredZoom = 40;
    static constexpr double ButtonIn = 1.25;
    static constexpr double ButtonOut = 0.8;
    static constexpr double WheelStep = 1.15;

    // Viewport size W x H and the shown bitmap's size w x h (0 x 0: no picture).
    void SetViewport(double width, double height);
    void SetPicture(double width, double height);

    void FitImage();
    void ActualSize();
    void CaptureView();
    void RestoreView();
    void ZoomAt(double x, double y, double factor);
    void ZoomIn() { ZoomAt(viewW_ / 2, viewH_ / 2, ButtonIn); }
    void ZoomOut() { ZoomAt(viewW_ / 2, viewH_ / 2, ButtonOut); }
    void Wheel(double x, double y, double deltaY) { ZoomAt(x, y, deltaY > 0 ? WheelStep : 1 / WheelStep); }

    // A new picture, or a new viewport size: restore the remembered view, else fit.
    void OnPictureChanged(double width, double height);
    void OnViewportResized(double width, double height);

    void PanPress(double x, double y, bool leftButton);
    void PanMove(double x, double y);
    void PanRelease() { panning_ = false; }

    double Zoom() const { return z_; }
    double FitScale() const { return f_; }
    double OffsetX() const { return ox_; }
    double OffsetY() const { return oy_; }
    bool ViewRemembered() const { return remembered_; }
    bool Panning() const { return panning_; }
    double CentreX() const { return cx_; }
    double CentreY() const { return cy_; }
    double RelativeScale() const { return rs_; }
    // "Fit" at the fit scale, else the zoom in whole percent ("250%").
    std::string Label() const;

private:
    bool HasPicture() const { return picW_ > 0 && picH_ > 0; }

    double viewW_ = 0, viewH_ = 0, picW_ = 0, picH_ = 0;
    double z_ = 1, f_ = 1, ox_ = 0, oy_ = 0;
    double cx_ = 0.5, cy_ = 0.5, rs_ = 1;
    bool remembered_ = false;
    bool panning_ = false;
    double px_ = 0, py_ = 0, sx_ = 0, sy_ = 0;
};

}  // namespace qm
