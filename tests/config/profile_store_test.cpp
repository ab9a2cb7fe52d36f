/*
 * Checks that the settings survive a write and a read of the profile, and what applies when a key
 * or the whole file is missing, damaged or foreign. The usual path is that Set_Distinctive fills
 * the global settings, Write_Profile stores them, Edit_Key spoils one stored key, Scramble
 * overwrites the globals, and Read_Profile has to bring back the stored value or the default. Take
 * and Expect_Same compare the state before and after. Scramble has to come after the write, or its
 * values would be the ones stored. The settings are globals shared by the tests, while the profile
 * file lies in a fresh directory for each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config/demo_profile.h"
#include "config/profile_store.h"
#include "config/records.h"
#include "platform/profile.h"
#include "shell/image_store.h"
#include "shell/view_zoom.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

namespace {

// Every key of the whole-set write with its stored size.
const std::map<std::string, std::size_t> kWholeSet = {
    {"KIVO-Fenster", 36},      {"KIVO-Port", 26},          {"KIVO-PortNr", 4},
    {"KIVO-KWRx", 272},        {"KIVO-BMP_CX", 4},         {"KIVO-Bit_per_Pixel", 4},
    {"KIVO-StartStop", 32},    {"KIVO-EinstRX", 10},       {"KIVO-DekBefehle", 32},
    {"KIVO-Priorität", 4},     {"KIVO-save", 4},           {"KIVO-Breite", 4},
    {"KIVO-korrpos", 6},       {"KIVO-korr", 120},         {"KIVO-Konverter", 1},
    {"KIVO-BMPCount", 4},      {"KIVO-Autostart", 4},      {"KIVO-SB-Input", 4},
    {"KIVO-Film-Frame", 4},    {"KIVO-Film-dx", 4},        {"KIVO-Film-dy", 4},
};

// Our own keys written beside the whole set: the sound card's device,
// tuning and demodulator, the view's zoom.
constexpr std::size_t kOwnKeys = 4;

// Byte i gets seed + 7 * i, cut to eight bits: seed 2 gives 2, 9, 16 and so on. Two different
// seeds differ at every offset, so a record that is only partly read back cannot compare equal by
// chance. For an array, T is the whole array type, so correctionTable is filled over all its 120
// bytes. Use it for plain records only, since it would destroy the inside of a std::string.
template <typename T>
void Fill(T& record, std::uint8_t seed) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
}

// Compares the raw memory, padding included, so the records need no comparison operator. As with
// Fill, T may be a whole array, but it must not be a type that holds pointers to its data, such as
// std::string.
template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// All stored values, so that a test can set them, write, scramble and
// compare after reading back.
struct Snapshot {
  SWP placement;
  SerialPortSettings port;
  StartStopSettings startStop;
  CommandSettings commands;
  PriorityChoice priority;
  ReceiverBinding binding;
  ReceiverSetting receiver;
  std::int16_t corrections[6][10];
  std::uint8_t positions[6];
  std::uint8_t converter;
  std::uint32_t portNr, save, start, input, frameRate, dx, dy, width, bpp, tuning, demodulator;
  std::int32_t colours, blitPoints, zoom;
  std::string device;
};

// Copies by value, so a snapshot stays as it was when Scramble overwrites the globals. The window
// placement comes in as a parameter because Write_Profile and Read_Profile also take it as an
// argument.
Snapshot Take(const SWP& placement) {
  Snapshot s{};
  s.placement = placement;
  s.port = serialPortSettings;
  s.startStop = startStopSettings;
  s.commands = commandSettings;
  s.priority = priorityChoice;
  s.binding = receiverBinding;
  s.receiver = receiverSetting;
  std::memcpy(s.corrections, correctionTable, sizeof correctionTable);
  std::memcpy(s.positions, correctionPositions, sizeof correctionPositions);
  s.converter = converterType;
  s.portNr = portIndex;
  s.save = autoSave;
  s.start = autoStart;
  s.input = soundInput;
  s.frameRate = filmFrameRate;
  s.dx = filmWidth;
  s.dy = filmHeight;
  s.width = imageStore.width;
  s.bpp = imageStore.bitsPerPixel;
  s.colours = imageStore.colourCount;
  s.blitPoints = imageStore.lineBlitPoints;
  s.zoom = imageStore.zoomCommand;
  s.device = soundDevice;
  s.tuning = soundTuning;
  s.demodulator = soundDemodulator;
  return s;
}

// Distinctive values everywhere, none of them a default.
SWP Set_Distinctive() {
  SWP placement;
  Fill(placement, 1);
  // Each record has a seed of its own, so the bytes of one record read into another would not
  // compare equal either.
  Fill(serialPortSettings, 2);
  Fill(startStopSettings, 3);
  Fill(commandSettings, 4);
  Fill(priorityChoice, 5);
  Fill(receiverBinding, 6);
  Fill(receiverSetting, 7);
  Fill(correctionTable, 8);
  Fill(correctionPositions, 9);
  converterType = 4;
  portIndex = 5;
  autoSave = 1;
  autoStart = 1;
  soundInput = 1;
  filmFrameRate = 12;
  filmWidth = 640;
  filmHeight = 480;
  // These differ from what a missing key gives: width 8000 against 0, colours 64 against 256, blit
  // points 4 against 3, and a depth of 8 against 1 when that key alone is missing.
  imageStore.width = 8000;
  imageStore.bitsPerPixel = 8;
  imageStore.colourCount = 64;
  imageStore.lineBlitPoints = 4;
  imageStore.zoomCommand = 311;  // 1:4, not what a new profile gets
  soundDevice = "file:/tmp/fax.wav";
  soundTuning = 1500;
  soundDemodulator = 1;  // the quadrature demodulator: not what a new profile gets
  return placement;
}

// Each seed lies 0xBF above the one Set_Distinctive uses for the same record, so every byte
// changes. Whatever holds its old value after Read_Profile must therefore have come from the file.
// The image store is left out; the tests count on Read_Profile to clear it.
void Scramble() {
  SWP ignored;
  Fill(ignored, 0xC0);
  Fill(serialPortSettings, 0xC1);
  Fill(startStopSettings, 0xC2);
  Fill(commandSettings, 0xC3);
  Fill(priorityChoice, 0xC4);
  Fill(receiverBinding, 0xC5);
  Fill(receiverSetting, 0xC6);
  Fill(correctionTable, 0xC7);
  Fill(correctionPositions, 0xC8);
  // 77 fits the single byte of converterType and equals none of the numbers Set_Distinctive
  // stores.
  converterType = portIndex = autoSave = autoStart = soundInput = 77;
  filmFrameRate = filmWidth = filmHeight = soundTuning = soundDemodulator = 77;
  soundDevice = "scrambled";
}

// Records are compared as bytes and report only true or false; the single values use EXPECT_EQ, so
// a failure prints both sides. No check ends the function, so one run shows all the fields that
// differ. Failures are reported at these lines, which is why callers that loop over cases set a
// SCOPED_TRACE.
void Expect_Same(const Snapshot& want, const Snapshot& got) {
  EXPECT_TRUE(SameBytes(want.placement, got.placement));
  EXPECT_TRUE(SameBytes(want.port, got.port));
  EXPECT_TRUE(SameBytes(want.startStop, got.startStop));
  EXPECT_TRUE(SameBytes(want.commands, got.commands));
  EXPECT_TRUE(SameBytes(want.priority, got.priority));
  EXPECT_TRUE(SameBytes(want.binding, got.binding));
  EXPECT_TRUE(SameBytes(want.receiver, got.receiver));
  EXPECT_TRUE(SameBytes(want.corrections, got.corrections));
  EXPECT_TRUE(SameBytes(want.positions, got.positions));
  EXPECT_EQ(want.converter, got.converter);
  EXPECT_EQ(want.portNr, got.portNr);
  EXPECT_EQ(want.save, got.save);
  EXPECT_EQ(want.start, got.start);
  EXPECT_EQ(want.input, got.input);
  EXPECT_EQ(want.frameRate, got.frameRate);
  EXPECT_EQ(want.dx, got.dx);
  EXPECT_EQ(want.dy, got.dy);
  EXPECT_EQ(want.width, got.width);
  EXPECT_EQ(want.bpp, got.bpp);
  EXPECT_EQ(want.colours, got.colours);
  EXPECT_EQ(want.blitPoints, got.blitPoints);
  EXPECT_EQ(want.device, got.device);
  EXPECT_EQ(want.tuning, got.tuning);
  EXPECT_EQ(want.demodulator, got.demodulator);
  EXPECT_EQ(want.zoom, got.zoom);
}

// Points the profile path at a directory made for the test, where no file exists until the test
// writes one. Of the settings globals only currentStation is put back afterwards, so a test has to
// set the others it depends on.
class ProfileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kivo-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/KIVO.INI";
    Set_ProfilePath(path_);
    savedStation_ = currentStation;
  }
  void TearDown() override {
    Set_ProfilePath("KIVO.INI");
    currentStation = savedStation_;
    std::filesystem::remove_all(dir_);
  }

  // Rewrites the stored file with one key removed or replaced by `bytes`.
  void Edit_Key(const std::string& key, const std::vector<std::uint8_t>* bytes) {
    Profile* prf = Profile_Open(path_);
    ASSERT_NE(prf, nullptr);
    if (bytes) {
      ASSERT_TRUE(Profile_Write(prf, "KIVO", key, bytes->data(), bytes->size()));
    } else {
      // The erase goes straight into the map, past Profile_Write, so the change is marked by hand
      // on the next line. Expecting exactly one erased key catches a misspelt name, which would
      // otherwise test an undamaged file.
      ASSERT_EQ(prf->apps["KIVO"].erase(key), 1u) << key;
      prf->dirty = true;
    }
    ASSERT_EQ(Profile_Close(prf), 0u);
  }

  // Returns a copy of the keys as the file holds them, taken before Profile_Close ends the use of
  // the handle. It checks with EXPECT because the ASSERT macros return without a value and so
  // cannot stand in a function that returns one; the empty map takes their place.
  std::map<std::string, std::vector<std::uint8_t>> Stored() {
    Profile* prf = Profile_Open(path_);
    EXPECT_NE(prf, nullptr);
    if (!prf) return {};
    auto keys = prf->apps["KIVO"];
    Profile_Close(prf);
    return keys;
  }

  std::string dir_, path_;
  StationEntry savedStation_{};
};

// Round trip of the complete set. The file is examined first and read back second, so an error
// that writing and reading share, such as a wrong record size or byte order, shows up in the first
// half even if the values come back right.
TEST_F(ProfileStore, EveryKeySurvivesWriteAndRead) {
  const SWP placement = Set_Distinctive();
  const Snapshot written = Take(placement);
  ASSERT_EQ(Write_Profile(placement), 0u);

  // The file holds the 21 whole-set keys with their record sizes and our
  // three sound-card keys, nothing else (the printer keys are not ours).
  const auto stored = Stored();
  for (const auto& [key, size] : kWholeSet) {
    const auto it = stored.find(key);
    ASSERT_NE(it, stored.end()) << key;
    EXPECT_EQ(it->second.size(), size) << key;
  }
  EXPECT_EQ(stored.count("KIVO-SB-Device"), 1u);
  ASSERT_EQ(stored.count("KIVO-SB-Abstimmung"), 1u);
  EXPECT_EQ(stored.at("KIVO-SB-Abstimmung").size(), 4u);
  ASSERT_EQ(stored.count("KIVO-SB-Demodulator"), 1u);
  EXPECT_EQ(stored.at("KIVO-SB-Demodulator"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  ASSERT_EQ(stored.count("KIVO-Zoom"), 1u);
  EXPECT_EQ(stored.at("KIVO-Zoom"), (std::vector<std::uint8_t>{0x37, 0x01, 0, 0})) << "311 as 32 bits";
  // The 21 keys of kWholeSet and the four own keys were each found above, so a total of 25 leaves
  // no room for a further key.
  EXPECT_EQ(stored.size(), kWholeSet.size() + kOwnKeys);
  // Stored as the records lie in memory, little-endian.
  EXPECT_EQ(stored.at("KIVO-Film-dx"), (std::vector<std::uint8_t>{0x80, 0x02, 0, 0}));
  EXPECT_EQ(stored.at("KIVO-Konverter"), (std::vector<std::uint8_t>{4}));

  Scramble();
  // Neither field has a key of its own in the file, so the zeros expected below can only come from
  // clearing the store. Without these two values the test could not tell a cleared store from an
  // untouched one.
  imageStore.zoom = 3.0f;
  imageStore.height = 99;
  SWP readBack{};
  EXPECT_EQ(Read_Profile(readBack), 1);
  Expect_Same(written, Take(readBack));
  // The image store was cleared before its stored fields came in.
  EXPECT_EQ(imageStore.zoom, 0.0f);
  EXPECT_EQ(imageStore.height, 0);
  EXPECT_EQ(printerConfigured, 0u);
}

TEST_F(ProfileStore, WithoutFileEveryDefaultApplies) {
  // Values whose default is "unchanged" keep what was there before.
  Fill(correctionTable, 0x11);
  // Each call uses a seed of its own, so the first byte is 0x22 and the check on
  // correctionPositions[0] further down proves that the positions were left alone.
  Fill(correctionPositions, 0x22);
  Fill(commandSettings, 0x33);
  // This record is mixed: commandsAccepted and slewRate are reset to 0, while the shift command,
  // its index and the FM choice keep their values. The copy is needed to check the second group.
  const CommandSettings commandsBefore = commandSettings;
  std::int16_t tableBefore[6][10];
  std::memcpy(tableBefore, correctionTable, sizeof tableBefore);
  Fill(serialPortSettings, 0x44);
  printerConfigured = 1;
  SWP placement;
  Fill(placement, 0x55);
  const SWP placementBefore = placement;

  // The result is 0 because required keys are missing, although every setting has a usable value
  // afterwards.
  EXPECT_EQ(Read_Profile(placement), 0);

  EXPECT_TRUE(SameBytes(placement, placementBefore));
  EXPECT_TRUE(SameBytes(serialPortSettings, SerialPortSettings{}));
  EXPECT_EQ(portIndex, 0u);
  EXPECT_STREQ(receiverBinding.driverName, "kein Empfänger angegeben");
  EXPECT_EQ(receiverBinding.driverIndex, -1);
  EXPECT_EQ(receiverBinding.receiverEnabled, 0u);
  EXPECT_EQ(receiverSetting.mode, 1);
  EXPECT_EQ(receiverSetting.filter, 3);
  EXPECT_EQ(receiverSetting.frequencyKHz, 0);
  EXPECT_EQ(printerConfigured, 0u);
  EXPECT_EQ(imageStore.width, 0u);
  // A new profile shows the demodulator's grey levels ("256 Graustufen").
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(startStopSettings.decoder, 2);
  EXPECT_EQ(startStopSettings.hardwareMode, 0u);
  EXPECT_EQ(commandSettings.commandsAccepted, 0u);
  EXPECT_EQ(commandSettings.slewRate, 0);
  EXPECT_EQ(0, std::memcmp(commandSettings.shiftCommand, commandsBefore.shiftCommand, 9));
  EXPECT_EQ(commandSettings.shiftIndex, commandsBefore.shiftIndex);
  EXPECT_EQ(commandSettings.fmSelected, commandsBefore.fmSelected);
  EXPECT_EQ(priorityChoice.zero[0], 0);
  EXPECT_EQ(priorityChoice.zero[1], 0);
  EXPECT_EQ(priorityChoice.priorityClass, 2);
  EXPECT_EQ(priorityChoice.priorityDelta, 0);
  EXPECT_EQ(autoSave, 0u);
  EXPECT_EQ(imageStore.lineBlitPoints, 3);
  EXPECT_EQ(0, std::memcmp(correctionTable, tableBefore, sizeof tableBefore));
  EXPECT_EQ(correctionPositions[0], 0x22);
  EXPECT_EQ(converterType, 3);
  EXPECT_EQ(imageStore.bitsPerPixel, 8u);
  EXPECT_EQ(autoStart, 0u);
  EXPECT_EQ(soundInput, 0u);
  EXPECT_EQ(filmFrameRate, 1u);
  EXPECT_EQ(filmWidth, 320u);
  EXPECT_EQ(filmHeight, 240u);
  EXPECT_EQ(soundDevice, "default");
  EXPECT_EQ(soundTuning, 1500u);
  EXPECT_EQ(soundDemodulator, kDefaultSoundDemodulator);
  EXPECT_EQ(imageStore.zoomCommand, kZoomFit) << "a new profile shows the whole chart";
  // Reading never creates the file.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Removing one key changes the result only for the required ones, and only
// that key falls back to its default.
TEST_F(ProfileStore, EachMissingKeyTakesItsDefaultAlone) {
  // A result of 0 marks a required key, 1 an optional one. The 25 rows cover the 21 keys of
  // kWholeSet and the four own keys, so a key added to the profile needs a row here and, below, a
  // line with its default.
  struct Case {
    const char* key;
    int result;
  };
  const Case cases[] = {
      {"KIVO-Fenster", 0},    {"KIVO-Port", 0},        {"KIVO-PortNr", 0},     {"KIVO-KWRx", 0},
      {"KIVO-EinstRX", 0},    {"KIVO-BMP_CX", 0},      {"KIVO-Bit_per_Pixel", 0},
      {"KIVO-StartStop", 0},  {"KIVO-DekBefehle", 0},  {"KIVO-Priorität", 0}, {"KIVO-korrpos", 0},
      {"KIVO-korr", 0},       {"KIVO-Konverter", 0},   {"KIVO-BMPCount", 0},  {"KIVO-save", 1},
      {"KIVO-Breite", 1},     {"KIVO-Autostart", 1},   {"KIVO-SB-Input", 1},  {"KIVO-Film-Frame", 1},
      {"KIVO-Film-dx", 1},    {"KIVO-Film-dy", 1},     {"KIVO-SB-Device", 1}, {"KIVO-SB-Abstimmung", 1},
      {"KIVO-SB-Demodulator", 1}, {"KIVO-Zoom", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each round starts from the full set again: the write puts back the key that the round before
    // removed, so only one key is missing at a time.
    const SWP placement = Set_Distinctive();
    Snapshot expected = Take(placement);
    ASSERT_EQ(Write_Profile(placement), 0u);
    Edit_Key(c.key, nullptr);
    const std::string key = c.key;
    if (key == "KIVO-Port") expected.port = SerialPortSettings{};
    if (key == "KIVO-PortNr") expected.portNr = 0;
    if (key == "KIVO-BMP_CX") expected.width = 0;
    // The key names do not match the fields they fill. "KIVO-Bit_per_Pixel" holds colourCount,
    // "KIVO-BMPCount" holds bitsPerPixel and "KIVO-Breite" holds lineBlitPoints, so look up the
    // field here before changing a default.
    if (key == "KIVO-Bit_per_Pixel") expected.colours = 256;
    // The bitmap's depth alone missing: the grey levels' depth only where
    // the profile names no depth at all, one bit where it names one.
    if (key == "KIVO-Konverter") expected.converter = 3;
    if (key == "KIVO-BMPCount") expected.bpp = 1;
    if (key == "KIVO-save") expected.save = 0;
    if (key == "KIVO-Breite") expected.blitPoints = 3;
    if (key == "KIVO-Autostart") expected.start = 0;
    if (key == "KIVO-SB-Input") expected.input = 0;
    if (key == "KIVO-Film-Frame") expected.frameRate = 1;
    if (key == "KIVO-Film-dx") expected.dx = 320;
    if (key == "KIVO-Film-dy") expected.dy = 240;
    if (key == "KIVO-SB-Device") expected.device = "default";
    if (key == "KIVO-SB-Abstimmung") expected.tuning = 1500;
    if (key == "KIVO-SB-Demodulator") expected.demodulator = kDefaultSoundDemodulator;
    if (key == "KIVO-Zoom") expected.zoom = kZoomFit;
    if (key == "KIVO-KWRx") {
      expected.binding = ReceiverBinding{};
      std::strcpy(expected.binding.driverName, "kein Empfänger angegeben");
      expected.binding.driverIndex = -1;
    }
    if (key == "KIVO-EinstRX") {
      expected.receiver = ReceiverSetting{};
      expected.receiver.mode = 1;
      expected.receiver.filter = 3;
    }
    if (key == "KIVO-StartStop") {
      expected.startStop = StartStopSettings{};
      expected.startStop.decoder = 2;
    }
    if (key == "KIVO-Priorität") expected.priority = PriorityChoice{{0, 0}, 2, 0};

    // The scrambling has to stand between the defaults above and the three copies below. Those
    // keys have no default for the whole record, so what is expected is the content the globals
    // have just before Read_Profile.
    Scramble();
    // Keys whose default is "as it was" must keep the scrambled value.
    if (key == "KIVO-korr") std::memcpy(expected.corrections, correctionTable, sizeof correctionTable);
    if (key == "KIVO-korrpos") std::memcpy(expected.positions, correctionPositions, sizeof correctionPositions);
    if (key == "KIVO-DekBefehle") {
      expected.commands = commandSettings;
      expected.commands.commandsAccepted = 0;
      expected.commands.slewRate = 0;
    }
    SWP readBack;
    Fill(readBack, 0xEE);
    // The placement has no default either: the caller's own bytes, filled with seed 0xEE, must
    // come back unchanged.
    if (key == "KIVO-Fenster") expected.placement = readBack;

    EXPECT_EQ(Read_Profile(readBack), c.result);
    Expect_Same(expected, Take(readBack));
  }
}

// A value of another size than its record is a missing key: nothing of it
// is read, the default applies, and a required key makes the result 0.
TEST_F(ProfileStore, ValueOfWrongSizeCountsAsMissing) {
  struct Case {
    const char* key;
    std::size_t size;
    int result;
  };
  const Case cases[] = {
      {"KIVO-Port", 25, 0},        // short
      {"KIVO-Port", 27, 0},        // long
      {"KIVO-korr", 60, 0},        // half a table
      {"KIVO-Konverter", 4, 0},    // an integer where a byte belongs
      {"KIVO-Film-dx", 2, 1},      // optional: default, result stays 1
      {"KIVO-Fenster", 0, 0},      // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " with " + std::to_string(c.size) + " bytes");
    const SWP placement = Set_Distinctive();
    ASSERT_EQ(Write_Profile(placement), 0u);
    // Size 0 gives an empty value, so the key exists in the file but holds nothing. This differs
    // from the test above, where the key itself is gone.
    const std::vector<std::uint8_t> odd(c.size, 0x5A);
    Edit_Key(c.key, &odd);
    Scramble();
    std::int16_t tableBefore[6][10];
    // Taken after Scramble, since a table of the wrong size must leave the scrambled entries
    // standing, not bring back the written ones.
    std::memcpy(tableBefore, correctionTable, sizeof tableBefore);
    SWP readBack;
    Fill(readBack, 0xEE);
    const SWP placementBefore = readBack;

    EXPECT_EQ(Read_Profile(readBack), c.result);
    const std::string key = c.key;
    if (key == "KIVO-Port") {
      EXPECT_TRUE(SameBytes(serialPortSettings, SerialPortSettings{}));
    }
    if (key == "KIVO-korr") {
      EXPECT_EQ(0, std::memcmp(correctionTable, tableBefore, sizeof tableBefore));
    }
    if (key == "KIVO-Konverter") {
      EXPECT_EQ(converterType, 3);
    }
    if (key == "KIVO-Film-dx") {
      EXPECT_EQ(filmWidth, 320u);
    }
    if (key == "KIVO-Fenster") {
      EXPECT_TRUE(SameBytes(readBack, placementBefore));
    }
    // Everything else still came in.
    EXPECT_EQ(filmHeight, 480u);
    EXPECT_EQ(soundTuning, 1500u);
  }
}

// "KIVO-SB-Demodulator" names one of two demodulators. Any other value is
// as damaged as a wrongly sized one: the default applies, the rest of the
// profile still comes in, the result stays 1 (the key is our own, never
// required), and the next write stores the default.
TEST_F(ProfileStore, DemodulatorKeyTakesOnlyItsTwoValues) {
  struct Case {
    std::vector<std::uint8_t> stored;
    std::uint32_t want;
  };
  // The values are little-endian 32-bit numbers, so {1, 0, 0, 1} reads as 0x01000001 and not as 1.
  // The last row would mean 1 if its size were not checked.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},
      {{1, 0, 0, 0}, 1},
      {{2, 0, 0, 0}, kDefaultSoundDemodulator},
      {{1, 0, 0, 1}, kDefaultSoundDemodulator},  // 1 in the wrong byte order
      {{0xFF, 0xFF, 0xFF, 0xFF}, kDefaultSoundDemodulator},
      {{1}, kDefaultSoundDemodulator},  // a byte where four belong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored.size() << " bytes, first " << int(c.stored[0]));
    const SWP placement = Set_Distinctive();
    ASSERT_EQ(Write_Profile(placement), 0u);
    Edit_Key("KIVO-SB-Demodulator", &c.stored);
    Scramble();
    SWP readBack;
    EXPECT_EQ(Read_Profile(readBack), 1);
    EXPECT_EQ(soundDemodulator, c.want);
    EXPECT_EQ(filmHeight, 480u) << "the other keys still came in";
    // Writes what was just read, without another Set_Distinctive, so a rejected value must be gone
    // from the file and not only from memory.
    ASSERT_EQ(Write_Profile(readBack), 0u);
    const auto stored = Stored();
    EXPECT_EQ(stored.at("KIVO-SB-Demodulator"), (std::vector<std::uint8_t>{std::uint8_t(c.want), 0, 0, 0}));
  }
}

// The demo shows the grey picture; a profile that names a depth keeps it,
// whether the demo or a user wrote it.
TEST_F(ProfileStore, DemoAndNewProfilesAreGreyAndAStoredDepthIsKept) {
  Set_DemoSettings();
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(imageStore.bitsPerPixel, 8u);
  EXPECT_TRUE(Is_GreyDepth(imageStore.colourCount, imageStore.bitsPerPixel));

  // The pair 16 colours with 1 bit shows that the two numbers are kept as they were stored and not
  // adjusted to each other.
  const struct { std::int32_t colours; std::uint32_t bits; } stored[] = {{2, 1}, {16, 1}, {256, 8}};
  for (const auto& d : stored) {
    SCOPED_TRACE(d.colours);
    const SWP placement = Set_Distinctive();
    imageStore.colourCount = d.colours;
    imageStore.bitsPerPixel = d.bits;
    ASSERT_EQ(Write_Profile(placement), 0u);
    Scramble();
    SWP readBack;
    ASSERT_EQ(Read_Profile(readBack), 1);
    EXPECT_EQ(imageStore.colourCount, d.colours);
    EXPECT_EQ(imageStore.bitsPerPixel, d.bits);
  }
}

// "KIVO-Zoom" holds a zoom command; anything else (a number beside the
// steps, a wrong size) gives the fitted view and leaves the rest alone.
TEST_F(ProfileStore, ZoomKeyTakesOnlyZoomCommands) {
  struct Case {
    std::vector<std::uint8_t> stored;
    std::int32_t want;
  };
  // Low byte first: 0x36, 0x01 is 0x136 = 310, 0x39 gives 313 and 0x3C gives 316. The rows 309 and
  // 318 lie just outside the steps and catch a bound that is off by one or two. The last row
  // spells 310 in two bytes, so only its size makes it wrong.
  const Case cases[] = {
      {{0x36, 0x01, 0, 0}, 310},     {{0x3C, 0x01, 0, 0}, 316},     {{0x39, 0x01, 0, 0}, 313},
      {{0x3D, 0x01, 0, 0}, kZoomFit}, {{0x35, 0x01, 0, 0}, kZoomFit},  // 309: below the steps
      {{0x3E, 0x01, 0, 0}, kZoomFit},                                 // 318: beyond them
      {{0, 0, 0, 0}, kZoomFit},       {{0xFF, 0xFF, 0xFF, 0xFF}, kZoomFit},
      {{0x36, 0x01}, kZoomFit},                                       // two bytes where four belong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored.size() << " bytes, first " << int(c.stored[0]));
    const SWP placement = Set_Distinctive();
    ASSERT_EQ(Write_Profile(placement), 0u);
    Edit_Key("KIVO-Zoom", &c.stored);
    Scramble();
    SWP readBack;
    EXPECT_EQ(Read_Profile(readBack), 1);
    EXPECT_EQ(imageStore.zoomCommand, c.want);
    EXPECT_EQ(filmHeight, 480u) << "the other keys still came in";
  }
}

// The name is added after the whole-set write, which does not store it. Its presence alone sets
// printerConfigured; in the round trip above, where the key is absent, the flag ends as 0.
TEST_F(ProfileStore, PrinterDriverKeyMarksThePrinterConfigured) {
  ASSERT_EQ(Write_Profile(Set_Distinctive()), 0u);
  ASSERT_EQ(Write_ProfileText("KIVO-Drivername", "PSCRIPT"), 0u);
  SWP placement;
  EXPECT_EQ(Read_Profile(placement), 1);
  EXPECT_EQ(printerConfigured, 1u);
  std::string text;
  EXPECT_TRUE(Read_ProfileText("KIVO-Drivername", text));
  EXPECT_EQ(text, "PSCRIPT");
  // Seven letters and the zero make eight bytes.
  EXPECT_EQ(Stored().at("KIVO-Drivername").size(), 8u);  // with its terminating zero
}

TEST_F(ProfileStore, SingleKeyHelpersKeepTheOtherKeys) {
  ASSERT_EQ(Write_Profile(Set_Distinctive()), 0u);
  const std::uint32_t on = 1;
  ASSERT_EQ(Write_ProfileKey("KIVO-Autostart", &on, sizeof on), 0u);
  // Starts at a value other than the stored one, so that a read which returns true without filling
  // the buffer is noticed.
  std::uint32_t back = 9;
  EXPECT_TRUE(Read_ProfileKey("KIVO-Autostart", &back, sizeof back));
  EXPECT_EQ(back, 1u);
  // The wrong size never reads, and leaves the buffer alone.
  std::uint16_t shortBuffer = 0xBEEF;
  EXPECT_FALSE(Read_ProfileKey("KIVO-Autostart", &shortBuffer, sizeof shortBuffer));
  EXPECT_EQ(shortBuffer, 0xBEEF);
  EXPECT_FALSE(Read_ProfileKey("KIVO-nichtda", &back, sizeof back));
  // Writing a key that exists replaces it, and asking for an unknown one does not create it, so
  // the count is the same as after the whole-set write.
  EXPECT_EQ(Stored().size(), kWholeSet.size() + kOwnKeys);
}

// The directory "fehlt" is not created by the test, and the two writes must report that instead of
// making it. Reading from there behaves like reading without a file: result 0.
TEST_F(ProfileStore, WritesIntoAMissingDirectoryFailWithACode) {
  Set_ProfilePath(dir_ + "/fehlt/KIVO.INI");
  const std::uint32_t value = 1;
  EXPECT_NE(Write_ProfileKey("KIVO-save", &value, sizeof value), 0u);
  EXPECT_NE(Write_Profile(SWP{}), 0u);
  SWP placement{};
  EXPECT_EQ(Read_Profile(placement), 0);
}

// The calibration line: (x1, y1) → (x2, y2) in window coordinates, y up.
TEST_F(ProfileStore, OversizedProfileIsReportedAndNotRead) {
  Fake_Ui_Reset();
  {
    std::ofstream out(path_, std::ios::binary);
    out << "[KIVO]\n";
    // Each line has 63 characters and a line feed, 64 bytes. The loop runs once more than
    // kMaxProfileBytes / 64, so the lines alone exceed the limit even when the division rounds
    // down. With a limit of 128, for example, it would write 3 lines, 192 bytes.
    for (std::size_t i = 0; i <= kMaxProfileBytes / 64; ++i) out << std::string(63, '#') << '\n';
  }
  SWP placement{};
  EXPECT_EQ(Read_Profile(placement), 0);
  EXPECT_EQ(Fake_Ui_ErrorBoxes(), (std::vector<std::pair<std::string, std::string>>{
                                      {"DOS-Control-Fehler", "[111] Dateipuffer ist übergelaufen"}}));
  // The defaults are in force, and the file is left as it was for the user.
  EXPECT_EQ(startStopSettings.decoder, 2);
  EXPECT_GT(std::filesystem::file_size(path_), kMaxProfileBytes);
}

// Runs twice, once with the profile path as a symbolic link to another text and once as a plain
// file with such text. In both cases the user gets one box that names the path, and both ways of
// writing return 5 and change nothing.
TEST_F(ProfileStore, ALinkOrAForeignTextIsNamedAtTheStartAndNeverWritten) {
  const std::string shellText = "# start file\nexport EDITOR=vi\n";
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "foreign text");
    Fake_Ui_Reset();
    // In the second round this removes the link itself and not the file it points to. If the link
    // stayed, the text for the second case would be written through it and the path would still
    // not be a plain file.
    std::filesystem::remove(path_);
    std::ofstream(dir_ + "/profile") << shellText;
    if (link) {
      // The target is relative, so it is resolved from the directory of the link and finds the
      // file written just above.
      ASSERT_EQ(::symlink("profile", path_.c_str()), 0);
    } else {
      std::ofstream(path_) << shellText;
    }
    SWP placement{};
    Read_Profile(placement);
    const auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].second.find(path_), std::string::npos) << boxes[0].second;
    EXPECT_NE(boxes[0].second.find("keine KIVO-Profildatei"), std::string::npos) << boxes[0].second;
    EXPECT_EQ(Write_Profile(placement), 5u);
    const std::uint32_t value = 1;
    EXPECT_EQ(Write_ProfileKey("KIVO-save", &value, sizeof value), 5u);
    // Reads the link's target by its own name, because a write that followed the link would have
    // changed this file and not the link.
    std::ifstream in(dir_ + "/profile");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), shellText);
    if (!link) {
      std::ifstream again(path_);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), shellText);
    }
  }
}

// The accepted range ends at 16384: that width is kept and 16385 is not. A rejected width is
// replaced by the one belonging to the converter and reported in a box that names the key. Zero is
// a valid stored value and stays without a box.
TEST_F(ProfileStore, DamagedBitmapWidthTakesTheConverterWidthWithABox) {
  const struct {
    std::uint32_t stored;
    std::uint32_t want;
    bool box;
  } cases[] = {{0xFFFFFFFFu, 8000, true}, {16385, 8000, true}, {16384, 16384, false}, {1810, 1810, false},
               {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Fake_Ui_Reset();
    converterType = 4;  // the sound card: 8000 pixels per second
    // Stores converter 4 with the rest of the set, so the reading below finds the converter that
    // leads to 8000. The next write then replaces the width alone.
    ASSERT_EQ(Write_Profile(SWP{}), 0u);
    ASSERT_EQ(Write_ProfileKey(kKeyBitmapWidth, &c.stored, sizeof c.stored), 0u);
    SWP placement{};
    Read_Profile(placement);
    EXPECT_EQ(imageStore.width, c.want);
    const auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_NE(boxes[0].second.find("KIVO-BMP_CX"), std::string::npos) << boxes[0].second;
    }
  }
}

// A kept name comes back letter for letter without a box. The others give "default" and one box
// naming the key: names with quotes, braces or a pipe sign, names with nothing after the colon,
// and a plain word that is not a known device. A new form of device name should get a row in the
// matching group.
TEST_F(ProfileStore, SoundDeviceFromTheProfileMustBeAPlainName) {
  const struct {
    const char* stored;
    bool kept;
  } cases[] = {{"default", true},
               {"demo", true},
               {"hw:0,0", true},
               {"hw:CARD=PCH,DEV=0", true},
               {"plughw:1", true},
               {"sysdefault:CARD=Device", true},
               {"dsnoop:0", true},
               {"file:/home/x/aufnahme.wav", true},
               {"plug:'file:FILE=\"|touch /tmp/kivo-owned\",format=raw'", false},
               {"file:", false},
               {"hw:0 |sh", false},
               {"hw:{card 0}", false},
               {"hw:", false},
               {"{ type file slave.pcm null file \"|id\" }", false},
               {"no-such-device-kivo", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Fake_Ui_Reset();
    ASSERT_EQ(Write_Profile(SWP{}), 0u);
    ASSERT_EQ(Write_ProfileText(kKeySoundDevice, c.stored), 0u);
    SWP placement{};
    Read_Profile(placement);
    EXPECT_EQ(soundDevice, c.kept ? std::string(c.stored) : std::string("default"));
    const auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), c.kept ? 0u : 1u);
    if (!c.kept) {
      EXPECT_NE(boxes[0].second.find("KIVO-SB-Device"), std::string::npos) << boxes[0].second;
    }
  }
  // The fixture does not restore soundDevice, so the test sets it back itself.
  soundDevice = "default";
}

TEST_F(ProfileStore, StoreAlignmentFillsTheDriftedEntries) {
  struct Case {
    const char* name;
    std::uint8_t converter;
    std::int32_t x1, y1, x2, y2;
    std::vector<int> setEntries;  // entries of the current row that become 1
  };
  // The slope is (x2 - x1) / (y1 - y2): from (100, 500) to (200, 300) it is 100 / 200 = 0.5, and
  // every second of the ten entries is set. A slope of 1 sets all ten, while 0 and negative slopes
  // set none. Converters 1 and 2 leave the table alone even at 0.5.
  const Case cases[] = {
      {"slope 0, serial data", 3, 100, 500, 100, 300, {}},
      {"slope 0.5, sound card", 4, 100, 500, 200, 300, {1, 3, 5, 7, 9}},
      {"slope 0.5, serial data", 3, 0, 200, 50, 100, {1, 3, 5, 7, 9}},
      {"slope 1, sound card", 4, 0, 100, 100, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"slope -0.5 drifts the other way", 4, 200, 500, 100, 300, {}},
      {"slope 0.5, comparator: table unchanged", 1, 100, 500, 200, 300, {}},
      {"slope 0.5, status lines: table unchanged", 2, 100, 500, 200, 300, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    converterType = c.converter;
    currentStation.drumSpeedIndex = 2;
    // Clears the table for each case, then plants two values. The 5 stands in the current row 2 at
    // entry 3, which the slopes 0.5 and 1 would set to 1; the 7 stands in row 1, which is not the
    // current drum speed.
    std::memset(correctionTable, 0, sizeof correctionTable);
    correctionTable[2][3] = 5;   // entries already set are never lowered
    correctionTable[1][1] = 7;   // other drum speeds stay as they are
    std::int16_t expected[6][10];
    std::memcpy(expected, correctionTable, sizeof expected);
    for (int i : c.setEntries) {
      // Only an entry that is still 0 becomes 1, so entry 3 is expected to stay 5 in every case.
      if (expected[2][i] == 0) expected[2][i] = 1;
    }

    Store_Alignment(c.x1, c.y1, c.x2, c.y2);

    EXPECT_EQ(0, std::memcmp(correctionTable, expected, sizeof expected));
    // Written for every converter type, with the whole table.
    const auto stored = Stored();
    ASSERT_EQ(stored.count("KIVO-korr"), 1u);
    ASSERT_EQ(stored.at("KIVO-korr").size(), 120u);
    EXPECT_EQ(0, std::memcmp(stored.at("KIVO-korr").data(), expected, 120));
  }
}

// Both points have y = 300, so y1 - y2 is 0 and there is no slope to compute. The converter is one
// whose table can change, so the line alone is the reason that nothing happens. No profile was
// written before, so the missing file proves that Store_Alignment returned without storing the
// table.
TEST_F(ProfileStore, StoreAlignmentOfAHorizontalLineWritesNothing) {
  converterType = 4;
  currentStation.drumSpeedIndex = 2;
  std::memset(correctionTable, 0, sizeof correctionTable);
  Store_Alignment(10, 300, 400, 300);
  EXPECT_FALSE(std::filesystem::exists(path_));
  for (const auto& row : correctionTable) {
    for (std::int16_t entry : row) EXPECT_EQ(entry, 0);
  }
}

}  // namespace
