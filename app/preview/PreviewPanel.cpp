#include "app/preview/PreviewPanel.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/preview/PlayerScreen.h"
#include "app/desktop/ExceptionGuard.h"
#include "app/desktop/ReportSink.h"
#include "app/sources/SourceList.h"
#include "media/player/CustomPlayer.h"

namespace quorvel {

TPreviewPanel::TPreviewPanel(const TControls& AControls, TSourceList& AList, const TPlayerLibraries& ALibraries,
                             QObject* AParent)
    : QObject(AParent),
      FUi(AControls),
      FList(AList),
      FLibraries(ALibraries),
      FPlayer(std::make_unique<TFFPlayer>()),
      FTransport({AControls.Play, AControls.Pause, AControls.Slider, AControls.PlayTime}, *FPlayer, psPlay) {
  FPlayer->SetDisableDisplay(true);
  FPlayer->SetOnFileOpen([this](TObject*, int64_t ADuration, int, int, int& AWidth, int& AHeight) {
    FFPlayerFileOpen(ADuration, AWidth, AHeight);
  });
  FPlayer->SetOnPosition([this](TObject*, int64_t APTS) { RunGuarded([&] { FFPlayerPosition(APTS); }); });
  FPlayer->SetOnState([this](TObject*, TPlayState AState) { RunGuarded([&] { FFPlayerState(AState); }); });

  connect(FUi.Play, &QAbstractButton::clicked, this, Guarded([this](bool) { PlayButtonClick(); }));
  connect(FUi.Pause, &QAbstractButton::clicked, this, Guarded([this](bool) { PauseButtonClick(); }));
  connect(FUi.Stop, &QAbstractButton::clicked, this, Guarded([this](bool) { StopButtonClick(); }));
  FTransport.ConnectSlider(this, [this] { SliderGrabbed(); }, [this] { SliderSettled(); });
  connect(FList.Grid(), &QTableWidget::currentCellChanged, this, Guarded([this](int, int, int, int) { RowChanged(); }));
  connect(&FList.Rows(), &TSourceRows::Changed, this, Guarded([this](int, int) { RowChanged(); }));
}

TPreviewPanel::~TPreviewPanel() {
  // The handlers talk to this panel: none may run once it goes.
  FPlayer->SetOnPosition(nullptr);
  FPlayer->SetOnState(nullptr);
  FPlayer->Stop(true);
  FPlayer->SetOnFileOpen(nullptr);
}

bool TPreviewPanel::PrepareSdl() { return FLibraries.LoadSdl(*FPlayer, 0); }

QString TPreviewPanel::SelectedSource() const {
  const int sel = FList.SelectedIndex();
  return sel >= 0 ? FList.AudioFiles()[static_cast<size_t>(sel)].Source : QString();
}

void TPreviewPanel::RowChanged() {
  // A file playing or paused keeps its label: it still plays, whatever
  // row is chosen.
  if (FTransport.Active() || SelectedSource() == FShownSource) return;
  ShowNoLength();
}

void TPreviewPanel::ShowNoLength() {
  FShownSource.clear();
  FTransport.ShowNoLength();
}

void TPreviewPanel::PlayButtonClick() {
  // The player's own state: the event saying so may still be on its way.
  if (FTransport.Resumable()) {
    FPlayer->Resume();
    FTransport.ShowButtons(true, false);
    return;
  }
  const QString source = SelectedSource();
  if (source.isEmpty() || !QFileInfo(source).isFile()) {
    FUi.Play->setChecked(false);
    return;
  }
  OpenAudio(source);
}

void TPreviewPanel::PauseButtonClick() {
  if (!FTransport.Active()) {
    FUi.Pause->setChecked(false);
    return;
  }
  FPlayer->TogglePause();
  // One of the two at most stays down: the one that says what plays.
  const bool paused = FPlayer->Paused();
  FTransport.ShowButtons(!paused, paused);
}

void TPreviewPanel::PlayPauseClick() {
  const bool playing = FTransport.Active() && !FTransport.Resumable() && !FPlayer->Paused();
  if (playing)
    PauseButtonClick();
  else
    PlayButtonClick();
}

void TPreviewPanel::StopButtonClick() {
  FUi.Play->setChecked(false);
  FUi.Pause->setChecked(false);
  FPlayer->Stop(true);
  FTransport.SetActive(false);
  ShowScreen(false);
  FTransport.ShowStopped();
  FUi.Slider->update();
  // Played while another row was chosen: that row's file has no length here.
  RowChanged();
}

void TPreviewPanel::StopIfActive() {
  // Opened and neither stopped nor at its end since (the end runs Stop):
  // playing or paused. The state events may still be on their way.
  if (FTransport.Active()) StopButtonClick();
}

void TPreviewPanel::OpenAudio(const QString& AFileName) {
  TReportSink& report = FLibraries.Report();
  if (!FLibraries.LoadAV(*FPlayer)) {
    const QString error = QString::fromStdString(FPlayer->LastErrMsg());
    report.AddLogLine("-> " + error);
    report.ReportError(error, QStringLiteral("CLM_LoadAVLib"));
    FUi.Play->setChecked(false);
    return;
  }
  // Also when the list's preparation could not load it: the next play
  // tries again (a failure is reported there).
  if (!PrepareSdl()) {
    FUi.Play->setChecked(false);
    return;
  }
  FTransport.SetActive(false);
  // A knob held when the last playback ended (its release went to a dialog
  // that opened meanwhile) is not held now.
  FTransport.ReleaseKnob();
  // The length of the file before is not this one's, also when this one
  // does not open.
  ShowNoLength();
  // Pictures in the box; a sound alone needs no surface (and without a host
  // a video mode would open SDL's own window). Turning the display off
  // also turns the pictures off, so both are set for each file.
  FShowsPictures = FUi.Box && HasPictures(AFileName);
  FPlayer->SetDisableDisplay(!FShowsPictures);
  if (FShowsPictures) FPlayer->SetDisableVideo(false);
  ShowScreen(FShowsPictures);
  if (!FPlayer->Open(AFileName.toStdString(), FShowsPictures ? FScreen : nullptr, false)) {
    ShowScreen(false);
    const QString error = QString::fromStdString(FPlayer->LastErrMsg());
    report.AddLogLine("-> " + error);
    report.ReportError(error, QStringLiteral("CLM_FFPlayerOpen"));
    FUi.Play->setChecked(false);
    return;
  }
  FTransport.SetActive(true);
  FShownSource = AFileName;
  FTransport.ShowButtons(true, false);
}

void TPreviewPanel::FFPlayerFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
  if (FShowsPictures && FScreen) {
    AScreenWidth = FScreen->width();
    AScreenHeight = FScreen->height();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // No drawing surface: the desktop's size.
    AScreenWidth = screen->size().width();
    AScreenHeight = screen->size().height();
  }
  FTransport.SetDuration(ADuration);
}

void TPreviewPanel::FFPlayerPosition(int64_t APosition) {
  // The knob stays where the mouse holds it.
  FTransport.ShowPosition(APosition, true);
}

void TPreviewPanel::FFPlayerState(TPlayState AState) {
  FTransport.SetLastState(AState);
  if (AState == psEnd) StopButtonClick();
}

bool TPreviewPanel::HasPictures(const QString& AFileName) const {
  // Rows of one file were probed alike: the first says it.
  for (const TAudioFile& row : FList.AudioFiles())
    if (row.Source == AFileName) return row.HasPictures;
  return false;
}

void TPreviewPanel::ShowScreen(bool AShow) {
  if (!FUi.Box || (!FScreen && !AShow)) return;
  if (!FScreen) {
    // Made when first needed: a native window inside the main window costs
    // its drawing something, and most rows are sounds.
    FScreen = new TPlayerScreen(FUi.Box);
    FScreen->setObjectName("scrPreview");
    auto* layout = new QVBoxLayout(FUi.Box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FScreen);
  }
  FScreen->setVisible(AShow);
  // Its size now: the player asks for it as soon as the file opens.
  if (AShow) FUi.Box->layout()->activate();
}

void TPreviewPanel::SliderGrabbed() { FTransport.Grab(); }

// A stopped panel has nothing to seek in.
void TPreviewPanel::SliderSettled() { FTransport.Settle(FTransport.Active()); }

}  // namespace quorvel
