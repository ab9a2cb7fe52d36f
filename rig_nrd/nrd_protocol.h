// The NRD-535's command texts and reply lines, and the record this driver
// reports. Pure functions on plain data: no I/O, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "receiver/rig_driver.h"

// Reply lengths, carriage return included.
inline constexpr std::size_t NRD_STATUS_LINE = 14;  // to "I1\r"
inline constexpr std::size_t NRD_MEMORY_LINE = 17;  // to "L%03d%03d\r"
inline constexpr std::size_t NRD_SIGNAL_LINE = 5;   // to "M\r"
inline constexpr std::size_t NRD_FLAG_LINE = 3;     // to "Q\r"

// Room for the longest command: "K" + six numbers of up to 11 characters + CR.
inline constexpr std::size_t NRD_COMMAND_SIZE = 96;

// The five values that the status and memory lines carry.
struct NrdItemValues {
  std::int32_t settingA;   // item 1
  std::int32_t filter;     // item 4
  std::int32_t mode;       // item 10
  std::int32_t frequency;  // item 9, hertz
  std::int32_t settingG;   // item 2
};

// The record as RigOpen reports it: every entry this driver offers with its
// class, range and starting value; everything else 0.
constexpr RigRecord Nrd_InitialRecord() {
  RigRecord r{};
  r.settingG = {2, {}, 0, 0, 3, 0, 1, 0};
  r.valueW = {2, {}, 1, 500, 2400, 2400, 10, 0};
  r.filter = {3, 0, 3, 0};
  r.valueP = {2, {}, 1, -2000, 2000, 0, 1, 0};
  r.replyFlag = {1, {}, 0, 0, 1, 0, 1, 0};
  r.settingN = {2, {}, 0, 0, 3, 0, 1, 0};
  r.settingA = {3, {}, 0, 0, 2, 0, 1, 0};
  r.frequency = {3, {}, 1, 0, 29999999, 0, 1, 0};
  r.mode = {3, 0, 9, 0};
  r.memoryChannels = {3, 0, 199, 0};
  r.choice264 = {1, 0, 0, 0};
  return r;
}

// Where an item's value lies inside the caller's entry: the value field of a
// choice entry (items 4 and 10) or of a range entry (all others).
std::size_t Nrd_EntryValueOffset(std::uint8_t item);

// The value of a data item (1..6, 9, 10) inside a record; false for items
// the record does not carry.
bool Nrd_RecordValue(const RigRecord& record, std::uint8_t item, std::int32_t& value);
bool Nrd_SetRecordValue(RigRecord& record, std::uint8_t item, std::int32_t value);

// The five item values of a record, and back.
NrdItemValues Nrd_RecordItems(const RigRecord& record);
void Nrd_SetRecordItems(RigRecord& record, const NrdItemValues& values);

// The set command of an item with its value ("F07880000\r", "P-0250\r").
// false for items without a set command (0, 7, 8, above 10).
bool Nrd_FormatSetCommand(std::uint8_t item, std::int32_t value, char (&command)[NRD_COMMAND_SIZE]);
// "L%03d%03d\r": recall memory channel.
void Nrd_FormatMemoryQuery(std::uint16_t channel, char (&command)[NRD_COMMAND_SIZE]);
// "K%03d%1d%1d%1d%08d%1d\r": store the record's items 1, 4, 10, 9, 2 in a channel.
void Nrd_FormatMemoryStore(std::uint16_t channel, const NrdItemValues& values,
                           char (&command)[NRD_COMMAND_SIZE]);

// A decimal field of `width` characters at `position` of a reply of which
// `stored` bytes are valid; stops at the first character that is not a
// digit and never reads past `stored`. width is at most 9.
std::int32_t Nrd_Field(const char* reply, std::size_t stored, std::size_t position, std::size_t width);

// The fields of a status line ("?ABDFFFFFFFFG\r") and of a memory line
// ("?CCCABDFFFFFFFFG\r").
NrdItemValues Nrd_ParseStatusLine(const char* reply, std::size_t stored);
NrdItemValues Nrd_ParseMemoryLine(const char* reply, std::size_t stored);
// The raw signal reading of a signal line: its characters 1..3.
std::int32_t Nrd_ParseSignalLine(const char* reply, std::size_t stored);
// The S-meter step of a raw reading: 0.0 (weak, above 234) up to 20.0 (72 or less).
float Nrd_SMeterStep(std::int32_t raw);
