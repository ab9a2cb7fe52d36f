// rig_nrd: the Rig driver interface for the JRC NRD-535 receiver. Turns the
// thirteen entry points into the receiver's text commands on a serial line
// and parses its replies.
//
// Threads: the driver holds one set of state for the whole process and takes
// no locks; callers use it from one thread at a time. Every call that talks
// to the receiver blocks for the transfer: a command takes milliseconds, a
// query up to its reply length times 0.1 s when the receiver stays silent
// (status 1.4 s, memory 1.7 s, signal 0.5 s, flag 0.3 s), RigOpen about
// 0.1 s (0.4 s more when it fails audibly).

#include <cstring>

#include "receiver/rig_driver.h"
#include "rig_nrd/nrd_link.h"
#include "rig_nrd/nrd_protocol.h"
#include "rig_nrd/nrd_tone.h"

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

constexpr char kDriverName[] = "JRC NRD-535-DG Receiver";
constexpr unsigned kMaxOpenPorts = 8;

// The driver's state, from load to unload.
struct NrdDriverState {
  std::uint32_t lastError;  // system return code of the most recent system call, 0 = none
  RigRecord remembered;     // RigOpen's record with every value RigSetData sent since
  // Descriptors that RigOpen opened and RigClose has not closed. The port
  // handle comes from the caller, and a caller whose RigOpen failed still
  // calls with whatever its variable holds; only these descriptors are ever
  // written, read or closed, so such a call cannot reach another file of
  // the process (standard input, a socket) through a stale number.
  bool portUsed[kMaxOpenPorts];
  int portFd[kMaxOpenPorts];
};

NrdDriverState gNrd = {0, Nrd_InitialRecord(), {}, {}};

std::uint32_t Nrd_Store(std::uint32_t rc) {
  gNrd.lastError = rc;
  return rc;
}

bool Nrd_RememberPort(int fd) {
  for (unsigned i = 0; i < kMaxOpenPorts; ++i) {
    if (!gNrd.portUsed[i]) {
      gNrd.portUsed[i] = true;
      gNrd.portFd[i] = fd;
      return true;
    }
  }
  return false;
}

void Nrd_ForgetPort(int fd) {
  for (unsigned i = 0; i < kMaxOpenPorts; ++i)
    if (gNrd.portUsed[i] && gNrd.portFd[i] == fd) gNrd.portUsed[i] = false;
}

// The descriptor of a handle that RigOpen handed out; otherwise stores
// "invalid handle", as the system would for a closed handle, and fails.
bool Nrd_Port(std::uint32_t port, int& fd) {
  for (unsigned i = 0; i < kMaxOpenPorts; ++i) {
    if (gNrd.portUsed[i] && static_cast<std::uint32_t>(gNrd.portFd[i]) == port) {
      fd = gNrd.portFd[i];
      return true;
    }
  }
  Nrd_Store(LINK_ERROR_INVALID_HANDLE);
  return false;
}

std::uint32_t Nrd_Write(int fd, const char* command) { return Nrd_Store(Link_Write(fd, command)); }

std::uint32_t Nrd_Read(int fd, char* reply, std::size_t maxLength, std::size_t& stored,
                       std::size_t& received) {
  return Nrd_Store(Link_ReadReply(fd, reply, maxLength, stored, received));
}

// Asks for the status line and puts the receiver back into remote mode
// afterwards ("H1"). 0 or the failing call's return code.
std::uint32_t Nrd_StatusQuery(int fd, NrdItemValues& values) {
  char line[NRD_STATUS_LINE + 1];
  std::size_t stored = 0, received = 0;
  if (std::uint32_t rc = Nrd_Write(fd, "I1\r")) return rc;
  if (std::uint32_t rc = Nrd_Read(fd, line, NRD_STATUS_LINE, stored, received)) return rc;
  if (std::uint32_t rc = Nrd_Write(fd, "H1\r")) return rc;
  values = Nrd_ParseStatusLine(line, stored);
  return LINK_NO_ERROR;
}

std::int32_t Nrd_ItemOf(const NrdItemValues& values, std::uint8_t item) {
  switch (item) {
    case RIG_ITEM_SETTING_A: return values.settingA;
    case RIG_ITEM_FILTER: return values.filter;
    case RIG_ITEM_MODE: return values.mode;
    case RIG_ITEM_FREQUENCY: return values.frequency;
    case RIG_ITEM_SETTING_G:
    default: return values.settingG;
  }
}

// The entries and records belong to the caller and may sit at any
// alignment, so they are only ever copied, never accessed in place.
std::int32_t Nrd_EntryValue(const void* entry, std::uint8_t item) {
  std::int32_t value;
  std::memcpy(&value, static_cast<const char*>(entry) + Nrd_EntryValueOffset(item), sizeof value);
  return value;
}

void Nrd_SetEntryValue(void* entry, std::uint8_t item, std::int32_t value) {
  std::memcpy(static_cast<char*>(entry) + Nrd_EntryValueOffset(item), &value, sizeof value);
}

RigRecord Nrd_LoadRecord(const void* record) {
  RigRecord r;
  std::memcpy(&r, record, sizeof r);
  return r;
}

void Nrd_SaveRecord(void* record, const RigRecord& r) { std::memcpy(record, &r, sizeof r); }

// Steps 3 to 6 of RigOpen on an open port.
bool Nrd_SetUpLine(int fd) {
  termios settings;
  if (Nrd_Store(Link_QueryControl(fd, settings))) return false;
  if (Nrd_Store(Link_SetControl(fd, settings))) {
    Tone_Sound(500, 100);
    Tone_Sound(1500, 100);
    Tone_Sound(500, 100);
    return false;
  }
  if (Nrd_Store(Link_SetBitRate(fd, settings))) return false;
  if (Nrd_Store(Link_SetLineControl(fd, settings))) {
    Tone_Sound(1500, 100);
    return false;
  }
  // The receiver needs a moment after the line settles before it listens.
  Link_Pause(100);
  return Nrd_Write(fd, "H1\r") == LINK_NO_ERROR;
}

}  // namespace

const char* RigGetDriverName(void) { return kDriverName; }

// Opens COM<portNumber>, sets the line up and switches the receiver to
// remote control. On a failure after the open the handle is already stored
// and the port stays open for RigClose.
std::uint32_t RigOpen(std::uint32_t* port, std::uint8_t portNumber, void* record) {
  if (port == nullptr || record == nullptr) return 0;
  std::memset(record, 0, sizeof(RigRecord));
  int fd = -1;
  if (Nrd_Store(Link_Open(portNumber, fd))) return 0;
  if (!Nrd_RememberPort(fd)) {
    Link_Close(fd);
    Nrd_Store(LINK_ERROR_TOO_MANY_OPEN_FILES);
    return 0;
  }
  *port = static_cast<std::uint32_t>(fd);
  if (!Nrd_SetUpLine(fd)) return 0;
  gNrd.remembered = Nrd_InitialRecord();
  Nrd_SaveRecord(record, gNrd.remembered);
  return 1;
}

// Hands the receiver back to local control ("H0", its result does not
// matter) and closes the port.
std::uint32_t RigClose(std::uint32_t port) {
  int fd;
  if (!Nrd_Port(port, fd)) return 0;
  (void)Link_Write(fd, "H0\r");
  Nrd_ForgetPort(fd);
  return Nrd_Store(Link_Close(fd)) == LINK_NO_ERROR;
}

// The remembered record with the receiver's current items 1, 4, 10, 9, 2.
std::uint32_t RigQueryStatus(std::uint32_t port, std::uint32_t, void* record) {
  if (record == nullptr) return 0;
  RigRecord r = gNrd.remembered;
  Nrd_SaveRecord(record, r);
  int fd;
  NrdItemValues values;
  if (!Nrd_Port(port, fd) || Nrd_StatusQuery(fd, values) != LINK_NO_ERROR) return 0;
  Nrd_SetRecordItems(r, values);
  Nrd_SaveRecord(record, r);
  return 1;
}

std::uint32_t RigQueryData(std::uint32_t port, std::uint8_t item, void* entry) {
  if (entry == nullptr) return 0;
  int fd;
  switch (item) {
    case RIG_ITEM_SETTING_A:
    case RIG_ITEM_SETTING_G:
    case RIG_ITEM_FILTER:
    case RIG_ITEM_FREQUENCY:
    case RIG_ITEM_MODE: {
      NrdItemValues values;
      if (!Nrd_Port(port, fd) || Nrd_StatusQuery(fd, values) != LINK_NO_ERROR) return 0;
      Nrd_SetEntryValue(entry, item, Nrd_ItemOf(values, item));
      return 1;
    }
    case RIG_ITEM_VALUE_W:
    case RIG_ITEM_VALUE_P:
    case RIG_ITEM_SETTING_N: {
      // The receiver cannot report these; the last value sent stands for it.
      std::int32_t value = 0;
      Nrd_RecordValue(gNrd.remembered, item, value);
      Nrd_SetEntryValue(entry, item, value);
      return 1;
    }
    case RIG_ITEM_REPLY_FLAG: {
      char line[NRD_FLAG_LINE + 1];
      std::size_t stored = 0, received = 0;
      if (!Nrd_Port(port, fd) || Nrd_Write(fd, "Q\r") != LINK_NO_ERROR ||
          Nrd_Read(fd, line, NRD_FLAG_LINE, stored, received) != LINK_NO_ERROR)
        return 0;
      Nrd_SetEntryValue(entry, item, line[1] == '0' ? 0 : 1);
      return 1;
    }
    default: return 0;
  }
}

// Sends one setting and remembers it, so that items the receiver cannot
// report (3, 5, 6) can be read back.
std::uint32_t RigSetData(std::uint32_t port, std::uint8_t item, void* entry) {
  if (entry == nullptr) return 0;
  char command[NRD_COMMAND_SIZE];
  std::int32_t value = Nrd_EntryValue(entry, item);
  if (!Nrd_FormatSetCommand(item, value, command)) return 0;
  Nrd_SetRecordValue(gNrd.remembered, item, value);
  int fd;
  if (!Nrd_Port(port, fd)) return 0;
  return Nrd_Write(fd, command) == LINK_NO_ERROR;
}

std::uint32_t RigQueryTimer(std::uint32_t, std::uint32_t, void*) { return 0; }

std::uint32_t RigSetTimer(std::uint32_t, std::uint32_t, void*) { return 0; }

// Recalls a memory channel's items 1, 4, 10, 9, 2 into the record; the
// record's other fields stay as they were.
std::uint32_t RigQueryMemory(std::uint32_t port, std::uint16_t channel, void* record) {
  if (record == nullptr) return 0;
  int fd;
  if (!Nrd_Port(port, fd)) return 0;
  char command[NRD_COMMAND_SIZE];
  Nrd_FormatMemoryQuery(channel, command);
  char line[NRD_MEMORY_LINE + 1];
  std::size_t stored = 0, received = 0;
  if (Nrd_Write(fd, command) != LINK_NO_ERROR ||
      Nrd_Read(fd, line, NRD_MEMORY_LINE, stored, received) != LINK_NO_ERROR)
    return 0;
  // An empty channel answers with a short line: report the values in use.
  NrdItemValues values = stored < NRD_MEMORY_LINE ? Nrd_RecordItems(gNrd.remembered)
                                                  : Nrd_ParseMemoryLine(line, stored);
  RigRecord r = Nrd_LoadRecord(record);
  Nrd_SetRecordItems(r, values);
  Nrd_SaveRecord(record, r);
  return 1;
}

std::uint32_t RigSetMemory(std::uint32_t port, std::uint16_t channel, void* record) {
  if (record == nullptr) return 0;
  char command[NRD_COMMAND_SIZE];
  Nrd_FormatMemoryStore(channel, Nrd_RecordItems(Nrd_LoadRecord(record)), command);
  int fd;
  if (!Nrd_Port(port, fd)) return 0;
  return Nrd_Write(fd, command) == LINK_NO_ERROR;
}

// The signal strength in steps 0.0 (none) to 20.0. A receiver that sends
// nothing at all reads 0.0: its filler bytes would otherwise parse as the
// raw reading 0, the strongest signal there is.
float RigQuerySMeter(std::uint32_t port) {
  int fd;
  if (!Nrd_Port(port, fd)) return 0.0f;
  char line[NRD_SIGNAL_LINE + 1];
  std::size_t stored = 0, received = 0;
  if (Nrd_Write(fd, "M\r") != LINK_NO_ERROR ||
      Nrd_Read(fd, line, NRD_SIGNAL_LINE, stored, received) != LINK_NO_ERROR || received == 0)
    return 0.0f;
  return Nrd_SMeterStep(Nrd_ParseSignalLine(line, stored));
}

std::uint32_t RigGetLastError(void) { return gNrd.lastError; }

// Sends every setting of the record: A, B, D, F, G, N, P, W. Each command is
// sent even when an earlier one failed; the result is the last one's code.
// The remembered record stays as it was.
std::uint32_t RigSetStatus(std::uint32_t port, std::uint32_t, void* record) {
  if (record == nullptr) return LINK_ERROR_INVALID_PARAMETER;
  static constexpr std::uint8_t kOrder[] = {RIG_ITEM_SETTING_A, RIG_ITEM_FILTER,    RIG_ITEM_MODE,
                                            RIG_ITEM_FREQUENCY, RIG_ITEM_SETTING_G, RIG_ITEM_SETTING_N,
                                            RIG_ITEM_VALUE_P,   RIG_ITEM_VALUE_W};
  const RigRecord r = Nrd_LoadRecord(record);
  int fd;
  if (!Nrd_Port(port, fd)) return gNrd.lastError;
  std::uint32_t rc = LINK_NO_ERROR;
  for (std::uint8_t item : kOrder) {
    char command[NRD_COMMAND_SIZE];
    std::int32_t value = 0;
    Nrd_RecordValue(r, item, value);
    Nrd_FormatSetCommand(item, value, command);
    rc = Nrd_Write(fd, command);
  }
  return rc;
}
