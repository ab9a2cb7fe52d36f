/*
 * Translates between the driver interface's numeric codes and Hamlib's constants, in both
 * directions for modes and one way for filters, signal strength and errors. Each function works on
 * its arguments alone and keeps no state, so no call order matters. Unmatched input gets a defined
 * answer: RIG_MODE_NONE, false, the middle filter or code 31.
 */
#include "rig_hamlib/hamlib_codes.h"

#include "receiver/rig_driver.h"

#include <cstdlib>

rmode_t Hamlib_ModeForCode(std::int32_t code, rmode_t rigModes) {
  switch (code) {
    case RIG_MODE_CODE_USB: return RIG_MODE_USB;
    case RIG_MODE_CODE_LSB: return RIG_MODE_LSB;
    case RIG_MODE_CODE_AM: return RIG_MODE_AM;
    case RIG_MODE_CODE_FM: return RIG_MODE_FM;
    // A data mode keeps the rig's speech processing and filters out of the
    // fax tones where the rig has one.
    case RIG_MODE_CODE_FAX: return (rigModes & RIG_MODE_PKTUSB) != 0 ? RIG_MODE_PKTUSB : RIG_MODE_USB;
    default: return RIG_MODE_NONE;
  }
}

// Compares whole values, so a mask with several mode bits matches nothing; `code` is left
// untouched on false.
bool Code_ForHamlibMode(rmode_t mode, std::int32_t& code) {
  if (mode == RIG_MODE_USB) code = RIG_MODE_CODE_USB;
  else if (mode == RIG_MODE_LSB) code = RIG_MODE_CODE_LSB;
  else if (mode == RIG_MODE_AM) code = RIG_MODE_CODE_AM;
  else if (mode == RIG_MODE_FM) code = RIG_MODE_CODE_FM;
  else if (mode == RIG_MODE_PKTUSB) code = RIG_MODE_CODE_FAX;
  else return false;
  return true;
}

std::int32_t Filter_ForWidth(pbwidth_t width, pbwidth_t narrow, pbwidth_t normal, pbwidth_t wide) {
  const auto distance = [width](pbwidth_t passband) { return std::labs(static_cast<long>(width - passband)); };
  std::int32_t best = RIG_FILTER_MIDDLE;
  // -1 marks that no candidate has been found yet. If no passband is positive, the middle code
  // stands.
  long bestDistance = normal > 0 ? distance(normal) : -1;
  const struct {
    pbwidth_t passband;
    std::int32_t code;
  } others[] = {{narrow, RIG_FILTER_NARROW}, {wide, RIG_FILTER_WIDE}};
  for (const auto& other : others) {
    if (other.passband <= 0) continue;
    const long d = distance(other.passband);
    // Strictly nearer wins: for width 1000 with narrow 500 and normal 2400, 500 beats 1400 and
    // gives narrow.
    if (bestDistance < 0 || d < bestDistance) {
      best = other.code;
      bestDistance = d;
    }
  }
  return best;
}

float SMeter_Steps(int strengthDb) {
  // Integer division drops a partial step: -10 dB gives 44 / 6 = 7.
  const int steps = (strengthDb + 54) / 6;
  if (strengthDb < -54 || steps < 0) return 0.0f;
  return steps > 20 ? 20.0f : static_cast<float>(steps);
}

std::uint32_t Os2_FromHamlib(int result) {
  // The absolute value lets Hamlib's negative results match its positive error constants.
  switch (std::abs(result)) {
    case RIG_OK: return 0;
    case RIG_EINVAL:
    case RIG_ECONF:
    case RIG_EARG:
    case RIG_EVFO:
    case RIG_EDOM: return 87;
    case RIG_ENOMEM: return 8;
    case RIG_ENIMPL:
    case RIG_ENAVAIL:
    case RIG_ENTARGET:
    case RIG_EDEPRECATED: return 50;
    case RIG_ETIMEOUT: return 640;
    case RIG_ESECURITY: return 5;
    default: return 31;
  }
}
