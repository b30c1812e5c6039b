/*
 * Keeps the mapping from picture to viewport, where picture point p appears at offset + p * z_.
 * ActualSize, ZoomAt and PanMove change it and then record the view through CaptureView as a
 * relative scale and centre. RestoreView rebuilds scale and offsets from that record when the
 * picture or viewport size changes. FitImage drops the record, so later changes fit again.
 */
#include "Views/ViewportZoom.h"

#include <algorithm>
#include <cmath>

namespace qm {

void ViewportZoom::SetViewport(double width, double height) {
    viewW_ = width;
    viewH_ = height;
}

void ViewportZoom::SetPicture(double width, double height) {
    picW_ = width;
    picH_ = height;
}

void ViewportZoom::FitImage() {
    if (!(viewW_ > 0 && viewH_ > 0 && HasPicture())) return;
    // The smaller ratio shows the whole picture: 1600 x 900 in 800 x 600 gives min(0.5, 0.667) =
    // 0.5, with offsets 0 and 75.
    f_ = z_ = std::min(viewW_ / picW_, viewH_ / picH_);
    ox_ = (viewW_ - picW_ * z_) / 2;
    oy_ = (viewH_ - picH_ * z_) / 2;
    remembered_ = false;
}

void ViewportZoom::ActualSize() {
    if (!HasPicture()) return;
    f_ = std::min(viewW_ / picW_, viewH_ / picH_);
    z_ = 1;
    ox_ = (viewW_ - picW_) / 2;
    oy_ = (viewH_ - picH_) / 2;
    CaptureView();
}

void ViewportZoom::CaptureView() {
    if (!HasPicture() || !(z_ > 0)) return;
    // The share of the picture's width in view, so it carries over to another size: 800 over 1600
    // at zoom 1 stores 0.5, and a picture 3200 wide comes back at 800 / (3200 * 0.5) = 0.5.
    rs_ = std::clamp(viewW_ / (z_ * picW_), 0.0001, 1.0);
    cx_ = std::clamp(((viewW_ / 2 - ox_) / z_) / picW_, 0.0, 1.0);
    cy_ = std::clamp(((viewH_ / 2 - oy_) / z_) / picH_, 0.0, 1.0);
    remembered_ = true;
}

void ViewportZoom::RestoreView() {
    if (!(viewW_ > 0 && viewH_ > 0 && HasPicture())) return;
    f_ = std::min(viewW_ / picW_, viewH_ / picH_);
    // For a picture so small that a quarter of its fit scale passes 40, the upper bound wins.
    z_ = std::min(std::max(viewW_ / (picW_ * rs_), f_ / 4), MaxRestoredZoom);
    ox_ = viewW_ / 2 - picW_ * cx_ * z_;
    oy_ = viewH_ / 2 - picH_ * cy_ * z_;
}

void ViewportZoom::ZoomAt(double x, double y, double factor) {
    if (!HasPicture()) return;
    const double n = std::clamp(factor * z_, MinZoom, MaxZoom);
    if (std::abs(n - z_) < 0.000001) return;
    // (x - ox_) / z_ is the picture point under the pointer, which stays put; both offsets need
    // the old z_, so z_ is set after them.
    ox_ = x - (x - ox_) / z_ * n;
    oy_ = y - (y - oy_) / z_ * n;
    z_ = n;
    CaptureView();
}

void ViewportZoom::OnPictureChanged(double width, double height) {
    SetPicture(width, height);
    if (remembered_)
        RestoreView();
    else
        FitImage();
}

void ViewportZoom::OnViewportResized(double width, double height) {
    SetViewport(width, height);
    if (remembered_ && HasPicture())
        RestoreView();
    else
        FitImage();
}

void ViewportZoom::PanPress(double x, double y, bool leftButton) {
    if (!leftButton || !HasPicture()) return;
    panning_ = true;
    px_ = x;
    py_ = y;
    // Moves are measured from the press, not from the previous move.
    sx_ = ox_;
    sy_ = oy_;
}

void ViewportZoom::PanMove(double x, double y) {
    if (!panning_) return;
    ox_ = sx_ + (x - px_);
    oy_ = sy_ + (y - py_);
    CaptureView();
}

std::string ViewportZoom::Label() const {
    if (std::abs(z_ - f_) < 0.001) return "Fit";
    return std::to_string(static_cast<long long>(std::round(z_ * 100))) + "%";
}

}  // namespace qm
