// A list file that is there but cannot be read (no permission, a pipe or a
// device in its place, far too large) is reported by name, read without
// waiting, and never replaced by a list that did not come from it unless
// the user says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "stations/list_file.h"
#include "stations/station_list.h"
#include "stations/timer_schedule.h"
#include "station_test_support.h"
#include "support/fake_ui.h"
#include "support/no_permission_override.h"

namespace {

enum class Damage { noPermission, fifo, tooLarge };

const char* Name(Damage d) {
  switch (d) {
    case Damage::noPermission: return "mode 000";
    case Damage::fifo: return "FIFO";
    case Damage::tooLarge: return "9 MiB";
  }
  return "";
}

// The two lists the user edits, driven the way their dialogs drive them.
struct ListUnderTest {
  const char* fileName;
  std::function<void(const std::string&)> setPath;
  std::function<void()> load;           // what opening the dialog (or the start) reads
  std::function<int()> saveOneEntry;    // the dialog's OK with one new entry
};

std::vector<ListUnderTest> Lists() {
  return {
      {"KIVO-LST.LST", [](const std::string& p) { Set_StationFilePath(p); },
       [] {
         StationArray entries;
         Load_StationList(entries);
       },
       [] {
         StationArray entries;
         Load_StationList(entries);
         Array_Append(entries, Station("Neu", "N", "", "1"));
         return Save_StationList(entries);
       }},
      {"KIVO-TIM.LST", [](const std::string& p) { Set_TimerFilePath(p); }, [] { Read_TimerSchedule(); },
       [] {
         TimerEntry entry{};
         entry.startHour = 6;
         entry.duration = 30;
         Timer_AddEntry(entry);
         return Save_TimerSchedule();
       }},
  };
}

// Makes `path` damaged in the given way.
void Damage_File(Damage damage, const std::string& path) {
  switch (damage) {
    case Damage::noPermission:
      WriteBytes(path, std::string(172 * 3, 'a'));
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      break;
    case Damage::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Damage::tooLarge:
      WriteBytes(path, "");
      ASSERT_EQ(::truncate(path.c_str(), (9 << 20) + 20), 0);
      break;
  }
}

struct Snapshot {
  mode_t mode = 0;
  off_t size = 0;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Snap(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {st.st_mode, st.st_size};
}

class UnreadableListTest : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    Timer_ClearSchedule();
  }
  void TearDown() override {
    Set_StationFilePath("KIVO-LST.LST");
    Set_ShippedStationListPath("");
    Set_TimerFilePath("KIVO-TIM.LST");
    Timer_ClearSchedule();
  }
  ScratchDir dir;
};

TEST_P(UnreadableListTest, ReportedByNameAndKeptUntilTheUserAgrees) {
  NoPermissionOverride asUser;
  if (GetParam() == Damage::noPermission && !asUser.Effective()) GTEST_SKIP() << "permissions cannot be made to apply";
  Set_ShippedStationListPath(dir.File("shipped.LST"));
  WriteBytes(dir.File("shipped.LST"), std::string(172 * 5, 'b'));
  for (const ListUnderTest& list : Lists()) {
    SCOPED_TRACE(std::string(list.fileName) + ", " + Name(GetParam()));
    Fake_Ui_Reset();
    const std::string path = dir.File(list.fileName);
    list.setPath(path);
    Damage_File(GetParam(), path);
    const Snapshot before = Snap(path);

    list.load();
    auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
    const std::string expected = GetParam() == Damage::tooLarge ? "[111]" : "[005]";
    EXPECT_EQ(boxes[0].second.rfind(expected, 0), 0u) << boxes[0].second;
    EXPECT_NE(boxes[0].second.find(path), std::string::npos) << boxes[0].second;

    // No: nothing is written, the file is as it was.
    Fake_Ui().questionAnswer = false;
    EXPECT_EQ(list.saveOneEntry(), 0);
    ASSERT_EQ(Fake_Ui().questions.size(), 1u);
    EXPECT_NE(Fake_Ui().questions[0].second.find(path), std::string::npos);
    EXPECT_EQ(Snap(path), before);

    // Yes: the list shown replaces the file, and from then on it is ours.
    Fake_Ui().questionAnswer = true;
    EXPECT_EQ(list.saveOneEntry(), 1);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_size, 0);
    EXPECT_LT(st.st_size, 172 * 3);  // the one entry shown, not the shipped list
    Fake_Ui().questions.clear();
    EXPECT_EQ(list.saveOneEntry(), 1);
    EXPECT_TRUE(Fake_Ui().questions.empty());
    Timer_ClearSchedule();
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, UnreadableListTest,
                         ::testing::Values(Damage::noPermission, Damage::fifo, Damage::tooLarge),
                         [](const auto& info) {
                           switch (info.param) {
                             case Damage::noPermission: return std::string("NoPermission");
                             case Damage::fifo: return std::string("Fifo");
                             case Damage::tooLarge: return std::string("TooLarge");
                           }
                           return std::string();
                         });

TEST(ListFileRead, MissingFileIsNoErrorAndAskedNothing) {
  Fake_Ui_Reset();
  ScratchDir dir;
  ListFileGuard guard;
  std::vector<std::vector<std::uint8_t>> records;
  EXPECT_FALSE(Read_ListFile(dir.File("none.LST"), 20, records, guard));
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
  EXPECT_TRUE(List_MayReplace(dir.File("none.LST"), 1, guard));
  EXPECT_TRUE(Fake_Ui().questions.empty());
}

TEST(ListFileRead, LargestAllowedFileReadsWhole) {
  ScratchDir dir;
  const std::string path = dir.File("big.LST");
  std::string bytes(kMaxRecordFileBytes / 20 * 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 20) bytes[i] = static_cast<char>(i / 20);
  WriteBytes(path, bytes);
  std::vector<std::vector<std::uint8_t>> records;
  std::uint32_t error = 99;
  ASSERT_TRUE(Read_RecordFile(path, 20, records, &error));
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(records.size(), bytes.size() / 20);
  EXPECT_EQ(records.back()[0], static_cast<std::uint8_t>(records.size() - 1));
}

}  // namespace
