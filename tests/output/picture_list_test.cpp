#include "output/picture_list.h"

#include <gtest/gtest.h>

#include "output/bitmap_file.h"
#include "picture_fixture.h"

namespace {

using namespace picture_test;

// The whole 12-byte record, so stray bytes in seconds, hundredths or the
// four trailing bytes show as well.
Bytes Record_Bytes(const DateTime& t) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
  return Bytes(p, p + sizeof t);
}

// A file that starts like a bitmap header with the given cy.
void Write_Header(const std::string& path, std::uint32_t cy, std::size_t size = 78) {
  Bytes b(size, 0);
  if (size >= 26) Put32(b, 22, cy);
  Write_Bytes(path, b);
}

TEST(PictureNameParsing, FieldsAreReadByPositionFromTheEnd) {
  struct Case {
    const char* name;
    bool dated;
    DateTime want;
  } cases[] = {
      {"MET-241296-0605.BMP", true, Stamp(24, 12, 96, 6, 5)},
      {"MET-010105-2359.BMP", true, Stamp(1, 1, 5, 23, 59)},
      {"METX311299X2359.BMP", true, Stamp(31, 12, 99, 23, 59)},  // only the positions count
      {"MET-2x1296-0605.BMP", true, Stamp(0, 12, 96, 6, 5)},     // not two digits: 0
      {"MET-12-0605.BMP", true, Stamp(0, 0, 12, 6, 5)},           // 15 characters: just room
      {"MET96-0605.BMP", false, DateTime{}},                       // 14: no room for the fields
      {"MET.BMP", false, DateTime{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DateTime got;
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(Parse_PictureName(c.name, got), c.dated);
    EXPECT_EQ(Record_Bytes(got), Record_Bytes(c.want));
  }
}

using PictureListing = PictureTest;

TEST_F(PictureListing, ListsAutomaticallyNamedPicturesWithDateTimeAndLines) {
  // A real picture of 1234 lines, saved under its automatic name.
  Make_Store(1810, 1, 905);
  Receive_Pattern(1234);
  ASSERT_EQ(Save_Picture(1234, Stamp(24, 12, 1996, 6, 5)), 1);
  Write_Header("MET-010105-2359.BMP", 7);         // 2005: year " 5"
  Write_Header("MET-020202-0202.BMP", 9, 10);     // too short to hold cy
  Write_Header("MET-150399-1200.BMP", 55);        // cannot be opened, below
  Write_Header("MET.BMP", 12);                    // no room for date and time
  Write_Header("METEOSAT.BMP", 3);
  // Not listed: the short name, a chosen name, other case, other prefix, a
  // directory.
  Write_Header("24120605.BMP", 1);
  Write_Header("Sturm.BMP", 1);
  Write_Header("MET-241296-0605.bmp", 1);
  Write_Header("XMET-241296-0605.BMP", 1);
  std::filesystem::create_directory("MET-010101-0000.BMP");
  std::filesystem::permissions("MET-150399-1200.BMP", std::filesystem::perms::none);

  std::vector<std::string> lines;
  {
    NoPermissionOverride asUser;
    if (!asUser.Effective()) GTEST_SKIP() << "cannot drop the file-permission capabilities";
    lines = Fill_PictureList();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "01.01. 5  23:59 Uhr  -  Zeilen:   7  -  MET-010105-2359.BMP",
                       "02.02. 2  02:02 Uhr  -  Zeilen:   0  -  MET-020202-0202.BMP",
                       "15.03.99  12:00 Uhr  -  Zeilen:   0  -  MET-150399-1200.BMP",
                       "24.12.96  06:05 Uhr  -  Zeilen:1234  -  MET-241296-0605.BMP",
                       "00.00. 0  00:00 Uhr  -  Zeilen:  12  -  MET.BMP",
                       "00.00. 0  00:00 Uhr  -  Zeilen:   3  -  METEOSAT.BMP",
                   }));
}

TEST_F(PictureListing, DirectoryWithoutPicturesGivesAnEmptyList) {
  Write_Header("24120605.BMP", 1);
  EXPECT_TRUE(Fill_PictureList().empty());
  EXPECT_TRUE(Fill_PictureList(dir_ + "/missing").empty());
}

TEST_F(PictureListing, SelectionBecomesEntriesInListOrder) {
  Write_Header("MET-010105-2359.BMP", 7);
  Write_Header("MET-241296-0605.BMP", 1234);
  Write_Header("MET.BMP", 12);
  std::vector<std::string> lines = Fill_PictureList();
  ASSERT_EQ(lines.size(), 3u);
  lines.push_back("keine Bilder");  // no name in it: skipped

  PictureList target(1);
  target[0].lineCount = 99;  // an entry already there stays first
  Collect_Selection(lines, {2, 0, 2, 3, 99, -1}, target);

  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(target[0].lineCount, 99u);
  struct Want {
    const char* name;
    DateTime time;
    std::uint32_t lines;
  } want[] = {{"MET-010105-2359.BMP", Stamp(1, 1, 5, 23, 59), 7}, {"MET.BMP", DateTime{}, 12}};
  for (std::size_t i = 0; i < 2; ++i) {
    const PictureEntry& e = target[i + 1];
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(e.fileName, want[i].name);
    EXPECT_EQ(Record_Bytes(e.startTime), Record_Bytes(want[i].time));
    EXPECT_EQ(e.lineCount, want[i].lines);
    EXPECT_EQ(e.fromFile, 1u);
    EXPECT_EQ(e.doubleSize, 0u);
    EXPECT_EQ(e.noBorder, 0u);
  }
}

TEST_F(PictureListing, AnotherDirectoryGivesLoadablePaths) {
  std::filesystem::create_directory("archiv");
  Make_Store(1810, 1, 905);
  Receive_Pattern(40);
  ASSERT_EQ(Save_PictureAs(40, "archiv/MET-241296-0605.BMP", DateTime{}), 1);

  const std::vector<std::string> lines = Fill_PictureList("archiv");
  ASSERT_EQ(lines, std::vector<std::string>{"24.12.96  06:05 Uhr  -  Zeilen:  40  -  MET-241296-0605.BMP"});
  PictureList target;
  Collect_Selection(lines, {0}, target, "archiv");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_STREQ(target[0].fileName, "archiv/MET-241296-0605.BMP");
  EXPECT_EQ(target[0].lineCount, 40u);

  Make_Store(1810, 1, 905);
  EXPECT_EQ(Load_ImageFile(target[0].fileName), 0);
  EXPECT_EQ(imageStore.lineCount.load(), 40u);
}

}  // namespace
