// The Rig driver interface's codes in Hamlib's terms and back: modes,
// filter widths, S-meter readings and error codes. Pure functions.
//
// Threads: any.
#pragma once

#include <hamlib/rig.h>

#include <cstdint>

// The Hamlib mode for an item-10 mode code: 2 USB, 3 LSB, 4 AM, 5 FM, and 6
// (fax) the rig's packet/data USB mode when `rigModes` offers it, else USB.
// RIG_MODE_NONE for any other code: which mode the other codes stand for is
// a matter of the NRD-535 alone.
rmode_t Hamlib_ModeForCode(std::int32_t code, rmode_t rigModes);

// The item-10 code of a Hamlib mode, false for a mode the interface has no
// code for (CW, RTTY, ...). Packet/data USB reads back as 6 (fax).
bool Code_ForHamlibMode(rmode_t mode, std::int32_t& code);

// The item-4 code (2 narrow, 1 middle, 0 wide) whose passband lies nearest
// to `width`; a passband of 0 is one the rig does not have. A tie goes to
// the middle one.
std::int32_t Filter_ForWidth(pbwidth_t width, pbwidth_t narrow, pbwidth_t normal, pbwidth_t wide);

// Signal strength in dB relative to S9 (Hamlib's RIG_LEVEL_STRENGTH) as
// S-meter steps of 6 dB from S0 (-54 dB): 0.0 to 20.0, 9.0 at S9, each
// further 6 dB one step more.
float SMeter_Steps(int strengthDb);

// A Hamlib result (0 or a negative rig_errcode_e) as a system return code of
// the old numbering: 0; 87 invalid parameter (EINVAL, ECONF, EARG, EVFO,
// EDOM); 8 no memory; 50 not supported (ENIMPL, ENAVAIL, ENTARGET,
// EDEPRECATED); 640 time-out; 5 access denied (ESECURITY); 31 general
// failure for everything else (EIO, EPROTO, ERJCTED, ...).
std::uint32_t Os2_FromHamlib(int result);
