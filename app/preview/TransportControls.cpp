#include "app/preview/TransportControls.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include "app/preview/PositionSlider.h"
#include "app/desktop/ExceptionGuard.h"
#include "app/sources/SourceList.h"
#include "media/player/CustomPlayer.h"

namespace quorvel {

namespace {
// The header keeps the states as numbers.
static_assert(psPlay == 0 && psStop == 4);
const QString kNoLength = QStringLiteral("00:00:00 / 00:00:00");
}  // namespace

TTransportControls::TTransportControls(const TWidgets& AWidgets, TFFPlayer& APlayer, TPlayState AInitialState)
    : FUi(AWidgets), FPlayer(APlayer), FLastState(AInitialState) {
  FUi.Play->setCheckable(true);
  FUi.Pause->setCheckable(true);
  FUi.Slider->setRange(0, kSliderMax);
  FUi.Slider->setPageStep(50);
  JumpToClickedPoint(FUi.Slider);
  FUi.PlayTime->setAlignment(Qt::AlignCenter);
  FUi.PlayTime->setText(kNoLength);
}

void TTransportControls::ConnectSlider(QObject* AContext, std::function<void()> AGrabbed,
                                       std::function<void()> ASettled, std::function<void()> AStepped) {
  QObject::connect(FUi.Slider, &QSlider::sliderPressed, AContext, AGrabbed);
  QObject::connect(FUi.Slider, &QSlider::sliderReleased, AContext, Guarded(ASettled));
  // A click on the track grabs the knob at the clicked point: it settles
  // when let go, not here.
  QObject::connect(FUi.Slider, &QAbstractSlider::actionTriggered, AContext,
                   [AContext, ASettled, AStepped](int AAction) {
                     if (AAction == QAbstractSlider::SliderMove || AAction == QAbstractSlider::SliderNoAction) return;
                     if (AStepped) AStepped();
                     QMetaObject::invokeMethod(
                         AContext, [ASettled] { RunGuarded(ASettled); }, Qt::QueuedConnection);
                   });
}

bool TTransportControls::Resumable() const {
  return FActive && (FLastState == psPause || FPlayer.PlayState() == psPause);
}

void TTransportControls::ShowButtons(bool APlaying, bool APaused) {
  FUi.Pause->setChecked(APaused);
  FUi.Play->setChecked(APlaying);
}

void TTransportControls::ShowPosition(int64_t APosition, bool AButtonHolds) {
  if (APosition >= 0 && FDuration > 0 && !(AButtonHolds && FLeftButtonDown()) && !FDragging)
    SetSlider(static_cast<int>(APosition * kSliderMax / FDuration));
  if (APosition > 0) FUi.PlayTime->setText(FormatMediaTime(APosition) + " / " + FormatMediaTime(FDuration));
}

void TTransportControls::ShowStopped() {
  SetSlider(kSliderMax);
  FUi.PlayTime->setText(FormatMediaTime(FDuration) + " / " + FormatMediaTime(FDuration));
}

void TTransportControls::ShowNoLength() {
  FDuration = 0;
  SetSlider(0);
  FUi.PlayTime->setText(kNoLength);
}

void TTransportControls::ReleaseKnob() {
  FDragging = false;
  const QSignalBlocker quiet(FUi.Slider);
  FUi.Slider->setSliderDown(false);
}

void TTransportControls::Settle(bool ASeek) {
  if (FTrackChanging || FLeftButtonDown()) return;
  if (ASeek && FDuration > 0) FPlayer.Seek(FDuration * FUi.Slider->value() / kSliderMax, 0, false);
  FDragging = false;
}

void TTransportControls::SetSlider(int AValue) {
  FTrackChanging = true;
  FUi.Slider->setValue(AValue);
  FTrackChanging = false;
}

}  // namespace quorvel
