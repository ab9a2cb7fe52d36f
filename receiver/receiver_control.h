// The receiver dialog's logic without the window: what a dialog setting
// means in hertz and in driver codes, the frequency text, the limits of the
// four frequency fields, the station list's frequency text, and sending a
// setting to the bound driver.
//
// Frequencies are split as in ReceiverSetting: gigahertz, megahertz,
// kilohertz and hertz parts, the last three 0..999.
//
// Threads: the functions that call the driver run on the rig worker
// (rig_worker.h), the one thread that talks to the driver. Pure functions
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/records.h"
#include "receiver/rig_binding.h"

// What the next send transmits.
enum SendSelector : int {
  SEND_ALL = 0,        // frequency, mode and filter
  SEND_FREQUENCY = 1,  // item 9 only
  SEND_MODE = 2,       // item 10 only
  SEND_FILTER = 3,     // item 4 only
  SEND_NOTHING = 4,    // the fields are being set by the program itself
};

// ReceiverSetting.mode (1 AM, 2 FM, 3 LSB, 4 USB, 5 FAX) → the value of
// item 10 (4, 5, 3, 2, 6); any other mode → 0.
std::int32_t Mode_Code(unsigned mode);
// ReceiverSetting.filter (1 schmal, 2 mittel, 3 breit) → the value of item
// 4 (2, 1, 0); any other filter → 0.
std::int32_t Filter_Code(unsigned filter);

// The inverse of Mode_Code and Filter_Code: a code the driver reports as
// the setting's mode (1 … 5) and filter (1 … 3); 0 for a code that has no
// button.
unsigned Setting_Mode(std::int32_t code);
unsigned Setting_Filter(std::int32_t code);

// The setting's frequency in hertz.
std::uint64_t Setting_Hertz(const ReceiverSetting& setting);
// Splits `hertz` into the setting's four frequency parts (mode and filter
// stay). REQUIRES: hertz < 65536 GHz (the gigahertz part has 16 bits).
void Split_Hertz(std::uint64_t hertz, ReceiverSetting& setting);
// "%1d.%03d.%03d.%03d" of the four parts: 7 880 000 Hz is "0.007.880.000".
std::string Frequency_Text(const ReceiverSetting& setting);

// The upper limits of the four fields for a driver whose frequency range
// ends at `frequencyMaximum` hertz (the Rig record's frequency maximum):
// gigahertz up to max / 10^9, megahertz up to (max mod 10^9) / 10^6, and
// kilohertz and hertz up to 999; every lower limit is 0. Two cases keep
// the fields usable where that split would not: a range reaching into the
// gigahertz lets megahertz go to 999 (0.500.000.000 must stay reachable
// below 1.3 GHz), and a driver that reports no range (maximum 0 or less,
// as after a failed RigOpen) leaves every field its full width (gigahertz
// 0..9), so the stored frequency is shown, kept and still sent.
struct SpinLimits {
  int gigahertz;
  int megahertz;
  int kilohertz;
  int hertz;
};
SpinLimits Spin_Limits(std::int32_t frequencyMaximum);

// The station list's frequency text (kilohertz as typed, at most `size`
// characters, not necessarily zero-terminated; its first comma is the
// decimal sign, a point too) read as a decimal number and turned into whole
// hertz, rounded down: "6453,5" → 6 453 500, "7880" → 7 880 000. Reading
// is exact (no binary fraction: "4,001" is 4 001 000) and stops at the
// first character that cannot continue the number ("7880 kHz" is 7880).
// false when no digit starts the text (after blanks and a '+'), or when the
// result does not fit the 16-bit gigahertz part.
bool Station_Hertz(const char* text, std::size_t size, std::uint64_t& hertz);

// What a talk with the driver came to: which step failed first, and the
// driver's system return code for it (RigGetLastError; 0 when the driver
// has none to give).
enum RigStep : int {
  RIG_STEP_OPEN = 0,
  RIG_STEP_FREQUENCY,
  RIG_STEP_MODE,
  RIG_STEP_FILTER,
  RIG_STEP_QUERY,
};
struct RigOutcome {
  bool ok = true;
  int step = RIG_STEP_OPEN;  // RigStep of the first failure
  std::uint32_t code = 0;
};

// Sends `setting` to the bound driver by `selector`: SEND_ALL or
// SEND_FREQUENCY call RigSetData with item 9 and a zeroed range entry whose
// value is the frequency (capped at the entry's 2^31 − 1) — never a
// frequency of 0, which is no setting anybody made; SEND_ALL or SEND_MODE
// item 10 with a zeroed choice entry holding Mode_Code, then a 100 ms
// pause; SEND_ALL or SEND_FILTER item 4 with Filter_Code, then a 100 ms
// pause. SEND_NOTHING (and an empty binding) sends nothing. Every item is
// sent even after one failed; the first failure is returned. Blocks for
// the driver calls plus the pauses (up to 0.2 s more). Rig worker.
RigOutcome Send_Setting(const RigBinding& binding, const ReceiverSetting& setting, int selector);

// Asks the driver for the rig's state (RigQueryStatus) into `record`; its
// frequency, mode and filter values are what the rig is tuned to. Fails
// (step RIG_STEP_QUERY) when the driver cannot tell. Blocks for the
// driver's query. Rig worker.
RigOutcome Query_Tuning(RigBinding& binding, RigRecord& record);

// The dialog's German message for a failed step: names the rig (the
// driver's description), what went wrong by the return code, and the step:
// "Hamlib: rigctld 127.0.0.1:4532 antwortet nicht (Verbindungsaufbau)".
std::string Rig_FailureText(const std::string& rigName, const RigOutcome& outcome);

// The pause after a mode or filter change gives the receiver time to switch
// its relays before the next command. Tests replace it to see the pauses;
// null restores the real sleep.
using ReceiverPause = void (*)(unsigned milliseconds);
// Any thread (the pause runs on the rig worker).
void Set_ReceiverPause(ReceiverPause pause);
