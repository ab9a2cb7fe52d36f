// rig_hamlib: the Rig driver interface over Hamlib, so that KIVO tunes any
// of the several hundred rigs Hamlib knows (an IC-7300, a TS-590, an
// FT-991A, an SDR behind rigctld) the way it tunes the NRD-535. Which rig
// comes from rig_hamlib.conf in the working directory (see hamlib_conf.h).
//
// What the interface's items mean here: 9 frequency in hertz, 10 mode (the
// codes of rig_driver.h; fax uses the rig's data USB mode where it has one),
// 4 filter (narrow, normal or wide passband of the current mode). Items 1,
// 2, 3, 5, 6 and 8 are the NRD-535's own settings: their entries are marked
// "not offered" (class 0) and their calls fail; so do the memory calls.
//
// Results never crash and never throw: every failure comes back as false
// (or 0.0, or a return code) with the system return code kept for
// RigGetLastError. A call that talks to the rig blocks for at most what
// Hamlib allows the rig model (its time-out times its retries; the dummy
// rig answers at once, a network rig as fast as its server). RigOpen makes
// sure the rig answers, so a silent rig costs that wait once, at the open
// (about 12 s for an IC-7300), and not at every later call.
//
// Threads: one set of state for the whole process, no locks; callers use
// the driver from one thread at a time.

#include <hamlib/rig.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "receiver/rig_com_device.h"
#include "receiver/rig_driver.h"
#include "rig_hamlib/hamlib_codes.h"
#include "rig_hamlib/hamlib_conf.h"

#define RIG_EXPORT __attribute__((visibility("default")))

extern "C" {
RIG_EXPORT RigGetDriverNameFunc RigGetDriverName;
RIG_EXPORT RigOpenFunc RigOpen;
RIG_EXPORT RigCloseFunc RigClose;
RIG_EXPORT RigQueryStatusFunc RigQueryStatus;
RIG_EXPORT RigQueryDataFunc RigQueryData;
RIG_EXPORT RigSetDataFunc RigSetData;
RIG_EXPORT RigQueryTimerFunc RigQueryTimer;
RIG_EXPORT RigSetTimerFunc RigSetTimer;
RIG_EXPORT RigQueryMemoryFunc RigQueryMemory;
RIG_EXPORT RigSetMemoryFunc RigSetMemory;
RIG_EXPORT RigQuerySMeterFunc RigQuerySMeter;
RIG_EXPORT RigGetLastErrorFunc RigGetLastError;
RIG_EXPORT RigSetStatusFunc RigSetStatus;
}

namespace {

// System return codes of the old numbering (as rig_driver.h uses them).
constexpr std::uint32_t kNoError = 0, kFileNotFound = 2, kTooManyOpenFiles = 4, kInvalidHandle = 6,
                        kNotSupported = 50, kInvalidParameter = 87;

constexpr unsigned kMaxOpenRigs = 8;

// One rig that RigOpen opened. The handle given out is its slot + 1, so 0
// never names a rig.
struct HamlibRig {
  RIG* rig;
  rmode_t modes;         // every mode the rig offers
  rmode_t mode;          // the mode last set, RIG_MODE_NONE before any
  std::int32_t filter;   // the filter code last set (0 wide, 1 middle, 2 narrow)
};

struct HamlibDriverState {
  std::uint32_t lastError;  // system return code of the last failing or succeeding call
  RigRecord remembered;     // RigOpen's record with every value RigSetData sent since
  HamlibRig rigs[kMaxOpenRigs];
  char description[160];    // what RigGetDriverName last returned
};

HamlibDriverState gHamlib{};

std::uint32_t Store(std::uint32_t rc) {
  gHamlib.lastError = rc;
  return rc;
}

std::uint32_t Store_Hamlib(int result) { return Store(Os2_FromHamlib(result)); }

// Keeps `rc` for RigGetLastError and gives the interface's false.
std::uint32_t Fail(std::uint32_t rc) {
  Store(rc);
  return 0;
}

// Hamlib's own chatter would land on KIVO's terminal; the driver reports
// through its results instead.
void Quiet_Hamlib() {
  static bool done = false;
  if (done) return;
  rig_set_debug(RIG_DEBUG_NONE);
  done = true;
}

HamlibRig* Rig_Of(std::uint32_t port) {
  if (port == 0 || port > kMaxOpenRigs || gHamlib.rigs[port - 1].rig == nullptr) {
    Store(kInvalidHandle);
    return nullptr;
  }
  return &gHamlib.rigs[port - 1];
}

// The entries and records belong to the caller and may sit at any
// alignment: only ever copied.
std::int32_t Entry_Value(const void* entry, std::uint8_t item) {
  const std::size_t at = item == RIG_ITEM_FILTER || item == RIG_ITEM_MODE ? offsetof(RigChoiceEntry, value)
                                                                         : offsetof(RigRangeEntry, value);
  std::int32_t value;
  std::memcpy(&value, static_cast<const char*>(entry) + at, sizeof value);
  return value;
}

void Set_EntryValue(void* entry, std::uint8_t item, std::int32_t value) {
  const std::size_t at = item == RIG_ITEM_FILTER || item == RIG_ITEM_MODE ? offsetof(RigChoiceEntry, value)
                                                                         : offsetof(RigRangeEntry, value);
  std::memcpy(static_cast<char*>(entry) + at, &value, sizeof value);
}

std::int32_t Clamp_Hertz(double hertz) {
  if (!(hertz > 0)) return 0;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  return hertz >= kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(hertz);
}

// The Rig record of an opened rig: the frequency range from the rig's
// receive ranges (capped at what a 32-bit entry holds), the three filter
// widths and the interface's nine mode codes. Everything else is 0 (not
// offered).
RigRecord Open_Record(const RIG* rig) {
  RigRecord r{};
  double lowest = 0, highest = 0;
  bool any = false;
  for (int i = 0; i < HAMLIB_FRQRANGESIZ && !RIG_IS_FRNG_END(rig->state.rx_range_list[i]); ++i) {
    const freq_range_t& range = rig->state.rx_range_list[i];
    if (!any || range.startf < lowest) lowest = range.startf;
    if (!any || range.endf > highest) highest = range.endf;
    any = true;
  }
  r.frequency.itemClass = 3;
  r.frequency.flag = 1;
  r.frequency.minimum = Clamp_Hertz(lowest);
  r.frequency.maximum = Clamp_Hertz(highest);
  r.frequency.step = 1;
  r.filter.itemClass = 3;
  r.filter.count = 3;
  r.mode.itemClass = 3;
  r.mode.count = 9;
  return r;
}

// The passband of a filter code in `mode`; the rig's normal one where it
// has no narrow or wide filter.
pbwidth_t Passband(RIG* rig, rmode_t mode, std::int32_t filter) {
  pbwidth_t width = 0;
  if (filter == RIG_FILTER_NARROW) width = rig_passband_narrow(rig, mode);
  else if (filter == RIG_FILTER_WIDE) width = rig_passband_wide(rig, mode);
  return width > 0 ? width : rig_passband_normal(rig, mode);
}

// Sets mode and filter together: Hamlib sets the passband with the mode.
std::uint32_t Set_ModeAndFilter(HamlibRig& h, rmode_t mode, std::int32_t filter) {
  if (Store_Hamlib(rig_set_mode(h.rig, RIG_VFO_CURR, mode, Passband(h.rig, mode, filter))) != kNoError)
    return gHamlib.lastError;
  h.mode = mode;
  h.filter = filter;
  return kNoError;
}

// The mode a filter change applies to: the one last set, else the rig's.
bool Current_Mode(HamlibRig& h, rmode_t& mode) {
  if (h.mode != RIG_MODE_NONE) {
    mode = h.mode;
    return true;
  }
  pbwidth_t width = 0;
  if (Store_Hamlib(rig_get_mode(h.rig, RIG_VFO_CURR, &mode, &width)) != kNoError) return false;
  return mode != RIG_MODE_NONE;
}

std::uint32_t Set_Item(HamlibRig& h, std::uint8_t item, std::int32_t value) {
  switch (item) {
    case RIG_ITEM_FREQUENCY:
      if (value < 0) return Store(kInvalidParameter);
      return Store_Hamlib(rig_set_freq(h.rig, RIG_VFO_CURR, static_cast<freq_t>(value)));
    case RIG_ITEM_MODE: {
      const rmode_t mode = Hamlib_ModeForCode(value, h.modes);
      if (mode == RIG_MODE_NONE) return Store(kInvalidParameter);
      return Set_ModeAndFilter(h, mode, h.filter);
    }
    case RIG_ITEM_FILTER: {
      if (value < RIG_FILTER_WIDE || value > RIG_FILTER_NARROW) return Store(kInvalidParameter);
      rmode_t mode = RIG_MODE_NONE;
      if (!Current_Mode(h, mode)) return gHamlib.lastError != kNoError ? gHamlib.lastError : Store(kNotSupported);
      return Set_ModeAndFilter(h, mode, value);
    }
    default: return Store(kNotSupported);
  }
}

bool Query_Item(HamlibRig& h, std::uint8_t item, std::int32_t& value) {
  switch (item) {
    case RIG_ITEM_FREQUENCY: {
      freq_t hertz = 0;
      if (Store_Hamlib(rig_get_freq(h.rig, RIG_VFO_CURR, &hertz)) != kNoError) return false;
      value = Clamp_Hertz(hertz);
      return true;
    }
    case RIG_ITEM_MODE:
    case RIG_ITEM_FILTER: {
      rmode_t mode = RIG_MODE_NONE;
      pbwidth_t width = 0;
      if (Store_Hamlib(rig_get_mode(h.rig, RIG_VFO_CURR, &mode, &width)) != kNoError) return false;
      if (item == RIG_ITEM_FILTER) {
        value = Filter_ForWidth(width, rig_passband_narrow(h.rig, mode), rig_passband_normal(h.rig, mode),
                                rig_passband_wide(h.rig, mode));
        return true;
      }
      if (Code_ForHamlibMode(mode, value)) return true;
      Store(kNotSupported);  // a mode the interface has no code for (CW, RTTY, ...)
      return false;
    }
    default: Store(kNotSupported); return false;
  }
}

RigRecord Load_Record(const void* record) {
  RigRecord r;
  std::memcpy(&r, record, sizeof r);
  return r;
}

// Prepares the rig of `conf` for opening: its device (the configured one,
// or for a serial rig the device of COM<portNumber>) and bit rate.
std::uint32_t Configure(RIG* rig, const HamlibConf& conf, std::uint8_t portNumber) {
  char device[HAMLIB_FILPATHLEN];
  if (!conf.device.empty()) {
    std::snprintf(device, sizeof device, "%s", conf.device.c_str());
  } else if (rig->caps->port_type == RIG_PORT_SERIAL) {
    // Hamlib would otherwise open its own default, the first serial port.
    if (!Rig_ComDevicePath(portNumber, device, sizeof device)) return kFileNotFound;
  } else {
    device[0] = '\0';  // a network or virtual rig keeps Hamlib's default
  }
  if (device[0] != '\0') {
    if (int rc = rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), device)) return Os2_FromHamlib(rc);
  }
  if (conf.speed != 0) {
    char speed[16];
    std::snprintf(speed, sizeof speed, "%ld", conf.speed);
    if (int rc = rig_set_conf(rig, rig_token_lookup(rig, "serial_speed"), speed)) return Os2_FromHamlib(rc);
  }
  return kNoError;
}

// Many backends open a serial port without hearing from the rig. A rig
// that stays silent (switched off, wrong cable or bit rate) would then make
// every later call wait for Hamlib's time-out on the user's thread; asking
// for the frequency once finds out here, where a failed open is reported
// (the program beeps). A rig that cannot report its frequency at all counts
// as answering.
bool Rig_Answers(RIG* rig) {
  freq_t hertz = 0;
  const int rc = rig_get_freq(rig, RIG_VFO_CURR, &hertz);
  if (rc == -RIG_ETIMEOUT || rc == -RIG_EIO || rc == -RIG_EPROTO) {
    Store_Hamlib(rc);
    return false;
  }
  return true;
}

}  // namespace

// "Hamlib (<maker> <model>)" of the configured rig; a missing or invalid
// rig_hamlib.conf is named instead, so the driver list shows what to fix.
const char* RigGetDriverName(void) {
  Quiet_Hamlib();
  HamlibConf conf;
  const std::uint32_t rc = Read_HamlibConf(conf);
  const rig_caps* caps = nullptr;
  if (rc == kNoError) {
    rig_check_backend(static_cast<rig_model_t>(conf.model));
    caps = rig_get_caps(static_cast<rig_model_t>(conf.model));
  }
  if (caps != nullptr) {
    std::snprintf(gHamlib.description, sizeof gHamlib.description, "Hamlib (%s %s)",
                  caps->mfg_name != nullptr ? caps->mfg_name : "", caps->model_name != nullptr ? caps->model_name : "");
  } else if (rc == kFileNotFound) {
    std::snprintf(gHamlib.description, sizeof gHamlib.description, "Hamlib (%s fehlt)", kHamlibConfName);
  } else if (rc == kNoError) {
    std::snprintf(gHamlib.description, sizeof gHamlib.description, "Hamlib (Modell %ld unbekannt)", conf.model);
  } else {
    std::snprintf(gHamlib.description, sizeof gHamlib.description, "Hamlib (%s fehlerhaft)", kHamlibConfName);
  }
  return gHamlib.description;
}

// Opens the rig of rig_hamlib.conf. Unlike a serial driver there is nothing
// half-open after a failure: the handle is stored only on success.
std::uint32_t RigOpen(std::uint32_t* port, std::uint8_t portNumber, void* record) {
  if (port == nullptr || record == nullptr) return Fail(kInvalidParameter);
  std::memset(record, 0, sizeof(RigRecord));
  Quiet_Hamlib();
  HamlibConf conf;
  if (Store(Read_HamlibConf(conf)) != kNoError) return 0;
  unsigned slot = 0;
  while (slot < kMaxOpenRigs && gHamlib.rigs[slot].rig != nullptr) ++slot;
  if (slot == kMaxOpenRigs) return Fail(kTooManyOpenFiles);

  RIG* rig = rig_init(static_cast<rig_model_t>(conf.model));
  if (rig == nullptr) return Fail(kInvalidParameter);
  if (Store(Configure(rig, conf, portNumber)) != kNoError || Store_Hamlib(rig_open(rig)) != kNoError) {
    rig_cleanup(rig);
    return 0;
  }
  if (!Rig_Answers(rig)) {
    rig_close(rig);
    rig_cleanup(rig);
    return 0;
  }
  gHamlib.rigs[slot] = {rig, rig->state.mode_list, RIG_MODE_NONE, RIG_FILTER_WIDE};
  gHamlib.remembered = Open_Record(rig);
  std::memcpy(record, &gHamlib.remembered, sizeof gHamlib.remembered);
  *port = slot + 1;
  return 1;
}

std::uint32_t RigClose(std::uint32_t port) {
  HamlibRig* h = Rig_Of(port);
  if (h == nullptr) return 0;
  const int rc = rig_close(h->rig);
  rig_cleanup(h->rig);
  *h = HamlibRig{};
  return Store_Hamlib(rc) == kNoError;
}

// The remembered record with the rig's current frequency, mode and filter.
std::uint32_t RigQueryStatus(std::uint32_t port, std::uint32_t, void* record) {
  if (record == nullptr) return Fail(kInvalidParameter);
  RigRecord r = gHamlib.remembered;
  std::memcpy(record, &r, sizeof r);
  HamlibRig* h = Rig_Of(port);
  if (h == nullptr) return 0;
  std::int32_t frequency = 0, mode = 0, filter = 0;
  if (!Query_Item(*h, RIG_ITEM_FREQUENCY, frequency) || !Query_Item(*h, RIG_ITEM_MODE, mode) ||
      !Query_Item(*h, RIG_ITEM_FILTER, filter))
    return 0;
  r.frequency.value = frequency;
  r.mode.value = mode;
  r.filter.value = filter;
  std::memcpy(record, &r, sizeof r);
  return 1;
}

std::uint32_t RigQueryData(std::uint32_t port, std::uint8_t item, void* entry) {
  if (entry == nullptr) return Fail(kInvalidParameter);
  HamlibRig* h = Rig_Of(port);
  if (h == nullptr) return 0;
  std::int32_t value = 0;
  if (!Query_Item(*h, item, value)) return 0;
  Set_EntryValue(entry, item, value);
  return 1;
}

std::uint32_t RigSetData(std::uint32_t port, std::uint8_t item, void* entry) {
  if (entry == nullptr) return Fail(kInvalidParameter);
  HamlibRig* h = Rig_Of(port);
  if (h == nullptr) return 0;
  const std::int32_t value = Entry_Value(entry, item);
  if (Set_Item(*h, item, value) != kNoError) return 0;
  switch (item) {
    case RIG_ITEM_FREQUENCY: gHamlib.remembered.frequency.value = value; break;
    case RIG_ITEM_MODE: gHamlib.remembered.mode.value = value; break;
    case RIG_ITEM_FILTER: gHamlib.remembered.filter.value = value; break;
    default: break;
  }
  return 1;
}

std::uint32_t RigQueryTimer(std::uint32_t, std::uint32_t, void*) { return 0; }

std::uint32_t RigSetTimer(std::uint32_t, std::uint32_t, void*) { return 0; }

// Memory channels differ too much between rigs to map onto the NRD-535's
// numbered channels; the record says so (class 0) and the calls fail.
std::uint32_t RigQueryMemory(std::uint32_t, std::uint16_t, void*) { return Fail(kNotSupported); }

std::uint32_t RigSetMemory(std::uint32_t, std::uint16_t, void*) { return Fail(kNotSupported); }

float RigQuerySMeter(std::uint32_t port) {
  HamlibRig* h = Rig_Of(port);
  if (h == nullptr) return 0.0f;
  value_t level{};
  if (Store_Hamlib(rig_get_level(h->rig, RIG_VFO_CURR, RIG_LEVEL_STRENGTH, &level)) != kNoError) return 0.0f;
  return SMeter_Steps(level.i);
}

std::uint32_t RigGetLastError(void) { return gHamlib.lastError; }

// Sends the record's mode with its filter, then its frequency; both are
// tried even when the first fails. The result is the last one's code. The
// remembered record stays as it was.
std::uint32_t RigSetStatus(std::uint32_t port, std::uint32_t, void* record) {
  if (record == nullptr) return Store(kInvalidParameter);
  HamlibRig* h = Rig_Of(port);
  if (h == nullptr) return gHamlib.lastError;
  const RigRecord r = Load_Record(record);
  const rmode_t mode = Hamlib_ModeForCode(r.mode.value, h->modes);
  if (mode == RIG_MODE_NONE || r.filter.value < RIG_FILTER_WIDE || r.filter.value > RIG_FILTER_NARROW)
    Store(kInvalidParameter);
  else
    Set_ModeAndFilter(*h, mode, r.filter.value);
  return Set_Item(*h, RIG_ITEM_FREQUENCY, r.frequency.value);
}
