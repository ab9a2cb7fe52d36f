// The dialogs need an application object before the first test.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/beep.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Beep_SetAudible(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
