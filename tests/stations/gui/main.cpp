// The dialogs need an application object before the first test.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/beep.h"

int main(int argc, char** argv) {
  // The dialogs never need a display: also when the build lists the tests
  // (that run does not get the test environment).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Beep_SetAudible(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
