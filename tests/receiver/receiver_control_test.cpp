// The receiver dialog's arithmetic and its sending, against a recording
// driver that lives in this test program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "receiver/receiver_control.h"

namespace {

// Arguments are cut to 16 and 8 bits without a check, so a part above 65535 would wrap. The
// defaults, mode 1 and filter 3, are valid choices whose driver codes are 4 and 0.
ReceiverSetting Setting(unsigned g, unsigned m, unsigned k, unsigned h, unsigned mode = 1, unsigned filter = 3) {
  ReceiverSetting s{};
  s.frequencyGHz = static_cast<std::uint16_t>(g);
  s.frequencyMHz = static_cast<std::uint16_t>(m);
  s.frequencyKHz = static_cast<std::uint16_t>(k);
  s.frequencyHz = static_cast<std::uint16_t>(h);
  s.mode = static_cast<std::uint8_t>(mode);
  s.filter = static_cast<std::uint8_t>(filter);
  return s;
}

// ---------------------------------------------------------------- codes, text, limits

TEST(ReceiverCodes, ModesAndFiltersMapToTheDriverCodes) {
  // Modes without a driver code (0, 6, 7 and the 255 tried below) must give 0.
  const std::int32_t modes[] = {0, 4, 5, 3, 2, 6, 0, 0};  // index = dialog mode 0..7
  for (unsigned mode = 0; mode < 8; ++mode) EXPECT_EQ(Mode_Code(mode), modes[mode]) << mode;
  EXPECT_EQ(Mode_Code(255), 0);
  // Filter 3 has the real code 0, the same answer as the unknown filters 0 and 4, so the code
  // alone can't tell them apart.
  const std::int32_t filters[] = {0, 2, 1, 0, 0};
  for (unsigned filter = 0; filter < 5; ++filter) EXPECT_EQ(Filter_Code(filter), filters[filter]) << filter;
}

TEST(ReceiverFrequency, PartsHertzAndTextAgree) {
  struct Case {
    std::uint64_t hertz;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.000.000.000"},
      {7880000, "0.007.880.000"},
      {6453500, "0.006.453.500"},
      {29999999, "0.029.999.999"},
      {1296000001, "1.296.000.001"},
      {65535999999999, "65535.999.999.999"},
  };
  for (const Case& c : cases) {
    // Mode and filter start at non-zero values, so a split that cleared the whole setting would
    // show below.
    ReceiverSetting s = Setting(0, 0, 0, 0, 5, 1);
    Split_Hertz(c.hertz, s);
    EXPECT_EQ(Setting_Hertz(s), c.hertz);
    EXPECT_EQ(Frequency_Text(s), c.text);
    EXPECT_EQ(s.mode, 5) << "splitting leaves the mode alone";
    EXPECT_EQ(s.filter, 1);
  }
  // The round trip above would also pass if splitting and joining swapped the same two parts;
  // checking each field rules that out.
  ReceiverSetting split{};
  Split_Hertz(7880000, split);
  EXPECT_EQ(split.frequencyGHz, 0);
  EXPECT_EQ(split.frequencyMHz, 7);
  EXPECT_EQ(split.frequencyKHz, 880);
  EXPECT_EQ(split.frequencyHz, 0);
}

TEST(ReceiverFrequency, FieldLimitsFollowTheDriversRange) {
  struct Case {
    std::int32_t maximum;
    SpinLimits limits;
  };
  // The MHz limit is the maximum's own MHz part only while the maximum stays below 1 GHz: 29999999
  // gives 29. From 1 GHz on it opens to 999, since 1500000000 with a limit of 500 would shut out
  // 0.999 GHz.
  const Case cases[] = {
      {29999999, {0, 29, 999, 999}},    // the NRD-535: 29.999.999 Hz is the top
      {74800000, {0, 74, 999, 999}},    // an IC-7300
      {999999, {0, 0, 999, 999}},
      {1500000000, {1, 999, 999, 999}}, // reaching into GHz: every MHz below stays reachable
      {2147483647, {2, 999, 999, 999}},
      {0, {9, 999, 999, 999}},          // no range reported (RigOpen failed)
      {-5, {9, 999, 999, 999}},
  };
  for (const Case& c : cases) {
    const SpinLimits l = Spin_Limits(c.maximum);
    EXPECT_EQ(l.gigahertz, c.limits.gigahertz) << c.maximum;
    EXPECT_EQ(l.megahertz, c.limits.megahertz) << c.maximum;
    EXPECT_EQ(l.kilohertz, 999) << c.maximum;
    EXPECT_EQ(l.hertz, 999) << c.maximum;
  }
}

TEST(ReceiverFrequency, StationTextsBecomeWholeHertz) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t hertz;
  };
  // The texts are in kHz, so "6453,5" means 6453.5 × 1000 = 6453500 Hz. Digits past the third
  // decimal are below one hertz and are dropped.
  const Case cases[] = {
      {"6453,5", true, 6453500},
      {"7880", true, 7880000},
      {"7878,1", true, 7878100},
      {"4,001", true, 4001},           // exactly: 4.001 * 1000 in binary is 4000.99…
      {"8,0009", true, 8000},          // below one hertz: rounded down
      {"13882.5", true, 13882500},     // a point is taken as well
      {" +3855", true, 3855000},
      {"7880 kHz", true, 7880000},     // reading stops at the first foreign character
      {"6,453,5", true, 6453},         // only the first comma is the decimal sign
      {",5", true, 500},
      {"16971,0000000", true, 16971000},
      {"65535999999,999", true, 65535999999999},
      {"65536000000", false, 0},       // past 65535 GHz
      {"", false, 0},
      {"   ", false, 0},
      {"kHz", false, 0},
      {"-7880", false, 0},
      {",", false, 0},
      {"9999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // A marker value: a refused text must leave the caller's variable as it was, which the second
    // check tests for each row with ok = false.
    std::uint64_t hertz = 12345;
    EXPECT_EQ(Station_Hertz(c.text, std::strlen(c.text), hertz), c.ok) << c.text;
    EXPECT_EQ(hertz, c.ok ? c.hertz : 12345u) << c.text;
  }
  // The station record's field is 13 characters and need not end in a zero.
  const char field[13] = {'0', '0', '0', '0', '0', '7', '8', '8', '0', ',', '5', '0', '9'};
  std::uint64_t hertz = 0;
  // The length is what ends the reading here, as all 13 characters are used and no zero byte
  // follows. The leading zeros don't change the number: 7880.509 kHz.
  ASSERT_TRUE(Station_Hertz(field, sizeof field, hertz));
  EXPECT_EQ(hertz, 7880509u);
  // The opposite case: six characters, then seven zero bytes up to the full length. Reading must
  // end at the first zero byte.
  const char shortField[13] = "6453,5";
  ASSERT_TRUE(Station_Hertz(shortField, sizeof shortField, hertz));
  EXPECT_EQ(hertz, 6453500u);
}

// ---------------------------------------------------------------- sending

// What the recording driver and the pause saw, in order.
struct Event {
  std::string what;    // "item 9", "item 10", "item 4", "pause"
  std::int32_t value;  // the entry's value, or the pause in ms
  std::uint32_t port;
  // True when the entry holds nothing but its value; a pause has no entry and records true.
  bool otherBytesZero;
  // Memberwise comparison lets a test check a whole sequence, order included, with one EXPECT_EQ
  // on the vectors.
  bool operator==(const Event&) const = default;
};
// Shared by the recording functions, which get no pointer to the running test. It grows until
// cleared, so a test that sends more than once clears it in between.
std::vector<Event> events;

std::uint32_t Recording_SetData(std::uint32_t port, std::uint8_t item, void* entry) {
  // Items 4 and 10 take a choice entry (value at 4), the others a range
  // entry (value at 16): every other byte must be zero.
  const bool choice = item == RIG_ITEM_FILTER || item == RIG_ITEM_MODE;
  // Only the size of the entry that belongs to the item is copied; taking the range size for a
  // choice entry could read past the sender's object.
  const std::size_t size = choice ? sizeof(RigChoiceEntry) : sizeof(RigRangeEntry);
  const std::size_t valueAt = choice ? offsetof(RigChoiceEntry, value) : offsetof(RigRangeEntry, value);
  // Room for a range entry, which also has to be enough for a choice entry.
  unsigned char bytes[sizeof(RigRangeEntry)];
  std::memcpy(bytes, entry, size);
  std::int32_t value;
  // Copied out rather than read through a cast pointer, as the byte buffer promises no alignment
  // for a 32-bit value.
  std::memcpy(&value, bytes + valueAt, sizeof value);
  bool zero = true;
  for (std::size_t i = 0; i < size; ++i)
    if ((i < valueAt || i >= valueAt + 4) && bytes[i] != 0) zero = false;
  // Recorded before the result is returned, so a refused item, as in Refusing_Mode, is in the list
  // too.
  events.push_back({"item " + std::to_string(item), value, port, zero});
  return 1;  // true: sent
}

// Returns at once, so the tests check the requested waiting time without spending it. Port 0 and
// true are fillers that the expected pause events repeat.
void Recording_Pause(unsigned milliseconds) { events.push_back({"pause", static_cast<std::int32_t>(milliseconds), 0, true}); }

class ReceiverSend : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    // The pause function is set outside the fixture object and would outlast it, so TearDown has
    // to take it out again.
    Set_ReceiverPause(Recording_Pause);
    binding.setData = Recording_SetData;
    // Differs from the 0 recorded for pauses, so a send that loses the port is noticed.
    binding.port = 77;
  }
  void TearDown() override { Set_ReceiverPause(nullptr); }
  RigBinding binding;
};

TEST_F(ReceiverSend, TheSelectorChoosesWhatGoesToTheDriver) {
  // 7 880 000 Hz, FAX, schmal.
  const ReceiverSetting s = Setting(0, 7, 880, 0, 5, 1);
  const Event freq{"item 9", 7880000, 77, true}, mode{"item 10", 6, 77, true}, filter{"item 4", 2, 77, true},
      pause{"pause", 100, 0, true};
  struct Case {
    int selector;
    std::vector<Event> expected;
  };
  // Mode and filter are each followed by a 100 ms pause, the frequency by none. The order is part
  // of the expectation.
  const Case cases[] = {
      {SEND_ALL, {freq, mode, pause, filter, pause}},
      {SEND_FREQUENCY, {freq}},
      {SEND_MODE, {mode, pause}},
      {SEND_FILTER, {filter, pause}},
      {SEND_NOTHING, {}},
  };
  for (const Case& c : cases) {
    events.clear();
    Send_Setting(binding, s, c.selector);
    EXPECT_EQ(events, c.expected) << "selector " << c.selector;
  }
}

TEST_F(ReceiverSend, EveryChoiceSendsItsCode) {
  const std::int32_t modeCodes[] = {4, 5, 3, 2, 6};
  for (unsigned mode = 1; mode <= 5; ++mode) {
    events.clear();
    Send_Setting(binding, Setting(0, 0, 0, 0, mode, 3), SEND_MODE);
    // ASSERT, not EXPECT: the next line indexes the vector, which must not happen when it is
    // empty. The two events are the item and its pause.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value, modeCodes[mode - 1]) << mode;
  }
  const std::int32_t filterCodes[] = {2, 1, 0};
  for (unsigned filter = 1; filter <= 3; ++filter) {
    events.clear();
    Send_Setting(binding, Setting(0, 0, 0, 0, 1, filter), SEND_FILTER);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value, filterCodes[filter - 1]) << filter;
  }
}

TEST_F(ReceiverSend, FrequenciesBeyondTheEntryAreCappedAndNothingGoesWithoutADriver) {
  // 9999999999 Hz doesn't fit the entry's signed 32-bit value; it has to stop at 2147483647 and
  // not wrap round.
  Send_Setting(binding, Setting(9, 999, 999, 999), SEND_FREQUENCY);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, 2147483647);
  events.clear();
  RigBinding empty;
  // The frequency is 7 MHz, so the rule that 0 Hz is not sent can't be what keeps the list empty.
  // Pauses are left out as well.
  Send_Setting(empty, Setting(0, 7, 0, 0), SEND_ALL);
  EXPECT_TRUE(events.empty());
}

// A setting nobody made (0 Hz) never reaches the rig; mode and filter do.
TEST_F(ReceiverSend, AFrequencyOfZeroIsNeverSent) {
  const Event mode{"item 10", 6, 77, true}, filter{"item 4", 2, 77, true}, pause{"pause", 100, 0, true};
  // Leaving out the zero frequency doesn't count as a failure.
  EXPECT_TRUE(Send_Setting(binding, Setting(0, 0, 0, 0, 5, 1), SEND_ALL).ok);
  EXPECT_EQ(events, (std::vector<Event>{mode, pause, filter, pause}));
  events.clear();
  Send_Setting(binding, Setting(0, 0, 0, 0, 5, 1), SEND_FREQUENCY);
  EXPECT_TRUE(events.empty());
}

std::uint32_t lastError = 0;
// Accepts the frequency but refuses mode (87) and filter (50). Each call overwrites lastError, so
// the sender must fetch the code right after the refused call: asked only at the end, it would get
// 50 for the mode.
std::uint32_t Refusing_Mode(std::uint32_t port, std::uint8_t item, void* entry) {
  Recording_SetData(port, item, entry);
  lastError = item == RIG_ITEM_MODE ? 87 : item == RIG_ITEM_FILTER ? 50 : 0;
  return lastError == 0;
}
std::uint32_t Last_Error() { return lastError; }

// Every item is still sent; the first failure is the one told, with the
// driver's own code.
TEST_F(ReceiverSend, TheFirstFailureIsToldWithTheDriversCode) {
  binding.setData = Refusing_Mode;
  binding.getLastError = Last_Error;
  const RigOutcome outcome = Send_Setting(binding, Setting(0, 7, 880, 0, 5, 1), SEND_ALL);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.step, RIG_STEP_MODE);
  EXPECT_EQ(outcome.code, 87u);
  EXPECT_EQ(events.size(), 5u) << "frequency, mode, pause, filter, pause";
  // Without this entry point the failure is still reported, with code 0, and the null pointer must
  // not be called.
  binding.getLastError = nullptr;
  EXPECT_EQ(Send_Setting(binding, Setting(0, 7, 880, 0, 5, 1), SEND_FILTER).code, 0u) << "a driver without ordinal 12";
}

TEST(ReceiverMessages, AFailureNamesTheRigWhatWentWrongAndTheStep) {
  const std::string rig = "Hamlib: rigctld 127.0.0.1:4532";
  struct Case {
    int step;
    std::uint32_t code;
    const char* text;
  };
  // Codes 31, 640 and 0 all read as "antwortet nicht", with no colon after the rig's name; a code
  // without its own wording, such as 4, is shown as a number. Code 0 is also what a driver without
  // getLastError yields.
  const Case cases[] = {
      {RIG_STEP_OPEN, 31, "Hamlib: rigctld 127.0.0.1:4532 antwortet nicht (Verbindungsaufbau)"},
      {RIG_STEP_QUERY, 640, "Hamlib: rigctld 127.0.0.1:4532 antwortet nicht (Abfrage)"},
      {RIG_STEP_FREQUENCY, 0, "Hamlib: rigctld 127.0.0.1:4532 antwortet nicht (Frequenz setzen)"},
      {RIG_STEP_OPEN, 2, "Hamlib: rigctld 127.0.0.1:4532: Gerät nicht gefunden (Verbindungsaufbau)"},
      {RIG_STEP_OPEN, 5, "Hamlib: rigctld 127.0.0.1:4532: Zugriff verweigert (Verbindungsaufbau)"},
      {RIG_STEP_MODE, 87, "Hamlib: rigctld 127.0.0.1:4532: Einstellung ungültig (Betriebsart setzen)"},
      {RIG_STEP_FILTER, 50, "Hamlib: rigctld 127.0.0.1:4532: vom Empfänger nicht unterstützt (Filter setzen)"},
      {RIG_STEP_OPEN, 99, "Hamlib: rigctld 127.0.0.1:4532: Schnittstelle belegt (Verbindungsaufbau)"},
      {RIG_STEP_OPEN, 23,
       "Hamlib: rigctld 127.0.0.1:4532: Schnittstelle sendet ungefragt Daten – falsche Schnittstelle oder Bitrate? "
       "(Verbindungsaufbau)"},
      {RIG_STEP_OPEN, 4, "Hamlib: rigctld 127.0.0.1:4532: Fehler 4 (Verbindungsaufbau)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rig_FailureText(rig, {false, c.step, c.code}), c.text) << c.code;
}

TEST(ReceiverCodes, DriverCodesReadBackAsTheButtons) {
  // Starts at 1 because 0 is the answer for "no button".
  for (unsigned mode = 1; mode <= 5; ++mode) EXPECT_EQ(Setting_Mode(Mode_Code(mode)), mode);
  // Filter 3 goes out as code 0 and has to come back as 3, so a filter code of 0 must not be taken
  // for "none".
  for (unsigned filter = 1; filter <= 3; ++filter) EXPECT_EQ(Setting_Filter(Filter_Code(filter)), filter);
  EXPECT_EQ(Setting_Mode(1), 0u) << "a mode code without a button (CW on the NRD-535)";
  EXPECT_EQ(Setting_Filter(7), 0u);
}

}  // namespace
