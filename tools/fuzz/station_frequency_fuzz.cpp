// libFuzzer target for the station list's frequency text as the receiver
// control reads it ("Frequenz:" in kilohertz as typed, 13 bytes in the
// file, not necessarily zero-terminated) and turns it into the receiver's
// frequency fields.
//
// Beyond "no crash, no sanitizer report" it checks the parser's promises:
// a result fits the 16-bit gigahertz part and survives the split into the
// dialog's fields; a text of plain digits is that many kilohertz; and what
// follows the number never changes it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/records.h"
#include "receiver/receiver_control.h"

namespace {

constexpr std::uint64_t kLimit = 65536ull * 1000000000ull;

bool Plain_Digits(const std::uint8_t* data, std::size_t size, std::uint64_t& value) {
  if (size == 0 || size > 12) return false;
  value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < '0' || data[i] > '9') return false;
    value = value * 10 + (data[i] - '0');
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::uint64_t hertz = 0;
  const bool read = Station_Hertz(text, size, hertz);
  if (read) {
    if (hertz >= kLimit) std::abort();
    ReceiverSetting setting{};
    Split_Hertz(hertz, setting);
    if (Setting_Hertz(setting) != hertz) std::abort();
    if (Frequency_Text(setting).empty()) std::abort();
    // A letter after the text ends the number where it was.
    std::string longer(text, size);
    longer += "x9";
    std::uint64_t again = 0;
    if (!Station_Hertz(longer.data(), longer.size(), again) || again != hertz) std::abort();
  }
  std::uint64_t kilohertz = 0;
  if (Plain_Digits(data, size, kilohertz)) {
    const bool fits = kilohertz * 1000 < kLimit;
    if (read != fits) std::abort();
    if (fits && hertz != kilohertz * 1000) std::abort();
  }
  return 0;
}
