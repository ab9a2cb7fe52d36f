// libFuzzer target for the NRD-535 driver's reply parser: every input is
// taken as the bytes a receiver answered, of which a prefix is valid (the
// first input byte chooses how much, as a short read leaves it).
//
// Beyond "no crash, no sanitizer report" it checks that no field reads
// beyond the valid bytes: the parse of the valid prefix must not change
// when the bytes after it do.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rig_nrd/nrd_protocol.h"

namespace {

bool Same(const NrdItemValues& a, const NrdItemValues& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t stored = std::min<std::size_t>(data[0], size - 1);
  std::vector<char> reply(data + 1, data + size);
  reply.resize(std::max<std::size_t>(reply.size(), 1));

  const NrdItemValues status = Nrd_ParseStatusLine(reply.data(), stored);
  const NrdItemValues memory = Nrd_ParseMemoryLine(reply.data(), stored);
  const std::int32_t signal = Nrd_ParseSignalLine(reply.data(), stored);
  const float step = Nrd_SMeterStep(signal);
  if (!(step >= 0.0f && step <= 20.0f)) std::abort();
  for (std::size_t position = 0; position < 20; ++position) {
    for (std::size_t width = 1; width <= 9; ++width) {
      const std::int32_t v = Nrd_Field(reply.data(), stored, position, width);
      if (v < 0) std::abort();
    }
  }

  // The bytes beyond `stored` are not the reply's: spoil them and parse again.
  std::vector<char> spoiled(reply);
  for (std::size_t i = stored; i < spoiled.size(); ++i) spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5A);
  if (!Same(status, Nrd_ParseStatusLine(spoiled.data(), stored)) ||
      !Same(memory, Nrd_ParseMemoryLine(spoiled.data(), stored)) ||
      signal != Nrd_ParseSignalLine(spoiled.data(), stored)) {
    std::abort();
  }
  return 0;
}
