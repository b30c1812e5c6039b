#pragma once
// Blink and playback of the single-frame view: two UI timers over the main view model. Blink
// swaps the large picture between the pinned reference and the selected frame; playback steps
// the selection through the listed rows, wrapping at the end. Both stop when the user leaves the
// single-frame view or the review surface, and only one of them runs at a time.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace qm {

class MainViewModel;

class BlinkPlayback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool blinking READ blinking NOTIFY blinkingChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    // 0 "Slow", 1 "Normal", 2 "Fast".
    Q_PROPERTY(int speedIndex READ speedIndex WRITE setSpeedIndex NOTIFY speedIndexChanged)

public:
    static constexpr int BlinkMs = 450;
    static constexpr int PrefetchCount = 6;
    // The step of a speed choice in milliseconds; an unknown choice is "Normal".
    static double IntervalFor(int speedIndex);

    explicit BlinkPlayback(QObject* parent = nullptr);
    ~BlinkPlayback() override;

    QObject* viewModel() const;
    void setViewModel(QObject* viewModel);
    bool blinking() const { return blinkTimer_ != nullptr; }
    bool playing() const { return playTimer_ != nullptr; }
    int speedIndex() const { return speedIndex_; }
    void setSpeedIndex(int index);

    // A click on the toggle asks for the new state; the toggles show `blinking` and `playing`.
    Q_INVOKABLE void blinkToggled(bool on) { on ? startBlink() : stopBlink(); }
    Q_INVOKABLE void playToggled(bool on) { on ? startPlayback() : stopPlayback(); }
    Q_INVOKABLE void pinReference();
    Q_INVOKABLE void clearReference();
    Q_INVOKABLE void startBlink();
    Q_INVOKABLE void stopBlink();
    Q_INVOKABLE void startPlayback();
    Q_INVOKABLE void stopPlayback();

    // The timers' steps; tests call them to step without waiting for the clock.
    void BlinkTick();
    void PlaybackTick();
    bool ShowsReference() const { return showsReference_; }

signals:
    void viewModelChanged();
    void blinkingChanged();
    void playingChanged();
    void speedIndexChanged();

private:
    MainViewModel* Vm() const;
    // Leaving the single-frame view or the review surface ends both.
    void OnPlaceChanged();
    void OnReferenceChanged();

    QPointer<MainViewModel> vm_;
    std::unique_ptr<QTimer> blinkTimer_;
    std::unique_ptr<QTimer> playTimer_;
    bool showsReference_ = false;
    int speedIndex_ = 1;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace qm
