/*
 * Checks stored texts and their formatted forms through the two calls String_Text and
 * String_Format. Fixed samples pin single texts, a sweep over the error ids compares each text
 * with its own id, and formatted samples pin order and padding of the arguments. The tests share
 * no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "resources/string_table.h"

namespace {

TEST(StringTable, TextsByIdAndNothingForUnknownIds) {
  EXPECT_STREQ(String_Text(10000), "DOS-Control-Fehler");
  EXPECT_STREQ(String_Text(10008), "[008] nicht genügend Speicher vorhanden");
  EXPECT_STREQ(String_Text(10254), "[254] Name in den erweitertenAttributen ist falsch");
  EXPECT_STREQ(String_Text(11000), "ASYNC_SET_BAUDRATE");
  EXPECT_STREQ(String_Text(12000), "ASYNC_SET_DCB_PARAMETER");
  EXPECT_STREQ(String_Text(21003), "kein Empfänger angegeben");
  EXPECT_STREQ(String_Text(21006), "Übertragung");
  EXPECT_STREQ(String_Text(21047), "Schaltuhr aus");
  EXPECT_STREQ(String_Text(21048), "Abstimmung %+d Hz");
  EXPECT_STREQ(String_Text(21049), "%d UpM");
  for (int id : {-1, 0, 7, 10007, 10488, 21002, 21050, 99999}) EXPECT_STREQ(String_Text(id), "") << id;
}

// Every error text names its own code, so a text filed under the wrong id
// shows up here.
TEST(StringTable, ErrorTextsCarryTheirCode) {
  int found = 0;
  for (int id = 10001; id < 13000; ++id) {
    const char* text = String_Text(id);
    if (*text == '\0' || id == 11000 || id == 11500 || id == 12000) continue;
    ++found;
    char prefix[16];
    // Below 11000 the code is the id less 10000, so 10008 must begin with "[008]"; from 11000 on
    // it is 31 whatever the id.
    std::snprintf(prefix, sizeof prefix, "[%03d]", id >= 11000 ? 31 : id - 10000);
    EXPECT_EQ(std::strncmp(text, prefix, 5), 0) << id << ": " << text;
  }
  // Without this count the sweep would also pass on an empty table, since ids without text are
  // skipped.
  EXPECT_EQ(found, 56);  // 53 system codes and the three serial requests
}

TEST(StringTable, FormatFillsThePlaceholders) {
  EXPECT_EQ(String_Format(21026, 905, 16, 0.5), "905 Pixel 16 Farben 0.50 fach");
  EXPECT_EQ(String_Format(21025, 14, 5, 9, 2, 9600, 8, "V24-seriell"),
            "14:05:09 - COM2: 9600 bps 8 Bits V24-seriell");
  EXPECT_EQ(String_Format(21042, 25), "~Slewrate-Filter (25 %)...\tStrg+F8");
  EXPECT_EQ(String_Format(21030, 0x1A), "Fehler 0x001a");
  EXPECT_EQ(String_Format(21010, "v"), "... wurde gestartet v");
  // An id with no text gives an empty string even when arguments are passed.
  EXPECT_EQ(String_Format(21999, 1), "");
}

}  // namespace
