/*
 * Feeds device error codes to Mci_Error_Report and checks the box it shows, its result and its
 * effect on the shared run flag. Both tests put that flag back to 0 at the end.
 */
#include <gtest/gtest.h>

#include "engine/reception_state.h"
#include "platform/wave_in.h"
#include "shell/error_reports.h"
#include "support/fake_ui.h"

namespace {

using Box = std::pair<std::string, std::string>;

TEST(MciErrorReport, ShowsTheDevicesTextAndEndsTheRun) {
  struct Case {
    std::uint32_t code;
    int result;
    std::vector<Box> boxes;
    std::uint32_t runActiveAfter;
  };
  const Case cases[] = {
      {0, 0, {}, 1},  // success: the run goes on
      {WAVERR_UNKNOWN_DEVICE, 1, {{"MMPM", Wave_ErrorText(WAVERR_UNKNOWN_DEVICE)}}, 0},
      {WAVERR_WAV_TRUNCATED, 1, {{"MMPM", "Die Audiodatei ist unvollständig (abgeschnitten)."}}, 0},
      {4242, 1, {{"MMPM", "Fehler 4242 des Aufnahmegeräts."}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Fake_Ui_Reset();
    // Set again for each case, so that a 0 afterwards comes from this call and not from the case
    // before.
    receptionState.runActive = 1;
    EXPECT_EQ(Mci_Error_Report(c.code), c.result);
    EXPECT_EQ(Fake_Ui_ErrorBoxes(), c.boxes);
    EXPECT_EQ(receptionState.runActive.load(), c.runActiveAfter);
  }
  receptionState.runActive = 0;
}

TEST(MciErrorReport, EveryTextFitsTheBox) {
  // Goes one code past WAVERR_DEVICE_FAILED, so the end of the range is covered too.
  for (std::uint32_t code = WAVERR_BASE; code <= WAVERR_DEVICE_FAILED + 1; ++code) {
    SCOPED_TRACE(code);
    Fake_Ui_Reset();
    EXPECT_EQ(Mci_Error_Report(code), 1);
    const auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].second.empty());
    // size() counts bytes, so an umlaut may use up two of the 128.
    EXPECT_LE(boxes[0].second.size(), 128u);
  }
  receptionState.runActive = 0;
}

}  // namespace
