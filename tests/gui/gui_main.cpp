// The Qt tests' main: one QApplication for the whole run, on the offscreen
// platform unless told otherwise, and no serial port of this machine ever
// probed (the tests point KIVO_COMn at their own devices where they want
// one).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "platform/beep.h"
#include "shell/gui/language.h"
#include "tools/demo_signal.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("KIVO_NO_SPLASH", "1", 0);
  for (int n = 1; n <= 8; ++n) ::setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 0);
  Beep_SetAudible(false);
  Register_DemoSignal();
  QApplication app(argc, argv);
  Load_QtGerman();  // as the program does: the tests see its German buttons
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
