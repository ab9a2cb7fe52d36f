// What KIVO and the driver plugins agree on beyond the entry points of
// rig_driver.h: where a fax carrier sits on a USB dial, and the return code
// of a serial line that talks before it is asked. Header only: the plugins
// link nothing of KIVO.
//
// Threads: any (constants).
#pragma once

#include <cstdint>

// A radio-fax frequency is the carrier, the centre between the black
// (1500 Hz) and white (2300 Hz) tones. Received in USB the dial sits this
// far below it, so that the carrier comes out of the speaker at 1900 Hz.
// A driver over a rig without a fax mode of its own (rig_hamlib) tunes the
// dial there when mode code 6 (fax) is set and reports the carrier as the
// item-9 frequency; the NRD-535's fax mode does the same inside the rig.
inline constexpr std::int32_t kFaxDialOffsetHz = 1900;

// The USB dial frequency of a fax carrier in hertz (0 for a carrier too
// low to have one).
constexpr std::int32_t Fax_DialHertz(std::int32_t carrierHertz) {
  return carrierHertz > kFaxDialOffsetHz ? carrierHertz - kFaxDialOffsetHz : 0;
}

// RigGetLastError after a RigOpen that refused a serial port because data
// arrived on it unasked (a GPS, another device, a wrong bit rate): the old
// numbering's "data error".
inline constexpr std::uint32_t kRigErrorLineTalks = 23;
