#include <cstddef>
#include <string>

#include "engine/reception_state.h"
#include "platform/wave_in.h"
#include "shell/error_reports.h"

// The media-control report lives apart from the other two: it stops the
// reception run and asks the waveform device for its texts, which code
// that only reports file or port errors has no need to link.

namespace {

constexpr std::size_t kMciTextLimit = 128;  // bytes the media system's text may have

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string Cut_Utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

int Mci_Error_Report(std::uint32_t code) {
  if (code == 0) return 0;
  receptionState.runActive.store(0, std::memory_order_relaxed);
  Show_ReportBox("MMPM", Cut_Utf8(Wave_ErrorText(code), kMciTextLimit));
  return 1;
}
