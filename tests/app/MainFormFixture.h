// The main window as the window tests build it: a program folder of its
// own, a media folder beside it (with the output folder the window
// converts into), the window created and its source list ready. Also the
// program's windows as it starts them, for the tests that take pictures.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QString>

#include <memory>

#include "AppTestSupport.h"
#include "app/shell/AppWindows.h"
#include "app/shell/MainForm.h"

namespace quorvel::test {

class TMainFormFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ResetUserState();
    FProgram = MakeProgramFolder();
    FDir = QDir::cleanPath(FProgram + "../media");
    QDir(FDir).removeRecursively();
    QDir().mkpath(FDir + "/out");
    FForm = std::make_unique<TMainForm>(TAppServices{FProgram, {}, &FDesktop, Power()}, FSink);
    FForm->FormCreate();
    FForm->Ui().edDestinationFolder->setText(FDir + "/out");
    ASSERT_TRUE(FForm->PrepareSourceList()) << FSink.Log.join('\n').toStdString();
  }
  void TearDown() override { FForm.reset(); }
  // The power service the window gets (null: the system's).
  virtual TPowerService* Power() { return nullptr; }

  QString FProgram;
  QString FDir;  // the media folder; FDir + "/out" is the output folder
  TRecordingSink FSink;
  TRecordingDesktop FDesktop;
  std::unique_ptr<TMainForm> FForm;
};

// The program's windows as it starts them, from a fresh user state and
// program folder, the main one shown (the caller waits for it on screen).
struct TStartedWindows {
  TStartedWindows() {
    ResetUserState();
    Windows = std::make_unique<TAppWindows>(TAppServices{MakeProgramFolder(), {}, &Desktop});
    Main().show();
  }
  TMainForm& Main() { return Windows->Main(); }

  TRecordingDesktop Desktop;
  std::unique_ptr<TAppWindows> Windows;  // closed before Desktop goes
};

// AFolder emptied (made when missing); returns it.
inline QString FreshFolder(const QString& AFolder) {
  QDir(AFolder).removeRecursively();
  QDir().mkpath(AFolder);
  return AFolder;
}

}  // namespace quorvel::test
