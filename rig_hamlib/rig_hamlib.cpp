// rig_hamlib: the Rig driver interface over Hamlib, so that KIVO tunes any
// of the several hundred rigs Hamlib knows (an IC-7300, a TS-590, an
// FT-991A, an SDR behind rigctld) the way it tunes the NRD-535. Which rig
// comes from rig_hamlib.conf in the working directory (see hamlib_conf.h).
//
// What the interface's items mean here: 9 frequency in hertz, 10 mode (the
// codes of rig_driver.h; fax uses the rig's data USB mode where it has one,
// else USB), 4 filter (narrow, normal or wide passband of the current mode).
// In fax the frequency is the carrier, as on a station list: the dial sits
// kFaxDialOffsetHz below it (rig_conventions.h), and a change into or out
// of fax moves the dial so that the frequency stays what it was. Items 1,
// 2, 3, 5, 6 and 8 are the NRD-535's own settings: their entries are marked
// "not offered" (class 0) and their calls fail; so do the memory calls.
//
// Results never crash and never throw: every failure comes back as false
// (or 0.0, or a return code) with the system return code kept for
// RigGetLastError. Unless rig_hamlib.conf sets "timeout" or "retry" itself,
// Hamlib waits kReplyTimeoutMs for a reply and does not retry, so a call
// that talks to a silent rig gives up within about a second and RigOpen
// (which makes sure the rig answers) within about two; the dummy rig
// answers at once, a network rig as fast as its server. Before Hamlib gets
// a serial port, RigOpen listens on it for kQuietListenMs: a port that
// talks unasked is refused (kRigErrorLineTalks), since Hamlib 4.5 spins or
// crashes flushing a line that never falls silent.
//
// Threads: callers use an opened rig from one thread at a time. Hamlib's
// table of models is guarded by one lock, so RigGetDriverName may be
// called from another thread (a driver list) while a rig is in use.

#include <hamlib/rig.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "receiver/rig_com_device.h"
#include "receiver/rig_conventions.h"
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
// Hamlib's wait for one reply, and how long a serial port must stay silent
// before Hamlib may have it.
constexpr const char* kReplyTimeoutMs = "500";
constexpr int kQuietListenMs = 200;

// One rig that RigOpen opened. The handle given out is its slot + 1, so 0
// never names a rig.
struct HamlibRig {
  RIG* rig;
  rmode_t modes;         // every mode the rig offers
  rmode_t mode;          // the mode last set, RIG_MODE_NONE before any
  std::int32_t filter;   // the filter code last set (0 wide, 1 middle, 2 narrow)
  bool fax;              // the rig is in fax: its dial sits kFaxDialOffsetHz below the carrier
};

struct HamlibDriverState {
  std::uint32_t lastError;  // system return code of the last failing or succeeding call
  RigRecord remembered;     // RigOpen's record with every value RigSetData sent since
  HamlibRig rigs[kMaxOpenRigs];
  char description[320];    // what RigGetDriverName last returned
};

HamlibDriverState gHamlib{};
// Loading backends and looking models up change Hamlib's process-wide
// model table; nothing else here touches it.
std::mutex gModelTable;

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
  static std::once_flag once;
  std::call_once(once, [] { rig_set_debug(RIG_DEBUG_NONE); });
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

// Whether `mode`, as the rig reports it, is fax: the data USB mode always
// (fax is set as that where the rig has it), plain USB on a rig without one
// only while fax was the last mode set.
bool Is_FaxMode(const HamlibRig& h, rmode_t mode) {
  if (mode == RIG_MODE_PKTUSB) return true;
  return mode == RIG_MODE_USB && h.fax && Hamlib_ModeForCode(RIG_MODE_CODE_FAX, h.modes) == RIG_MODE_USB;
}

std::int32_t Dial_Offset(const HamlibRig& h) { return h.fax ? kFaxDialOffsetHz : 0; }

// A change into or out of fax: the mode is set, then the dial moves by the
// fax offset, so the frequency the user sees stays the same.
std::uint32_t Switch_Fax(HamlibRig& h, rmode_t mode, bool fax) {
  freq_t dial = 0;
  if (Store_Hamlib(rig_get_freq(h.rig, RIG_VFO_CURR, &dial)) != kNoError) return gHamlib.lastError;
  if (Set_ModeAndFilter(h, mode, h.filter) != kNoError) return gHamlib.lastError;
  const freq_t carrier = dial + Dial_Offset(h);
  h.fax = fax;
  return Store_Hamlib(rig_set_freq(h.rig, RIG_VFO_CURR, carrier - Dial_Offset(h)));
}

std::uint32_t Set_Item(HamlibRig& h, std::uint8_t item, std::int32_t value) {
  switch (item) {
    case RIG_ITEM_FREQUENCY: {
      const std::int32_t dial = value - Dial_Offset(h);
      if (value < 0 || dial <= 0) return Store(kInvalidParameter);
      return Store_Hamlib(rig_set_freq(h.rig, RIG_VFO_CURR, static_cast<freq_t>(dial)));
    }
    case RIG_ITEM_MODE: {
      const rmode_t mode = Hamlib_ModeForCode(value, h.modes);
      if (mode == RIG_MODE_NONE) return Store(kInvalidParameter);
      const bool fax = value == RIG_MODE_CODE_FAX;
      if (fax != h.fax) return Switch_Fax(h, mode, fax);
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
      // The mode tells whether the dial is a fax dial; a rig that cannot
      // report its mode keeps what was set last.
      rmode_t mode = RIG_MODE_NONE;
      pbwidth_t width = 0;
      if (rig_get_mode(h.rig, RIG_VFO_CURR, &mode, &width) == RIG_OK) h.fax = Is_FaxMode(h, mode);
      value = Clamp_Hertz(hertz + Dial_Offset(h));
      return true;
    }
    case RIG_ITEM_MODE:
    case RIG_ITEM_FILTER: {
      rmode_t mode = RIG_MODE_NONE;
      pbwidth_t width = 0;
      if (Store_Hamlib(rig_get_mode(h.rig, RIG_VFO_CURR, &mode, &width)) != kNoError) return false;
      h.fax = Is_FaxMode(h, mode);
      if (item == RIG_ITEM_FILTER) {
        value = Filter_ForWidth(width, rig_passband_narrow(h.rig, mode), rig_passband_normal(h.rig, mode),
                                rig_passband_wide(h.rig, mode));
        return true;
      }
      if (h.fax) {
        value = RIG_MODE_CODE_FAX;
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

// One configuration token by its name; 87 for a name the rig's backend
// does not know.
std::uint32_t Set_Conf(RIG* rig, const char* name, const char* value) {
  const token_t token = rig_token_lookup(rig, name);
  if (token == RIG_CONF_END) return kInvalidParameter;
  return Os2_FromHamlib(rig_set_conf(rig, token, value));
}

bool Has_Token(const HamlibConf& conf, const char* key) {
  for (const auto& token : conf.tokens)
    if (token.first == key) return true;
  return false;
}

// Prepares the rig of `conf` for opening: its device (the configured one,
// or for a serial rig the device of COM<portNumber>), bit rate, reply
// time-out and the further tokens of the file.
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
    if (std::uint32_t rc = Set_Conf(rig, "rig_pathname", device)) return rc;
  }
  if (conf.speed != 0) {
    char speed[16];
    std::snprintf(speed, sizeof speed, "%ld", conf.speed);
    if (std::uint32_t rc = Set_Conf(rig, "serial_speed", speed)) return rc;
  }
  // Hamlib's own waits (20 s for a silent rigctld) would hold the receiver
  // dialog's "verbinde..." far too long; a user who knows the rig to be
  // slower says so in the file.
  if (!Has_Token(conf, "timeout")) {
    if (std::uint32_t rc = Set_Conf(rig, "timeout", kReplyTimeoutMs)) return rc;
  }
  if (!Has_Token(conf, "retry")) {
    if (std::uint32_t rc = Set_Conf(rig, "retry", "0")) return rc;
  }
  for (const auto& token : conf.tokens) {
    if (std::uint32_t rc = Set_Conf(rig, token.first.c_str(), token.second.c_str())) return rc;
  }
  return kNoError;
}

speed_t Termios_Speed(int rate) {
  switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    default: return B0;
  }
}

// Listens kQuietListenMs on the serial device at the rig's bit rate; true
// when anything arrived. A device that does not open is left to Hamlib,
// which reports it.
bool Line_Talks(const char* path, int rate) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios settings{};
  if (::tcgetattr(fd, &settings) == 0) {
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (const speed_t speed = Termios_Speed(rate); speed != B0) {
      ::cfsetispeed(&settings, speed);
      ::cfsetospeed(&settings, speed);
    }
    ::tcsetattr(fd, TCSANOW, &settings);
  }
  ::tcflush(fd, TCIFLUSH);
  bool heard = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuietListenMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0) {
      heard = true;
      break;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;  // hung up: Hamlib will find out
  }
  ::close(fd);
  return heard;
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

// "Hamlib: <rig>" (Hamlib_RigLabel) of the configured rig; a missing or
// invalid rig_hamlib.conf is named instead, so the driver list shows what
// to fix.
const char* RigGetDriverName(void) {
  Quiet_Hamlib();
  HamlibConf conf;
  const std::uint32_t rc = Read_HamlibConf(conf);
  std::string text;
  if (rc == kNoError) {
    std::lock_guard<std::mutex> guard(gModelTable);
    rig_check_backend(static_cast<rig_model_t>(conf.model));
    if (const rig_caps* caps = rig_get_caps(static_cast<rig_model_t>(conf.model)))
      text = "Hamlib: " + Hamlib_RigLabel(conf, caps->mfg_name, caps->model_name);
    else
      text = "Hamlib: Modell " + std::to_string(conf.model) + " unbekannt";
  } else if (rc == kFileNotFound) {
    text = std::string("Hamlib: ") + kHamlibConfName + " fehlt";
  } else {
    text = std::string("Hamlib: ") + kHamlibConfName + " fehlerhaft";
  }
  std::snprintf(gHamlib.description, sizeof gHamlib.description, "%s", text.c_str());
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

  RIG* rig = nullptr;
  {
    std::lock_guard<std::mutex> guard(gModelTable);
    rig = rig_init(static_cast<rig_model_t>(conf.model));
  }
  if (rig == nullptr) return Fail(kInvalidParameter);
  if (Store(Configure(rig, conf, portNumber)) != kNoError) {
    rig_cleanup(rig);
    return 0;
  }
  if (rig->caps->port_type == RIG_PORT_SERIAL &&
      Line_Talks(rig->state.rigport.pathname, rig->state.rigport.parm.serial.rate)) {
    rig_cleanup(rig);
    return Fail(kRigErrorLineTalks);
  }
  if (Store_Hamlib(rig_open(rig)) != kNoError) {
    rig_cleanup(rig);
    return 0;
  }
  // Hamlib answers from its cache for half a second after each call; the
  // receiver dialog asks once a second to show what the rig does now (a
  // knob turned, a rigctld gone), so every question goes to the rig.
  rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
  if (!Rig_Answers(rig)) {
    rig_close(rig);
    rig_cleanup(rig);
    return 0;
  }
  // A rig found in its data USB mode is in fax already: its dial is a fax dial.
  rmode_t mode = RIG_MODE_NONE;
  pbwidth_t width = 0;
  const bool fax = rig_get_mode(rig, RIG_VFO_CURR, &mode, &width) == RIG_OK && mode == RIG_MODE_PKTUSB;
  Store(kNoError);
  gHamlib.rigs[slot] = {rig, rig->state.mode_list, RIG_MODE_NONE, RIG_FILTER_WIDE, fax};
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
  if (r.filter.value < RIG_FILTER_WIDE || r.filter.value > RIG_FILTER_NARROW) {
    Store(kInvalidParameter);
  } else {
    h->filter = r.filter.value;
    Set_Item(*h, RIG_ITEM_MODE, r.mode.value);
  }
  return Set_Item(*h, RIG_ITEM_FREQUENCY, r.frequency.value);
}
