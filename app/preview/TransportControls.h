// The transport of one of the window's players (the preview panel's and the
// trim dialog's): Play and Pause as checkable buttons that say what the
// player does, the position slider that follows the play position and seeks
// where it is let go, and the play time label ("position / length"). It
// keeps what both need to know about the open file: its length, whether it
// was opened and not stopped since, and the last play state the player
// reported. The owner keeps its own handlers and calls in here from them.
//
// Owner: the user-interface thread, as the panel that holds it.
#pragma once

#include <cstdint>
#include <functional>

#include "app/preview/PlayerLibraries.h"

class QAbstractButton;
class QLabel;
class QObject;
class QSlider;

namespace quorvel {

class TFFPlayer;
// The player's play states (media/player/CustomPlayer.h); declared here so that
// this header needs not the whole player.
enum TPlayState : int;

class TTransportControls {
public:
  // The slider's range: positions are shown in thousandths of the length.
  static constexpr int kSliderMax = 1000;

  struct TWidgets {
    QAbstractButton* Play = nullptr;
    QAbstractButton* Pause = nullptr;
    QSlider* Slider = nullptr;
    QLabel* PlayTime = nullptr;
  };
  // Makes Play and Pause checkable, sets the slider's range and its jump to
  // the clicked point, and shows no length. AInitialState: what LastState
  // says before the player reported any.
  TTransportControls(const TWidgets& AWidgets, TFFPlayer& APlayer, TPlayState AInitialState);

  // AGrabbed when the knob is pressed (also a click on the track), ASettled
  // when it is let go. A step by key or page settles once the slider took
  // its new value: AStepped runs at once (when given), ASettled queued.
  // Every call runs with AContext as its receiver, so none runs after it.
  void ConnectSlider(QObject* AContext, std::function<void()> AGrabbed, std::function<void()> ASettled,
                     std::function<void()> AStepped = {});

  void SetButtonProbe(TButtonProbe AProbe) { FLeftButtonDown = std::move(AProbe); }

  // What the player reported for the open file; 0 before and after a
  // failed open.
  int64_t Duration() const { return FDuration; }
  void SetDuration(int64_t ADuration) { FDuration = ADuration; }
  // A file was opened and not stopped since: playing or paused.
  bool Active() const { return FActive; }
  void SetActive(bool AActive) { FActive = AActive; }
  TPlayState LastState() const { return FLastState; }
  void SetLastState(TPlayState AState) { FLastState = AState; }
  // The user holds the knob.
  bool Dragging() const { return FDragging; }

  // A paused file that Play resumes: the player's own state counts too, as
  // the event saying so may still be on its way.
  bool Resumable() const;
  // Which of Play and Pause is down.
  void ShowButtons(bool APlaying, bool APaused);
  // The knob at APosition (unless held, and, with AButtonHolds, unless the
  // mouse button is down) and the label with it when past the start.
  void ShowPosition(int64_t APosition, bool AButtonHolds);
  // At the end: the knob at the right and the label saying the whole length.
  void ShowStopped();
  // No file's length: the label and slider as at start.
  void ShowNoLength();
  // A knob held when the last playback ended (its release went elsewhere)
  // is not held now.
  void ReleaseKnob();

  void Grab() { FDragging = true; }
  // The knob let go: seeks there when ASeek and the length is known (a
  // length the player could not tell gives no point to seek to). Nothing
  // while the slider is being set or the mouse button is still down.
  void Settle(bool ASeek);
  // Sets the knob without that counting as a move of the user's.
  void SetSlider(int AValue);

private:
  TWidgets FUi;
  TFFPlayer& FPlayer;
  TButtonProbe FLeftButtonDown = IsLeftButtonDown;
  int64_t FDuration = 0;
  bool FActive = false;
  TPlayState FLastState;
  bool FTrackChanging = false;  // the slider is being set, not dragged
  bool FDragging = false;
};

}  // namespace quorvel
