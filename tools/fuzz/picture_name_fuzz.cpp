// libFuzzer target for the picture-name parser: any name a directory can
// hold (the picture lists read the working directory's names) is read for
// the date and time of its automatic name, and the list line is made of it.
//
// Beyond "no crash, no sanitizer report" it checks the parser's promises:
// a name too short gives all zeros and false; every field read is two
// digits; and the automatic name made of the fields read gives them back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/picture_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A directory's names hold no zero byte.
  const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  DateTime fields;
  std::memset(&fields, 0xAA, sizeof fields);
  const bool dated = Parse_PictureName(name, fields);
  if (!dated) {
    DateTime zero;
    std::memset(&zero, 0, sizeof zero);
    if (std::memcmp(&fields, &zero, sizeof zero) != 0) std::abort();
    if (name.size() >= 15) std::abort();  // every long enough name is read by position
  }
  if (fields.day > 99 || fields.month > 99 || fields.year > 99 || fields.hours > 99 || fields.minutes > 99) std::abort();
  const std::string line = Format_PictureLine(fields, static_cast<std::uint32_t>(name.size() * 977), name);
  if (line.find(name) == std::string::npos) std::abort();
  if (dated) {
    char again[32];
    std::snprintf(again, sizeof again, "MET-%02d%02d%02d-%02d%02d.BMP", fields.day, fields.month, fields.year,
                  fields.hours, fields.minutes);
    DateTime back;
    if (!Parse_PictureName(again, back)) std::abort();
    if (back.day != fields.day || back.month != fields.month || back.year != fields.year ||
        back.hours != fields.hours || back.minutes != fields.minutes) {
      std::abort();
    }
  }
  return 0;
}
