/*
 * Runs two repeating timers that drive a view model: one alternates its large picture, the other
 * moves its selected row. A timer exists only while its mode is on, so the two pointers double as
 * the blinking and playing state. Starting either mode first stops the other, and signals from the
 * model stop them when its place or reference no longer fits. The model is held weakly, so it is
 * looked up again for each use and may be null.
 */
#include "Views/BlinkPlayback.h"

#include "workflow/MainViewModel.h"

namespace qm {

double BlinkPlayback::IntervalFor(int speedIndex) {
    switch (speedIndex) {
        case 0: return 900;
        case 2: return 180;
        default: return 450;
    }
}

BlinkPlayback::BlinkPlayback(QObject* parent) : QObject(parent) {}

BlinkPlayback::~BlinkPlayback() {
    for (const auto& c : connections_) disconnect(c);
}

QObject* BlinkPlayback::viewModel() const { return vm_.data(); }

MainViewModel* BlinkPlayback::Vm() const { return vm_.data(); }

// The timers are stopped while vm_ still points to the old model, because stopBlink and
// stopPlayback restore its picture and playing state through Vm(). An object of another type casts
// to null, which detaches the current model.
void BlinkPlayback::setViewModel(QObject* viewModel) {
    auto* vm = qobject_cast<MainViewModel*>(viewModel);
    if (vm == vm_.data()) return;
    // The old model keeps no running timer of ours.
    stopBlink();
    stopPlayback();
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    vm_ = vm;
    if (vm) {
        connections_ << connect(vm, &MainViewModel::viewModeChanged, this, &BlinkPlayback::OnPlaceChanged);
        connections_ << connect(vm, &MainViewModel::isBatchSurfaceChanged, this, &BlinkPlayback::OnPlaceChanged);
        connections_ << connect(vm, &MainViewModel::hasReferenceChanged, this, &BlinkPlayback::OnReferenceChanged);
        vm->SetPlaybackInterval(IntervalFor(speedIndex_));
    }
    emit viewModelChanged();
}

void BlinkPlayback::OnPlaceChanged() {
    MainViewModel* vm = Vm();
    if (!vm || (vm->IsSingleView() && vm->IsReviewSurface())) return;
    stopBlink();
    stopPlayback();
}

void BlinkPlayback::OnReferenceChanged() {
    if (Vm() && !Vm()->HasReference()) stopBlink();
}

void BlinkPlayback::setSpeedIndex(int index) {
    // The index is stored as given, even outside 0 to 2, where IntervalFor falls back to 450 ms.
    if (speedIndex_ != index) {
        speedIndex_ = index;
        emit speedIndexChanged();
    }
    MainViewModel* vm = Vm();
    if (!vm) return;
    vm->SetPlaybackInterval(IntervalFor(index));
    // A running playback takes the new step without stopping; otherwise startPlayback reads the
    // interval from the model later.
    if (playTimer_) playTimer_->setInterval(int(vm->PlaybackInterval()));
}

void BlinkPlayback::pinReference() {
    if (MainViewModel* vm = Vm()) vm->SetReferenceCommand()->execute();
}

void BlinkPlayback::clearReference() {
    if (MainViewModel* vm = Vm()) vm->ClearReferenceCommand()->execute();
    stopBlink();
}

void BlinkPlayback::startBlink() {
    MainViewModel* vm = Vm();
    if (!vm || vm->ReferencePreview().isNull()) {
        emit blinkingChanged();  // the toggle springs back
        return;
    }
    // A running playback would keep replacing the picture with other frames: blinking compares
    // the reference with the frame the playback stopped on.
    stopPlayback();
    // The selected frame stays up for the first 450 ms; the first tick flips this to true and
    // shows the reference.
    showsReference_ = false;
    blinkTimer_ = std::make_unique<QTimer>();
    blinkTimer_->setInterval(BlinkMs);
    connect(blinkTimer_.get(), &QTimer::timeout, this, &BlinkPlayback::BlinkTick);
    blinkTimer_->start();
    emit blinkingChanged();
}

void BlinkPlayback::BlinkTick() {
    MainViewModel* vm = Vm();
    if (!vm || !blinkTimer_) return;
    showsReference_ = !showsReference_;
    // Both read now, so a newly selected or re-rendered frame takes part at once.
    vm->SetHeroDisplay(showsReference_ ? vm->ReferencePreview() : vm->Preview());
    vm->SetIsShowingReference(showsReference_);
}

void BlinkPlayback::stopBlink() {
    const bool was = blinkTimer_ != nullptr;
    blinkTimer_.reset();
    showsReference_ = false;
    if (MainViewModel* vm = Vm()) {
        // Without a blink or a visible reference the display is left alone, since startPlayback
        // and OnPlaceChanged also call this when nothing was blinking.
        if (was || vm->IsShowingReference()) vm->SetHeroDisplay(vm->Preview());
        vm->SetIsShowingReference(false);
    }
    emit blinkingChanged();
}

void BlinkPlayback::startPlayback() {
    MainViewModel* vm = Vm();
    if (!vm || vm->RowsModel()->count() < 2) {
        emit playingChanged();  // the toggle springs back
        return;
    }
    stopBlink();
    vm->SetIsPlaying(true);
    vm->PrefetchAround(vm->SelectedRow(), PrefetchCount);
    playTimer_ = std::make_unique<QTimer>();
    playTimer_->setInterval(int(vm->PlaybackInterval()));
    connect(playTimer_.get(), &QTimer::timeout, this, &BlinkPlayback::PlaybackTick);
    playTimer_->start();
    emit playingChanged();
}

void BlinkPlayback::PlaybackTick() {
    MainViewModel* vm = Vm();
    if (!vm || !playTimer_) return;
    const FrameRowListModel* rows = vm->RowsModel();
    if (rows->count() == 0) return stopPlayback();
    const int i = rows->IndexOf(vm->SelectedRowObject());
    // With five rows, row 4 leads to (4 + 1) % 5 = 0. An index of -1 would lead to row 0 too, and
    // the count check above keeps the divisor from being zero.
    const FrameRowPtr next = rows->At((i + 1) % rows->count());
    vm->SetSelectedRow(next);
    vm->PrefetchAround(next, PrefetchCount);
}

void BlinkPlayback::stopPlayback() {
    playTimer_.reset();
    emit playingChanged();
    MainViewModel* vm = Vm();
    // The model's flag decides here, so a call with no playback under way, such as the one from
    // startBlink, does not render the frame again.
    if (!vm || !vm->IsPlaying()) return;
    vm->SetIsPlaying(false);
    vm->StopPlaybackWork();
    // The frame the playback stopped on, rendered in full.
    vm->ShowPreviewAsync(vm->SelectedRow());
}

}  // namespace qm
