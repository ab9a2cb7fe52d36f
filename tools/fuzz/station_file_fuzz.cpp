// libFuzzer target for the station list file (KIVO-LST.LST): every input is
// read from disk as the list dialog reads it, and each record's texts go
// through the code-page conversion the dialogs use.
//
// Beyond "no crash, no sanitizer report" it checks the file's promises: the
// record count is the file size divided by the record size, whatever the
// tail holds; and a text shown to the user and stored again gives the same
// bytes up to its end (every CP850 byte has its character), with a field
// that lacks its terminating zero cut to one byte short of its size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stations/cp850_text.h"
#include "stations/list_file.h"
#include "stations/station_entry.h"

namespace {

// Whether `field` read as text and stored again keeps its characters.
template <std::size_t N>
bool Round_Trips(const char (&field)[N]) {
  const std::string shown = Cp850_Field(field);
  char stored[N];
  Set_Cp850Field(stored, shown);
  const std::size_t length = strnlen(field, N - 1);
  return std::memcmp(stored, field, length) == 0 && stored[length] == '\0';
}

std::string Scratch_File() {
  return "/dev/shm/kivo-station-fuzz-" + std::to_string(::getpid()) + ".lst";
}

// The input as a file on disk. A plain write: the temporary file and the
// fsyncs of the program's own rewrite would make each run a hundred times
// slower and are not what is under test here.
bool Put_File(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = Scratch_File();
  if (!Put_File(path, data, size)) return 0;
  std::vector<std::vector<std::uint8_t>> records;
  if (!Read_RecordFile(path, sizeof(StationEntry), records)) std::abort();
  if (records.size() != size / sizeof(StationEntry)) std::abort();
  for (const auto& record : records) {
    StationEntry entry;
    std::memcpy(&entry, record.data(), sizeof entry);
    if (!Round_Trips(entry.name) || !Round_Trips(entry.callSign) || !Round_Trips(entry.remark) ||
        !Round_Trips(entry.frequency))
      std::abort();
  }
  return 0;
}
