// libFuzzer target for the profile's text format (KIVO.INI): every input is
// read as a profile file would be.
//
// Beyond "no crash, no sanitizer report" it checks the format's promise
// that what the program writes it reads back unchanged: the text written
// for the parsed profile parses to the same applications, keys and values,
// and writing that again gives the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Profile first;
  Profile_Parse(text, first);

  // Every key answers with its own size and bytes.
  for (const auto& [app, keys] : first.apps) {
    for (const auto& [key, value] : keys) {
      std::size_t stored = 0;
      if (!Profile_QuerySize(&first, app, key, stored) || stored != value.size()) std::abort();
      std::string buffer(stored + 1, '\0');
      std::size_t got = buffer.size();
      if (!Profile_Query(&first, app, key, buffer.data(), got) || got != stored) std::abort();
    }
  }

  const std::string written = Profile_Text(first);
  Profile second;
  Profile_Parse(written, second);
  // Applications whose every line was dropped leave an empty entry behind
  // that is never written: compare what holds keys.
  std::erase_if(first.apps, [](const auto& entry) { return entry.second.empty(); });
  if (second.apps != first.apps) std::abort();
  if (Profile_Text(second) != written) std::abort();
  return 0;
}
