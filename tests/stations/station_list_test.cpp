/*
 * Exercises the station list from its file of fixed-size records, through listing and searching,
 * to the moment a station is put to use. The file tests build entries with Station(), write them
 * to a scratch directory and compare bytes, list lines and error boxes after a load or save. File
 * paths, the write-failure switch, the image store and the reception state are process-wide, so
 * whatever a test changes there must be put back or it leaks into later tests. The last tests
 * cover pieces the list rests on: CP850 conversion and the growable array.
 */
#include "stations/station_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/records.h"
#include "engine/reception_state.h"
#include "shell/image_store.h"
#include "stations/cp850_text.h"
#include "stations/list_file.h"
#include "station_test_support.h"
#include "support/fake_ui.h"

namespace {

// Gives the record exactly as it lies in memory, which is also how it lies in the file. The tests
// can therefore build a station file by joining these strings, 172 bytes for each entry.
std::string Bytes(const StationEntry& entry) {
  return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
}

class StationFileTest : public ::testing::Test {
 protected:
  // Both paths must point into the scratch directory before anything is loaded or saved, or the
  // test would work on a KIVO-LST.LST in the current directory.
  void SetUp() override {
    Fake_Ui_Reset();
    Set_StationFilePath(dir.File("KIVO-LST.LST"));
    Set_ShippedStationListPath(dir.File("shipped.LST"));
  }
  // Runs even after a failed ASSERT, so a simulated full disk cannot spill over into the next
  // test. The -1 switches the simulated failure off.
  void TearDown() override {
    RecordFile_FailWritesAfter(-1);
    Set_StationFilePath("KIVO-LST.LST");
    Set_ShippedStationListPath("");
  }
  // Built anew with the fixture object of each test, before SetUp, and removed after TearDown; no
  // test sees the files of another.
  ScratchDir dir;
};

TEST_F(StationFileTest, EntryCountIsFileSizeDividedBy172) {
  const StationEntry a = Station("A", "AA", "", "1");
  const StationEntry b = Station("B", "BB", "", "2");
  // The division rounds down and an incomplete last record is dropped without an error: 171 bytes
  // hold no entry, and 400 bytes hold two (344) with 56 left over.
  const struct {
    std::size_t size;
    std::size_t entries;
  } cases[] = {{0, 0}, {171, 0}, {172, 1}, {344, 2}, {400, 2}, {516, 3}};
  const std::string three = Bytes(a) + Bytes(b) + Bytes(a) + std::string(100, 'x');
  for (const auto& c : cases) {
    WriteBytes(Station_FilePath(), three.substr(0, c.size));
    StationArray entries;
    ASSERT_TRUE(Read_StationFile(Station_FilePath(), entries));
    EXPECT_EQ(Array_Count(entries), c.entries) << c.size << " bytes";
    // Checks that the second record starts at offset 172. With fewer than two entries, items[1]
    // would be out of range.
    if (c.entries >= 2) {
      EXPECT_STREQ(entries.items[1].name, "B");
    }
  }
}

TEST_F(StationFileTest, RecordsRoundTripByteForByteWithUmlautsInCp850) {
  StationEntry first = Station("Hamburg/Pinneberg Süd", "DDK3", "Bodenanalyse Nordsee, Grüße", "7880", 2, 0);
  first.inverted = 1;
  first.fm = 0;
  std::memcpy(first.unused, "\x01\x02\x03\x04", 4);  // not significant, but kept as it was
  StationEntry second = Station("Tokyo", "JMH", "", "3622.5", 1, 1, 16);
  WriteBytes(Station_FilePath(), Bytes(first) + Bytes(second));

  StationArray entries;
  ASSERT_EQ(Load_StationList(entries), StationSource::user);
  ASSERT_EQ(Array_Count(entries), 2u);
  // On disk the umlaut is the single CP850 byte 0x81 ("ü"), on screen UTF-8.
  EXPECT_EQ(static_cast<unsigned char>(entries.items[0].name[19]), 0x81);
  // The line shows the speed and IOC as values, not indices: index 2 gives 120 and index 0 gives
  // 576. The inverted flag set above does not appear in it.
  EXPECT_EQ(Station_ListLine(entries.items[0]),
            "Hamburg/Pinneberg Süd, DDK3, 7880 [AM]- Bodenanalyse Nordsee, Grüße [120/576, 2 Farben]");
  // An empty remark still leaves its surrounding blanks, hence the two spaces after the dash.
  EXPECT_EQ(Station_ListLine(entries.items[1]), "Tokyo, JMH, 3622.5 [FM]-  [90/288, 16 Farben]");

  // Saving what was just loaded must reproduce the file exactly, so the unused bytes have to pass
  // through memory untouched as well.
  const std::string before = ReadBytes(Station_FilePath());
  ASSERT_EQ(Save_StationList(entries), 1);
  EXPECT_EQ(ReadBytes(Station_FilePath()), before);
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

// A colour count of zero or less marks an entry as hidden: 0 and -1 are both left out, while 2 and
// 256 are shown.
TEST_F(StationFileTest, EntriesWithoutColourDepthAreNeitherListedNorSaved) {
  StationArray entries;
  Array_Append(entries, Station("shown 1", "", "", "", 2, 0, 2));
  Array_Append(entries, Station("hidden", "", "", "", 2, 0, 0));
  Array_Append(entries, Station("shown 2", "", "", "", 2, 0, 256));
  Array_Append(entries, Station("also hidden", "", "", "", 2, 0, -1));
  // The indexes are positions in the full array, not in the visible list: the second visible line
  // stands for entry 2.
  EXPECT_EQ(Station_ShownIndexes(entries), (std::vector<std::size_t>{0, 2}));

  // Saving drops the hidden entries for good, so positions shift: "shown 2" was entry 2 in memory
  // and is entry 1 when read back.
  ASSERT_EQ(Save_StationList(entries), 1);
  StationArray back;
  ASSERT_TRUE(Read_StationFile(Station_FilePath(), back));
  ASSERT_EQ(Array_Count(back), 2u);
  EXPECT_STREQ(back.items[0].name, "shown 1");
  EXPECT_STREQ(back.items[1].name, "shown 2");
}

TEST_F(StationFileTest, FailedWriteLeavesThePreviousFileIntactAndIsReported) {
  StationArray old;
  Array_Append(old, Station("Northwood", "GYA", "", "4610"));
  ASSERT_EQ(Save_StationList(old), 1);
  const std::string before = ReadBytes(Station_FilePath());

  StationArray longer;
  for (int i = 0; i < 5; ++i) Array_Append(longer, Station("Station " + std::to_string(i), "", "", ""));
  // Five records need 860 bytes. The first 172 fit, and the second breaks off after 28, so the
  // failure comes when part of the new list is already written.
  RecordFile_FailWritesAfter(200);  // the disk fills up in the second record
  EXPECT_EQ(Save_StationList(longer), 0);

  EXPECT_EQ(ReadBytes(Station_FilePath()), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"KIVO-LST.LST"});  // no temporary left behind
  const auto boxes = Fake_Ui_ErrorBoxes();
  // Exactly one box per failed save; the ASSERT also guards the indexing below.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
  EXPECT_EQ(boxes[0].second, "[112] Diskette ist voll");
}

TEST_F(StationFileTest, WriteIntoAMissingDirectoryIsReported) {
  // The directory "gone" is never created, so here the save fails on opening the file and not
  // while writing, and the message differs from that of a full disk.
  Set_StationFilePath(dir.File("gone/KIVO-LST.LST"));
  StationArray entries;
  Array_Append(entries, Station("X", "", "", ""));
  EXPECT_EQ(Save_StationList(entries), 0);
  ASSERT_EQ(Fake_Ui_ErrorBoxes().size(), 1u);
  EXPECT_EQ(Fake_Ui_ErrorBoxes()[0].second, "[002] Datei nicht gefunden");
}

TEST_F(StationFileTest, MissingListFallsBackToTheShippedOne) {
  StationArray entries;
  EXPECT_EQ(Load_StationList(entries), StationSource::none);  // neither exists
  EXPECT_EQ(Array_Count(entries), 0u);

  WriteBytes(dir.File("shipped.LST"), Bytes(Station("Boston", "NMF", "", "6340.5")));
  EXPECT_EQ(Load_StationList(entries), StationSource::shipped);
  ASSERT_EQ(Array_Count(entries), 1u);
  EXPECT_STREQ(entries.items[0].callSign, "NMF");

  // Once the user has a list of his own, even an empty one, it wins.
  WriteBytes(Station_FilePath(), "");
  // A file of zero bytes counts as a present list with no entries. The count of 0 also shows that
  // loading replaces the array's contents, since the shipped entry was still in it.
  EXPECT_EQ(Load_StationList(entries), StationSource::user);
  EXPECT_EQ(Array_Count(entries), 0u);
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

// The search walks the entries in order and stops at the first shown one where at least one of the
// four fields is equal; the order of entries decides, not the order of fields. The result is the
// position in the full array, hidden entries included, or -1.
TEST(StationSearch, FirstListedEntryWithOneEqualFieldWins) {
  StationArray entries;
  Array_Append(entries, Station("Y", "C0", "R0", "F0", 2, 0, 0));  // 0: hidden, though it matches
  Array_Append(entries, Station("Y", "C1", "R1", "F1"));           // 1
  Array_Append(entries, Station("X", "C2", "R2", "F2"));           // 2
  Array_Append(entries, Station("Z", "C3", "", "F3"));             // 3: empty remark
  Array_Append(entries, Station("x", "C4", "R4", "F4"));           // 4

  const struct {
    const char *name, *callSign, *remark, *frequency;
    long expected;
  } cases[] = {
      {"X", "C1", "R9", "F9", 1},   // call sign of the earlier entry wins over the later name
      {"X", "C9", "R9", "F9", 2},   // name, whole text
      {"x", "C9", "R9", "F9", 4},   // case-sensitive
      {"", "", "R3", "F4", 4},      // empty name and call sign match no entry here; frequency does
      {"Q", "C9", "R9", "F3", 3},   // frequency alone
      {"Q", "C", "R9", "F", -1},    // no partial matches
      {"Q", "C9", "R9", "F9", -1},
  };
  for (const auto& c : cases) {
    const StationEntry key = Station(c.name, c.callSign, c.remark, c.frequency);
    EXPECT_EQ(Search_Station(entries, key), c.expected) << c.name << "/" << c.callSign;
  }
}

TEST(StationSearch, EmptySearchFieldsTakePart) {
  // A search for the name "X" with the other fields left empty finds the
  // first shown entry whose name is "X" or whose call sign, remark or
  // frequency is empty.
  StationArray entries;
  Array_Append(entries, Station("A", "C1", "R1", "F1"));
  Array_Append(entries, Station("B", "C2", "", "F2"));  // empty remark
  Array_Append(entries, Station("X", "C3", "R3", "F3"));
  StationEntry key{};
  Set_Cp850Field(key.name, "X");
  // Entry 1 matches because its remark and the key's remark are both empty, and it comes before
  // the entry named "X".
  EXPECT_EQ(Search_Station(entries, key), 1);
  // With the remark filled in, entry 1 has nothing in common with the key, and the name match at 2
  // is reached.
  Set_Cp850Field(entries.items[1].remark, "R2");
  EXPECT_EQ(Search_Station(entries, key), 2);
}

// Speed and IOC are each stored twice, as value and as index, and a new record must have the pairs
// agree: 120 with index 2, 576 with index 0. Its colour count of 2 also keeps it from counting as
// hidden.
TEST(NewStation, ComesWithBlackAndWhiteAndTheCommonTransmission) {
  const StationEntry entry = New_StationRecord();
  EXPECT_EQ(entry.colourCount, 2);
  EXPECT_EQ(entry.bitsPerPixel, 1);
  EXPECT_STREQ(entry.name, "");
  EXPECT_EQ(entry.drumSpeed, 120);
  EXPECT_EQ(entry.drumSpeedIndex, 2);
  EXPECT_EQ(entry.ioc, 576);
  EXPECT_EQ(entry.iocIndex, 0);
  EXPECT_EQ(entry.fm, 1);
}

// Using a station writes to the global current station, image store and reception state, so the
// fixture sets a known picture width first and resets these afterwards.
class UseStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    savedStation = currentStation;
    imageStore.width = 8000;
    imageStore.bitsPerPixel = 1;
  }
  void TearDown() override {
    currentStation = savedStation;
    receptionState.rasterOp = kRopCopy;
    receptionState.doubleRows = 0;
    imageStore.width = 0;
    imageStore.bitsPerPixel = 0;
    Set_DisplayWidth(imageStore, 0);
  }
  StationEntry savedStation{};
};

TEST_F(UseStationTest, NinetyLinesIoc288InvertedAm) {
  StationEntry entry = Station("Kyodo", "JJC", "", "8467.5", 1, 1);
  entry.inverted = 1;
  entry.fm = 0;
  // Starts from the opposite of what the station asks for, so the check for 0 below proves that
  // the setting was changed.
  commandSettings.fmSelected = 1;
  Use_Station(entry);

  EXPECT_EQ(currentStation.drumSpeed, 90);
  EXPECT_EQ(currentStation.ioc, 288);
  FakeUi& ui = Fake_Ui();
  EXPECT_EQ(ui.barText[9808], "90");
  EXPECT_EQ(ui.barText[9810], "288");
  // The display width shrinks as the drum turns faster: width * 60 / speed, in whole numbers, so
  // 8000 * 60 / 90 gives 5333.
  EXPECT_EQ(imageStore.displayWidth.load(), 8000u * 60 / 90);
  // At one bit per pixel a row is rounded up to whole 32-bit words: 5333 pixels need 167 words, or
  // 668 bytes.
  EXPECT_EQ(imageStore.displayScanBytes.load(), (5333 + 31) / 32 * 4);
  // IOC 288 turns row doubling on; the next test shows that 576 turns it off again.
  EXPECT_EQ(receptionState.doubleRows.load(), 1u);
  EXPECT_EQ(ui.barText[9809], "NEG");
  EXPECT_EQ(receptionState.rasterOp.load(), kRopInverted);
  EXPECT_EQ(ui.barText[9815], "AM");
  EXPECT_EQ(ui.menuText[404], "Modulation: AM\tUmsch+F8");
  EXPECT_EQ(commandSettings.fmSelected, 0u);
  EXPECT_EQ(ui.menuText[506], "Abgleich - 90 Upm");
  EXPECT_EQ(ui.menuText[507], "Abgleich löschen - 90 Upm");
  // The picture is cleared for the new station.
  EXPECT_EQ(Fake_Ui_Commands(), (std::vector<std::pair<int, std::intptr_t>>{{306, 0}}));
}

TEST_F(UseStationTest, HundredTwentyLinesIoc576NormalFm) {
  // Leftovers of an inverted AM station with IOC 288: a normal station must actively reset them,
  // not just leave them alone.
  receptionState.rasterOp = kRopInverted;
  receptionState.doubleRows = 1;
  commandSettings.fmSelected = 0;
  Use_Station(Station("Northwood", "GYA", "", "4610", 2, 0));
  FakeUi& ui = Fake_Ui();
  EXPECT_EQ(ui.barText[9808], "120");
  EXPECT_EQ(ui.barText[9810], "576");
  EXPECT_EQ(imageStore.displayWidth.load(), 4000u);
  EXPECT_EQ(receptionState.doubleRows.load(), 0u);
  EXPECT_EQ(ui.barText[9809], "POS");
  EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
  EXPECT_EQ(ui.barText[9815], "FM");
  EXPECT_EQ(ui.menuText[404], "Modulation: FM\tUmsch+F8");
  EXPECT_EQ(commandSettings.fmSelected, 1u);
}

// A stored speed of 0 cannot be used as a divisor for the display width, so the speed is looked up
// by its index: 4 gives 240 and a width of 2000.
TEST_F(UseStationTest, DamagedDrumSpeedFallsBackToItsIndex) {
  StationEntry entry = Station("Damaged", "", "", "");
  entry.drumSpeed = 0;
  entry.drumSpeedIndex = 4;
  Use_Station(entry);
  EXPECT_EQ(currentStation.drumSpeed, 240);
  EXPECT_EQ(imageStore.displayWidth.load(), 2000u);
  // The entry still holds speed 0, and now the index lies outside the table too, so the common
  // speed of 120 is taken.
  entry.drumSpeedIndex = 77;
  Use_Station(entry);
  EXPECT_EQ(currentStation.drumSpeed, 120);
}

// Five data bits cap the count at 16, six and seven at 64; with 8, and also with 4, it stays as it
// is. In these rows a choice is refused only when the count was actually lowered: 5 bits with 16
// colours still allows both.
TEST(EntryColourLimit, CapsGreyLevelsByTheDataBitsOfThePort) {
  const struct {
    std::uint8_t dataBits;
    std::int32_t before, after;
    bool allow64, allow256;
  } cases[] = {
      {5, 64, 16, false, false}, {5, 256, 16, false, false}, {5, 16, 16, true, true},
      {6, 256, 64, true, false}, {7, 256, 64, true, false},  {7, 64, 64, true, true},
      {8, 256, 256, true, true}, {4, 256, 256, true, true},
  };
  // There is no fixture here, so the shared count is saved and put back by hand. The checks are
  // EXPECTs, which do not leave the test early and skip that.
  const std::int32_t saved = imageStore.colourCount;
  for (const auto& c : cases) {
    imageStore.colourCount = c.before;
    const EntryColourChoices choices = Limit_EntryColours(c.dataBits);
    EXPECT_EQ(imageStore.colourCount, c.after) << int(c.dataBits) << " bits, " << c.before;
    EXPECT_EQ(choices.allow64, c.allow64) << int(c.dataBits) << " bits, " << c.before;
    EXPECT_EQ(choices.allow256, c.allow256) << int(c.dataBits) << " bits, " << c.before;
  }
  imageStore.colourCount = saved;
}

TEST(Cp850Text, EveryByteSurvivesTheTripThroughUtf8) {
  // Starts at 1 because a zero byte ends the field.
  for (int byte = 1; byte < 256; ++byte) {
    const char field[2] = {static_cast<char>(byte), 0};
    const std::string utf8 = Cp850_ToUtf8(field, sizeof field);
    // One character and its terminator; the returned count leaves the terminator out.
    char back[2];
    ASSERT_EQ(Utf8_ToCp850(utf8, back, sizeof back), 1u) << byte;
    EXPECT_EQ(static_cast<unsigned char>(back[0]), byte) << byte;
  }
}

TEST(Cp850Text, KnownCharactersLimitsAndReplacements) {
  EXPECT_EQ(Cp850_ToUtf8("\x84\x94\x81\xE1\x8E\x99\x9A", 8), "äöüßÄÖÜ");
  char field[5];
  EXPECT_EQ(Utf8_ToCp850("Grüße aus Kiel", field, sizeof field), 4u);  // four characters, not bytes
  EXPECT_EQ(std::string(field), "Gr\x81\xE1");
  // The euro sign takes three bytes in UTF-8 but becomes a single question mark, as does the
  // invalid byte, which makes three characters in all.
  EXPECT_EQ(Utf8_ToCp850("1€\xFF", field, sizeof field), 3u);  // no euro sign in CP850; a stray byte
  EXPECT_EQ(std::string(field), "1??");
  // A field filled to its last byte has no terminator, so the given size must end the reading.
  const char unterminated[3] = {'A', 'B', 'C'};
  EXPECT_EQ(Cp850_ToUtf8(unterminated, sizeof unterminated), "ABC");
}

TEST(GrowableArray, KeepsItsErrorCodes) {
  GrowableArray<int> array;
  EXPECT_EQ(Array_At(array, 0), nullptr);
  EXPECT_EQ(array.lastError, kArrayBadIndex);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(Array_Append(array, i), kArrayNoError);
  EXPECT_EQ(array.items.capacity(), 30u);  // grown ten at a time
  EXPECT_EQ(*Array_At(array, 24), 24);
  EXPECT_EQ(array.lastError, kArrayNoError);

  // The removed value can still be read through the returned pointer, although the later items
  // have moved up.
  const int* removed = Array_Remove(array, 3);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(*Array_At(array, 3), 4);  // the later ones moved forward
  EXPECT_EQ(Array_Count(array), 24u);

  const int* old = Array_Replace(array, 0, 100);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old, 0);
  EXPECT_EQ(*Array_At(array, 0), 100);

  // After the removal 24 items are left, so index 24, valid a moment ago, is now one past the end.
  EXPECT_EQ(Array_Remove(array, 24), nullptr);
  EXPECT_EQ(array.lastError, kArrayBadIndex);
  EXPECT_EQ(Array_Replace(array, 99, 1), nullptr);
  EXPECT_EQ(array.lastError, kArrayBadIndex);
}

}  // namespace
