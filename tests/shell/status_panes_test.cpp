#include <gtest/gtest.h>

#include <string>

#include "config/records.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "shell/image_store.h"
#include "shell/status_panes.h"
#include "support/fake_ui.h"

namespace {

DateTime At(int hours, int minutes, int seconds) {
  DateTime t{};
  t.hours = static_cast<std::uint8_t>(hours);
  t.minutes = static_cast<std::uint8_t>(minutes);
  t.seconds = static_cast<std::uint8_t>(seconds);
  t.day = 16;
  t.month = 12;
  t.year = 2026;
  return t;
}

std::string Pane(int id) {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  return Fake_Ui().paneText[id];
}

struct RunFlags {
  RunFlags() { Fake_Ui_Reset(); }
  ~RunFlags() {
    receptionState.runActive = 0;
    receptionState.pictureActive = 0;
    receptionState.phasingActive = 0;
    receptionState.stopSeen = 0;
    imageStore.lineCount = 0;
  }
};

// During a picture: its name once, then the line number; phasing or
// transmission with the turning bar; the stop signal sets the name-once
// flag again and says whether the timer waits.
TEST(StatusPanes, DuringARun) {
  RunFlags flags;
  Set_ReceptionStartTime(At(10, 0, 0));
  receptionState.runActive = 1;
  receptionState.pictureActive = 1;
  receptionState.phasingActive = 1;
  nameOnce = true;
  imageStore.lineCount = 42;

  Refresh_StatusPanes(At(10, 0, 4));
  EXPECT_EQ(Pane(9813), "MET-161226-1000");
  EXPECT_EQ(Pane(9814), "Einphasen ... |");
  EXPECT_EQ(Pane(9819), "Schaltuhr aus");
  EXPECT_FALSE(nameOnce);

  receptionState.phasingActive = 0;
  Refresh_StatusPanes(At(10, 0, 5));
  EXPECT_EQ(Pane(9813), "Zeile: 42");
  EXPECT_EQ(Pane(9814), "Übertragung /");
    for (int second : {6, 7}) {
    Refresh_StatusPanes(At(10, 0, second));
    EXPECT_EQ(Pane(9814), second == 6 ? "Übertragung -" : "Übertragung \\");
  }

  receptionState.pictureActive = 0;
  receptionState.stopSeen = 1;
  Refresh_StatusPanes(At(10, 0, 8));
  EXPECT_EQ(Pane(9814), "... Stopsignal");
  EXPECT_EQ(Pane(9819), "Schaltuhr aus") << "the timer is off";
  EXPECT_TRUE(nameOnce);
  EXPECT_EQ(Pane(9813), "Zeile: 42") << "the time pane keeps what it had";
}

// Automatic tuning's finding joins the status for the picture it was
// measured for, as the received tones' mistuning: a tuned input is the
// mirror image, so the demodulator's centre moved the other way.
TEST(StatusPanes, MeasuredMistuningJoinsTheStatus) {
  RunFlags flags;
  const std::uint32_t tuningBefore = soundTuning;
  receptionState.runActive = 1;
  receptionState.pictureActive = 1;
  nameOnce = false;
  soundAcquisition.tuningShiftHz = -85;
  soundAcquisition.tuningMeasured = 1;
  struct Case {
    std::uint32_t tuning;
    const char* text;
  };
  for (const Case c : {Case{1500, "Übertragung, Abstimmung +85 Hz /"}, Case{0, "Übertragung, Abstimmung -85 Hz /"}}) {
    soundTuning = c.tuning;
    Refresh_StatusPanes(At(10, 0, 5));
    EXPECT_EQ(Pane(9814), c.text);
  }
  // The drum speed the phasing lines showed joins it too.
  soundAcquisition.drumSpeedFound = 240;
  Refresh_StatusPanes(At(10, 0, 5));
  EXPECT_EQ(Pane(9814), "Übertragung, Abstimmung -85 Hz, 240 UpM /");
  soundAcquisition.drumSpeedFound = 0;
  soundAcquisition.tuningMeasured = 0;
  Refresh_StatusPanes(At(10, 0, 5));
  EXPECT_EQ(Pane(9814), "Übertragung /") << "nothing measured for this picture";
  soundTuning = tuningBefore;
  soundAcquisition.tuningShiftHz = 0;
}

// While a run waits for its start signal the panes keep what the start
// wrote into them.
TEST(StatusPanes, WaitingForTheStartSignalKeepsThePanes) {
  RunFlags flags;
  receptionState.runActive = 1;
  Pane_SetText(9814, "... wurde gestartet v");
  Refresh_StatusPanes(At(10, 0, 0));
  EXPECT_EQ(Pane(9814), "... wurde gestartet v");
  EXPECT_EQ(Fake_Ui().paneHistory.size(), 1u);
}

TEST(StatusPanes, WithoutARun) {
  RunFlags flags;
  converterType = 4;
  nameOnce = false;
  Refresh_StatusPanes(At(7, 8, 9));
  EXPECT_EQ(Pane(9813), "07:08:09 - Soundblaster");
  EXPECT_EQ(Pane(9814), "angehalten");
  EXPECT_EQ(Pane(9819), "Schaltuhr aus");
  EXPECT_TRUE(nameOnce);
  for (int type = 1; type <= 5; ++type) EXPECT_STRNE(Converter_Name(type), "") << type;
  EXPECT_STREQ(Converter_Name(6), "");
}

}  // namespace
