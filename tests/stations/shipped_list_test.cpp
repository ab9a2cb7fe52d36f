// The station list shipped with the program: built from its readable table
// at build time, read back here with the program's own reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "stations/cp850_text.h"
#include "stations/station_list.h"
#include "station_test_support.h"

namespace {

// The table is read from the source tree, but the list and the tool from the build tree, so both
// must be built before these tests run.
const std::string kTable = KIVO_SOURCE_DIR "/resources/stations/stations.tsv";
const std::string kList = KIVO_BINARY_DIR "/resources/stations/KIVO-LST.LST";
const std::string kTool = KIVO_BINARY_DIR "/resources/stations/kivo-make-stations";

// Splits each line on tabs, skipping empty lines and those starting with '#'. An empty column
// between two tabs stays as an empty string, but getline yields no field after a trailing tab, so
// a row with an empty last column comes out one short. A table that cannot be opened gives no
// rows.
std::vector<std::vector<std::string>> TableRows() {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(kTable);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

TEST(ShippedList, EveryEntryIsValidAndMatchesTheTable) {
  StationArray entries;
  ASSERT_TRUE(Read_StationFile(kList, entries)) << kList;
  // The reader ignores an incomplete record at the end, so the entry count alone would not show a
  // truncated file.
  EXPECT_EQ(ReadBytes(kList).size() % sizeof(StationEntry), 0u);
  const auto rows = TableRows();
  ASSERT_GE(Array_Count(entries), 60u);
  ASSERT_EQ(Array_Count(entries), rows.size());
  EXPECT_EQ(Station_ShownIndexes(entries).size(), rows.size());  // none hidden

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StationEntry& e = entries.items[i];
    SCOPED_TRACE(rows[i][0] + " " + rows[i][3]);
    ASSERT_EQ(rows[i].size(), 7u);
    EXPECT_EQ(Cp850_Field(e.name), rows[i][0]);
    EXPECT_EQ(Cp850_Field(e.callSign), rows[i][1]);
    EXPECT_EQ(Cp850_Field(e.remark), rows[i][2]);
    EXPECT_EQ(Cp850_Field(e.frequency), rows[i][3]);
    EXPECT_FALSE(rows[i][0].empty());

    char* end = nullptr;
    // strtod leaves end at the first character it could not use. An empty field would pass the
    // terminator check too, but its value 0 fails the lower bound.
    const double kHz = std::strtod(e.frequency, &end);
    EXPECT_EQ(*end, '\0') << "frequency is not a number";
    EXPECT_GT(kHz, 100.0);
    EXPECT_LT(kHz, 30000.0);
    // The remark gives the upper-sideband dial, 1.9 kHz below.
    char dial[32];
    // Two decimals are printed, then trailing zeros are cut: 4610 gives 4608.10 and then 4608.1,
    // while 4611.9 gives 4610.00, then "4610." and at last "4610". The point stops the trimming,
    // so zeros of the whole number stay.
    std::snprintf(dial, sizeof dial, "%.2f", kHz - 1.9);
    std::string expected = dial;
    expected.erase(expected.find_last_not_of('0') + 1);
    if (expected.back() == '.') expected.pop_back();
    EXPECT_NE(Cp850_Field(e.remark).find("(" + expected + " kHz)"), std::string::npos) << Cp850_Field(e.remark);

    // The bounds are asserted because the index is used on kDrumSpeeds just below.
    ASSERT_GE(e.drumSpeedIndex, 0);
    ASSERT_LT(e.drumSpeedIndex, 6);
    EXPECT_EQ(e.drumSpeed, kDrumSpeeds[e.drumSpeedIndex]);
    EXPECT_EQ(e.ioc, e.iocIndex == 0 ? 576 : 288);
    EXPECT_TRUE(e.iocIndex == 0 || e.iocIndex == 1);
    EXPECT_EQ(e.colourCount, 2);
    EXPECT_EQ(e.bitsPerPixel, 1);
    EXPECT_EQ(e.fm, rows[i][6] == "FM" ? 1 : 0);
    EXPECT_EQ(e.inverted, 0);
  }
}

TEST(ShippedList, BuildToolRefusesABrokenTable) {
  ScratchDir dir;
  const struct {
    const char* line;
  } cases[] = {
      {"Name\tCALL\tremark\t4610\t100\t576\tFM"},          // no such drum speed
      {"Name\tCALL\tremark\t4610\t120\t500\tFM"},          // no such IOC
      {"Name\tCALL\tremark\t46l0\t120\t576\tFM"},          // not a number
      {"Name\tCALL\tremark\t4610\t120\t576\tUSB"},         // neither AM nor FM
      {"Name\tCALL\t4610\t120\t576\tFM"},                  // a column missing
      {"A name far longer than thirty-two characters\tX\t\t4610\t120\t576\tFM"},
      {"Euro €\tX\t\t4610\t120\t576\tFM"},                  // not in code page 850
  };
  for (const auto& c : cases) {
    WriteBytes(dir.File("bad.tsv"), std::string("# header\n") + c.line + "\n");
    const std::string command = kTool + " " + dir.File("bad.tsv") + " " + dir.File("out.LST") + " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << c.line;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.LST"))) << c.line;
  }
  // A tool that could not be started would also pass the loop above. This valid table shows that
  // it does run and can write out.LST.
  WriteBytes(dir.File("good.tsv"), "# header\nGrüße\tX\tr\t4610\t90\t288\tAM\n");
  ASSERT_EQ(std::system((kTool + " " + dir.File("good.tsv") + " " + dir.File("out.LST")).c_str()), 0);
  StationArray entries;
  ASSERT_TRUE(Read_StationFile(dir.File("out.LST"), entries));
  ASSERT_EQ(Array_Count(entries), 1u);
  EXPECT_EQ(Station_ListLine(entries.items[0]), "Grüße, X, 4610 [AM]- r [90/288, 2 Farben]");
}

}  // namespace
