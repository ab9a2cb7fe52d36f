// The Rig driver interface: the contract between KIVO and every receiver
// driver plugin (rig_nrd.so for the JRC NRD-535, or any other plugin that
// exports the same thirteen entry points).
//
// KIVO binds a plugin by ordinal number; on Linux an ordinal stands for the
// exported C name given by RIG_EXPORT_NAMES below, so KIVO looks the name of
// ordinal n up there and asks dlsym for it. The records are exchanged as raw
// bytes between separately built binaries: their layout is fixed byte for
// byte (little-endian, no padding) and checked below.
//
// Results: every uint32_t result is 1 for true and 0 for false, except
// RigSetStatus (a system return code, 0 = success), RigGetLastError (a
// system return code) and the timer calls (always 0). System return codes
// use the old Control Program's numbering (2 file not found, 5 access denied,
// 6 invalid handle, 22 bad command, 31 general failure, ...).
//
// The port handle is the open file descriptor of the serial device that
// RigOpen opened; it means nothing to the caller beyond being passed back.
//
// Threads: a driver keeps one set of state per process and takes no locks;
// call it from one thread at a time. Calls that talk to the receiver block
// for the serial transfer (for rig_nrd at most the reply length times 0.1 s).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- entries

// Natural alignment already gives the exchanged layout (every field sits at a
// multiple of its size), so the records need no packing and their members
// can be used like any other int; the asserts below hold the layout.

// A setting with a numeric range (24 bytes).
struct RigRangeEntry {
  std::uint8_t itemClass;     // 0 = not offered by the driver; otherwise 1, 2 or 3
  std::uint8_t reserved1[3];  // 0
  std::uint32_t flag;         // 1 in the entries of items 3, 5 and 9, 0 in the others
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t value;
  std::uint16_t step;
  std::uint16_t reserved2;    // 0
};

// A setting chosen from a list (8 bytes).
struct RigChoiceEntry {
  std::uint8_t itemClass;  // as in RigRangeEntry
  std::uint8_t reserved;   // 0
  std::uint16_t count;     // number of choices
  std::int32_t value;      // the chosen setting
};

// The receiver's complete state as a driver describes it (360 bytes). A
// driver fills it in RigOpen; KIVO reads only frequency.maximum. Entries
// without a data item number are passed through unchanged by rig_nrd.
struct RigRecord {
  RigRangeEntry settingG;         // 0:   item 2
  RigRangeEntry valueW;           // 24:  item 3
  RigChoiceEntry filter;          // 48:  item 4
  RigRangeEntry valueP;           // 56:  item 5
  RigRangeEntry replyFlag;        // 80:  no item; a query-only flag like item 8
  RigRangeEntry settingN;         // 104: item 6
  RigRangeEntry unused128;        // 128
  RigRangeEntry settingA;         // 152: item 1
  RigRangeEntry frequency;        // 176: item 9, hertz
  RigChoiceEntry mode;            // 200: item 10
  RigChoiceEntry unused208;       // 208
  RigChoiceEntry unused216;       // 216
  RigChoiceEntry memoryChannels;  // 224: count = number of memory channels
  RigChoiceEntry unused232;       // 232
  RigRangeEntry unused240;        // 240
  RigChoiceEntry choice264;       // 264
  RigRangeEntry unused272;        // 272
  RigRangeEntry unused296;        // 296
  RigRangeEntry unused320;        // 320
  RigChoiceEntry unused344;       // 344
  RigChoiceEntry unused352;       // 352
};

static_assert(sizeof(RigRangeEntry) == 24);
static_assert(offsetof(RigRangeEntry, itemClass) == 0);
static_assert(offsetof(RigRangeEntry, reserved1) == 1);
static_assert(offsetof(RigRangeEntry, flag) == 4);
static_assert(offsetof(RigRangeEntry, minimum) == 8);
static_assert(offsetof(RigRangeEntry, maximum) == 12);
static_assert(offsetof(RigRangeEntry, value) == 16);
static_assert(offsetof(RigRangeEntry, step) == 20);
static_assert(offsetof(RigRangeEntry, reserved2) == 22);

static_assert(sizeof(RigChoiceEntry) == 8);
static_assert(offsetof(RigChoiceEntry, itemClass) == 0);
static_assert(offsetof(RigChoiceEntry, reserved) == 1);
static_assert(offsetof(RigChoiceEntry, count) == 2);
static_assert(offsetof(RigChoiceEntry, value) == 4);

static_assert(sizeof(RigRecord) == 360);
static_assert(offsetof(RigRecord, settingG) == 0);
static_assert(offsetof(RigRecord, valueW) == 24);
static_assert(offsetof(RigRecord, filter) == 48);
static_assert(offsetof(RigRecord, valueP) == 56);
static_assert(offsetof(RigRecord, replyFlag) == 80);
static_assert(offsetof(RigRecord, settingN) == 104);
static_assert(offsetof(RigRecord, unused128) == 128);
static_assert(offsetof(RigRecord, settingA) == 152);
static_assert(offsetof(RigRecord, frequency) == 176);
static_assert(offsetof(RigRecord, frequency) + offsetof(RigRangeEntry, maximum) == 188);
static_assert(offsetof(RigRecord, mode) == 200);
static_assert(offsetof(RigRecord, unused208) == 208);
static_assert(offsetof(RigRecord, unused216) == 216);
static_assert(offsetof(RigRecord, memoryChannels) == 224);
static_assert(offsetof(RigRecord, unused232) == 232);
static_assert(offsetof(RigRecord, unused240) == 240);
static_assert(offsetof(RigRecord, choice264) == 264);
static_assert(offsetof(RigRecord, unused272) == 272);
static_assert(offsetof(RigRecord, unused296) == 296);
static_assert(offsetof(RigRecord, unused320) == 320);
static_assert(offsetof(RigRecord, unused344) == 344);
static_assert(offsetof(RigRecord, unused352) == 352);

// ---------------------------------------------------------------- data items

// Item numbers of RigQueryData and RigSetData. Items 4 and 10 take a
// RigChoiceEntry, all others a RigRangeEntry.
enum : std::uint8_t {
  RIG_ITEM_SETTING_A = 1,  // 0..2
  RIG_ITEM_SETTING_G = 2,  // 0..3
  RIG_ITEM_VALUE_W = 3,    // 500..2400 in steps of 10
  RIG_ITEM_FILTER = 4,     // RIG_FILTER_*
  RIG_ITEM_VALUE_P = 5,    // -2000..+2000
  RIG_ITEM_SETTING_N = 6,  // 0..3
  RIG_ITEM_REPLY_FLAG = 8, // query only: 0 or 1
  RIG_ITEM_FREQUENCY = 9,  // hertz, 0..29999999
  RIG_ITEM_MODE = 10,      // RIG_MODE_CODE_*
};

// Filter bandwidth codes of item 4.
enum : std::int32_t { RIG_FILTER_WIDE = 0, RIG_FILTER_MIDDLE = 1, RIG_FILTER_NARROW = 2 };
// Mode codes of item 10 that KIVO uses (the receiver knows nine). Named
// apart from Hamlib's RIG_MODE_* macros, which a driver over Hamlib sees too.
enum : std::int32_t { RIG_MODE_CODE_USB = 2, RIG_MODE_CODE_LSB = 3, RIG_MODE_CODE_AM = 4, RIG_MODE_CODE_FM = 5, RIG_MODE_CODE_FAX = 6 };

// ---------------------------------------------------------------- entry points

// The C signatures of the thirteen entry points, by ordinal. Pointers to
// entries and records may have any alignment; drivers copy through them.
extern "C" {
// 1: the constant description text shown in driver lists; callable without RigOpen.
using RigGetDriverNameFunc = const char*(void);
// 2: opens serial port COM<portNumber> (1 = COM1), stores the handle in *port
// and fills *record (360 bytes). true/false.
using RigOpenFunc = std::uint32_t(std::uint32_t* port, std::uint8_t portNumber, void* record);
// 3: closes the port; true when closed.
using RigCloseFunc = std::uint32_t(std::uint32_t port);
// 4: fills *record with the receiver's current state. true/false.
using RigQueryStatusFunc = std::uint32_t(std::uint32_t port, std::uint32_t ignored, void* record);
// 5: fills the value of *entry (a RigRangeEntry or RigChoiceEntry by item). true/false.
using RigQueryDataFunc = std::uint32_t(std::uint32_t port, std::uint8_t item, void* entry);
// 6: sends the value of *entry as the setting of the item. true/false.
using RigSetDataFunc = std::uint32_t(std::uint32_t port, std::uint8_t item, void* entry);
// 7, 8: receiver timers; 0 when the driver offers none.
using RigQueryTimerFunc = std::uint32_t(std::uint32_t port, std::uint32_t ignored, void* ignored2);
using RigSetTimerFunc = std::uint32_t(std::uint32_t port, std::uint32_t ignored, void* ignored2);
// 9: fills the item values of *record from memory channel `channel`. true/false.
using RigQueryMemoryFunc = std::uint32_t(std::uint32_t port, std::uint16_t channel, void* record);
// 10: stores the item values of *record in memory channel `channel`. true/false.
using RigSetMemoryFunc = std::uint32_t(std::uint32_t port, std::uint16_t channel, void* record);
// 11: signal strength in S-meter steps, 0.0 on failure.
using RigQuerySMeterFunc = float(std::uint32_t port);
// 12: the system return code of the driver's most recent system call (0 = none).
using RigGetLastErrorFunc = std::uint32_t(void);
// 13: sends every setting of *record; the system return code of the last
// command written (0 = success).
using RigSetStatusFunc = std::uint32_t(std::uint32_t port, std::uint32_t ignored, void* record);
}

enum : unsigned {
  RIG_ORD_GET_DRIVER_NAME = 1,
  RIG_ORD_OPEN = 2,
  RIG_ORD_CLOSE = 3,
  RIG_ORD_QUERY_STATUS = 4,
  RIG_ORD_QUERY_DATA = 5,
  RIG_ORD_SET_DATA = 6,
  RIG_ORD_QUERY_TIMER = 7,
  RIG_ORD_SET_TIMER = 8,
  RIG_ORD_QUERY_MEMORY = 9,
  RIG_ORD_SET_MEMORY = 10,
  RIG_ORD_QUERY_SMETER = 11,
  RIG_ORD_GET_LAST_ERROR = 12,
  RIG_ORD_SET_STATUS = 13,
};
inline constexpr unsigned RIG_ORDINAL_COUNT = 13;

// Ordinal -> exported name. Index 0 is no ordinal.
inline constexpr const char* RIG_EXPORT_NAMES[RIG_ORDINAL_COUNT + 1] = {
    nullptr,          "RigGetDriverName", "RigOpen",        "RigClose",
    "RigQueryStatus", "RigQueryData",     "RigSetData",     "RigQueryTimer",
    "RigSetTimer",    "RigQueryMemory",   "RigSetMemory",   "RigQuerySMeter",
    "RigGetLastError", "RigSetStatus",
};

// The exported name of an ordinal, nullptr when it is not 1..13.
constexpr const char* Rig_ExportName(unsigned ordinal) {
  return ordinal >= 1 && ordinal <= RIG_ORDINAL_COUNT ? RIG_EXPORT_NAMES[ordinal] : nullptr;
}

// The function type of an ordinal, for casting what the lookup returns:
//   auto open = reinterpret_cast<RigEntryPointer<RIG_ORD_OPEN>>(symbol);
template <unsigned Ordinal> struct RigEntry;
template <> struct RigEntry<RIG_ORD_GET_DRIVER_NAME> { using Func = RigGetDriverNameFunc; };
template <> struct RigEntry<RIG_ORD_OPEN> { using Func = RigOpenFunc; };
template <> struct RigEntry<RIG_ORD_CLOSE> { using Func = RigCloseFunc; };
template <> struct RigEntry<RIG_ORD_QUERY_STATUS> { using Func = RigQueryStatusFunc; };
template <> struct RigEntry<RIG_ORD_QUERY_DATA> { using Func = RigQueryDataFunc; };
template <> struct RigEntry<RIG_ORD_SET_DATA> { using Func = RigSetDataFunc; };
template <> struct RigEntry<RIG_ORD_QUERY_TIMER> { using Func = RigQueryTimerFunc; };
template <> struct RigEntry<RIG_ORD_SET_TIMER> { using Func = RigSetTimerFunc; };
template <> struct RigEntry<RIG_ORD_QUERY_MEMORY> { using Func = RigQueryMemoryFunc; };
template <> struct RigEntry<RIG_ORD_SET_MEMORY> { using Func = RigSetMemoryFunc; };
template <> struct RigEntry<RIG_ORD_QUERY_SMETER> { using Func = RigQuerySMeterFunc; };
template <> struct RigEntry<RIG_ORD_GET_LAST_ERROR> { using Func = RigGetLastErrorFunc; };
template <> struct RigEntry<RIG_ORD_SET_STATUS> { using Func = RigSetStatusFunc; };
template <unsigned Ordinal> using RigEntryPointer = typename RigEntry<Ordinal>::Func*;
