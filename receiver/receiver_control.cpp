/*
 * Converts receiver settings to and from hertz and driver codes, and carries out the driver calls
 * that send a setting or query the rig. Sending joins the split frequency, translates mode and
 * filter, and makes up to three item calls in fixed order. A query goes the other way: it fills a
 * record whose codes the inverse lookups turn back into button numbers. Both return an outcome
 * with step and code, from which the message text is built. The only state kept here is the
 * replaceable pause function.
 */
#include "receiver/receiver_control.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "platform/return_codes.h"
#include "receiver/rig_conventions.h"
#include "resources/string_table.h"

namespace {

constexpr std::uint64_t kGiga = 1000000000ull;
constexpr std::uint64_t kMega = 1000000ull;
constexpr std::uint64_t kKilo = 1000ull;
// The gigahertz part has 16 bits.
constexpr std::uint64_t kHertzLimit = 65536ull * kGiga;
constexpr unsigned kSwitchPauseMs = 100;
// The old numbering's "not supported" (rig_hamlib gives it for what a rig
// cannot do).
constexpr std::uint32_t kNotSupported = 50;

void Sleep_Pause(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Atomic because it may be replaced on one thread while the rig worker loads it for a pause.
std::atomic<ReceiverPause> receiverPause{Sleep_Pause};

// Texts of the dialog's messages (string table).
constexpr int kTextNoAnswer = 21201, kTextNotFound = 21202, kTextDenied = 21203, kTextInvalid = 21204,
              kTextNotSupported = 21205, kTextBusy = 21206, kTextLineTalks = 21207, kTextOther = 21208,
              kTextFirstStep = 21210;

// Reads the driver's last error, so it has to run before another driver call can replace that
// value.
RigOutcome Failed(int step, const RigBinding& binding) { return {false, step, Driver_LastError(binding)}; }

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t Mode_Code(unsigned mode) {
  switch (mode) {
    case 1: return RIG_MODE_CODE_AM;
    case 2: return RIG_MODE_CODE_FM;
    case 3: return RIG_MODE_CODE_LSB;
    case 4: return RIG_MODE_CODE_USB;
    case 5: return RIG_MODE_CODE_FAX;
    default: return 0;
  }
}

std::int32_t Filter_Code(unsigned filter) {
  switch (filter) {
    case 1: return RIG_FILTER_NARROW;
    case 2: return RIG_FILTER_MIDDLE;
    case 3: return RIG_FILTER_WIDE;
    default: return 0;
  }
}

// Searches the forward table, so both directions stay in step when a code changes.
unsigned Setting_Mode(std::int32_t code) {
  for (unsigned mode = 1; mode <= 5; ++mode)
    if (Mode_Code(mode) == code) return mode;
  return 0;
}

// Code 0 is the wide filter, so it returns 3 here; a result of 0 means no button matched.
unsigned Setting_Filter(std::int32_t code) {
  for (unsigned filter = 1; filter <= 3; ++filter)
    if (Filter_Code(filter) == code) return filter;
  return 0;
}

std::uint64_t Setting_Hertz(const ReceiverSetting& setting) {
  return setting.frequencyGHz * kGiga + setting.frequencyMHz * kMega + setting.frequencyKHz * kKilo +
         setting.frequencyHz;
}

// 6 453 500 Hz splits into 0, 6, 453 and 500; each remainder drops the larger units before the
// division.
void Split_Hertz(std::uint64_t hertz, ReceiverSetting& setting) {
  setting.frequencyGHz = static_cast<std::uint16_t>(hertz / kGiga);
  setting.frequencyMHz = static_cast<std::uint16_t>(hertz % kGiga / kMega);
  setting.frequencyKHz = static_cast<std::uint16_t>(hertz % kMega / kKilo);
  setting.frequencyHz = static_cast<std::uint16_t>(hertz % kKilo);
}

std::string Frequency_Text(const ReceiverSetting& setting) {
  char text[32];
  // Four 16-bit parts and three points take at most 23 characters, so the buffer holds even parts
  // above 999.
  std::snprintf(text, sizeof text, "%1d.%03d.%03d.%03d", setting.frequencyGHz, setting.frequencyMHz,
                setting.frequencyKHz, setting.frequencyHz);
  return text;
}

// A maximum of 30 000 000 gives 0, 30, 999, 999; 1 300 000 000 gives 1, 999, 999, 999.
SpinLimits Spin_Limits(std::int32_t frequencyMaximum) {
  if (frequencyMaximum <= 0) return {9, 999, 999, 999};
  const auto max = static_cast<std::uint64_t>(frequencyMaximum);
  const int giga = static_cast<int>(max / kGiga);
  const int mega = giga > 0 ? 999 : static_cast<int>(max % kGiga / kMega);
  return {giga, mega, 999, 999};
}

// Writes hertz only on success, so a caller's value survives unreadable text.
bool Station_Hertz(const char* text, std::size_t size, std::uint64_t& hertz) {
  if (text == nullptr) return false;
  std::size_t at = 0;
  while (at < size && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < size && text[at] == '+') ++at;
  std::uint64_t kilohertz = 0;
  bool digits = false;
  for (; at < size && Is_Digit(text[at]); ++at) {
    digits = true;
    kilohertz = kilohertz * 10 + static_cast<unsigned>(text[at] - '0');
    // Checking after each digit also keeps the later multiplication by 1000 within 64 bits.
    if (kilohertz >= kHertzLimit) return false;  // 13 characters cannot overflow before this
  }
  // Only the first comma is a decimal sign; a second one ends the number.
  std::uint64_t fraction = 0;  // the first three decimals, in hertz
  if (at < size && (text[at] == ',' || text[at] == '.')) {
    ++at;
    unsigned place = 0;
    for (; at < size && Is_Digit(text[at]); ++at, ++place) {
      digits = true;
      // Decimals past the third are below one hertz: rounded down.
      if (place < 3) fraction = fraction * 10 + static_cast<unsigned>(text[at] - '0');
    }
    // Pads missing decimals: "6453,5" leaves 5 after one place, which becomes 500 Hz.
    for (; place < 3; ++place) fraction *= 10;
  }
  if (!digits) return false;
  const std::uint64_t result = kilohertz * kKilo + fraction;
  // The check in the loop compared kilohertz with this limit; only here is the value in hertz.
  if (result >= kHertzLimit) return false;
  hertz = result;
  return true;
}

RigOutcome Send_Setting(const RigBinding& binding, const ReceiverSetting& setting, int selector) {
  RigOutcome outcome;
  // Nothing was attempted, so the outcome keeps its default of ok.
  if (binding.setData == nullptr) return outcome;
  // The driver call is made while the arguments are evaluated, so its error is fetched before the
  // next item goes out. Later failures leave the first outcome unchanged.
  const auto note = [&](bool sent, int step) {
    if (!sent && outcome.ok) outcome = Failed(step, binding);
  };
  const std::uint64_t hertz = Setting_Hertz(setting);
  if ((selector == SEND_ALL || selector == SEND_FREQUENCY) && hertz != 0) {
    RigRangeEntry entry{};
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    entry.value = static_cast<std::int32_t>(hertz < kMax ? hertz : kMax);
    note(binding.setData(binding.port, RIG_ITEM_FREQUENCY, &entry) != 0, RIG_STEP_FREQUENCY);
  }
  if (selector == SEND_ALL || selector == SEND_MODE) {
    RigChoiceEntry entry{};
    entry.value = Mode_Code(setting.mode);
    note(binding.setData(binding.port, RIG_ITEM_MODE, &entry) != 0, RIG_STEP_MODE);
    // The pause follows a failed call too, and precedes the filter item under SEND_ALL.
    receiverPause.load()(kSwitchPauseMs);
  }
  if (selector == SEND_ALL || selector == SEND_FILTER) {
    RigChoiceEntry entry{};
    entry.value = Filter_Code(setting.filter);
    note(binding.setData(binding.port, RIG_ITEM_FILTER, &entry) != 0, RIG_STEP_FILTER);
    receiverPause.load()(kSwitchPauseMs);
  }
  return outcome;
}

RigOutcome Query_Tuning(RigBinding& binding, RigRecord& record) {
  // Starts from the binding's record, so fields the driver does not fill keep those values, and a
  // failed query still leaves the record defined.
  record = binding.record;
  if (binding.queryStatus == nullptr) return {false, RIG_STEP_QUERY, kNotSupported};
  if (binding.queryStatus(binding.port, 0, &record) == 0) return Failed(RIG_STEP_QUERY, binding);
  return {};
}

std::string Rig_FailureText(const std::string& rigName, const RigOutcome& outcome) {
  int text = kTextOther;
  switch (outcome.code) {
    // A failure for which the driver gave no code reads as no answer.
    case NO_ERROR:
    case ERROR_GEN_FAILURE:
    case ERROR_TIMEOUT:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: text = kTextNoAnswer; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: text = kTextNotFound; break;
    case ERROR_ACCESS_DENIED: text = kTextDenied; break;
    case ERROR_INVALID_PARAMETER: text = kTextInvalid; break;
    case kNotSupported: text = kTextNotSupported; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_DEVICE_IN_USE: text = kTextBusy; break;
    case kRigErrorLineTalks: text = kTextLineTalks; break;
    default: break;
  }
  // A step outside the enum falls back to the query, keeping the text number within 21210 to
  // 21214; the filter step, 3, gives 21213.
  const int step = outcome.step >= RIG_STEP_OPEN && outcome.step <= RIG_STEP_QUERY ? outcome.step : RIG_STEP_QUERY;
  const char* stepText = String_Text(kTextFirstStep + step);
  // Only this text takes the numeric code, so its argument list differs from the others.
  if (text == kTextOther) return String_Format(text, rigName.c_str(), static_cast<unsigned>(outcome.code), stepText);
  return String_Format(text, rigName.c_str(), stepText);
}

void Set_ReceiverPause(ReceiverPause pause) { receiverPause = pause != nullptr ? pause : Sleep_Pause; }
