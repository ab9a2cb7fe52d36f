#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/error_reports.h"
#include "support/fake_ui.h"

namespace {

using Box = std::pair<std::string, std::string>;

TEST(DosErrorReport, ShowsTheCodesTextUnderItsCaption) {
  struct Case {
    std::uint32_t code;
    int result;
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {0, 0, {}},
      {1000, 0, {}},  // the serial set-up's offsets alone are success
      {1500, 0, {}},
      {2000, 0, {}},
      {31 + 1000, 1, {{"DOS-Control-Fehler", "[031] allgemeiner Fehler (SET_BAUDRATE)"}}},
      {31 + 1500, 1, {{"DOS-Control-Fehler", "[031] allgemeiner Fehler (SET_LINECTRL)"}}},
      {31 + 2000, 1, {{"DOS-Control-Fehler", "[031] allgemeiner Fehler (SET_DCBPARAM)"}}},
      {206, 1, {{"DOS-Control-Fehler", "[206] Dateiname zu lang"}}},
      {7, 1, {{"DOS-Control-Fehler", ""}}},              // no text for this code
      {640, 1, {{"DOS-Control-Fehler", ""}}},            // our time-out code has none either
      {1005, 1, {{"DOS-Control-Fehler", ""}}},           // nor has 1000 + 5
      {0xFFFFFFFFu, 1, {{"DOS-Control-Fehler", ""}}},    // far beyond the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Fake_Ui_Reset();
    EXPECT_EQ(Dos_Error_Report(c.code), c.result);
    EXPECT_EQ(Fake_Ui_ErrorBoxes(), c.boxes);
  }
}

TEST(GpiErrorReport, FormatsDeviceAndEngineErrors) {
  struct Case {
    std::uint32_t lastError;
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {0x80000 + 0x2005, {{"GPI_ERROR", "PMERR (ext. Gerät): 8197 = 0x2005 \n Init_Bitmaps: 581"}}},
      {0x2005, {{"GPI_ERROR", "PMERR (int. Gerät): 8197 = 0x2005 \n Init_Bitmaps: 581"}}},
      {0x1F, {{"GPI_ERROR", "PMERR (int. Gerät): 31 = 0x  1f \n Init_Bitmaps: 581"}}},
      {0x80000 + 0x7000, {}},  // device code out of range
      {0x7000, {}},
      {0x80000, {}},           // neither above the device base nor a small code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastError);
    Fake_Ui_Reset();
    Gpi_Error_Report("Init_Bitmaps: 581", c.lastError);
    EXPECT_EQ(Fake_Ui_ErrorBoxes(), c.boxes);
  }
}

}  // namespace
