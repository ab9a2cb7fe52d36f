/*
 * Turns item numbers and values into the receiver's command texts and cuts its reply lines back
 * into numbers. On the way out, a value is read from a caller's entry or a record and printed as a
 * letter, digits and a carriage return. On the way back, the line parsers pick fixed columns
 * through one shared digit reader, and the results are merged into a record. Nothing here keeps
 * state or checks a value against its range, so the caller must do both.
 */
#include "rig_nrd/nrd_protocol.h"

#include <cstdio>

std::size_t Nrd_EntryValueOffset(std::uint8_t item) {
  return item == RIG_ITEM_FILTER || item == RIG_ITEM_MODE ? offsetof(RigChoiceEntry, value)
                                                          : offsetof(RigRangeEntry, value);
}

// The item list must stay the same here, in Nrd_SetRecordValue and in Nrd_FormatSetCommand,
// because RigSetStatus ignores the results. On false `value` is left untouched, so callers set it
// beforehand.
bool Nrd_RecordValue(const RigRecord& record, std::uint8_t item, std::int32_t& value) {
  switch (item) {
    case RIG_ITEM_SETTING_A: value = record.settingA.value; return true;
    case RIG_ITEM_SETTING_G: value = record.settingG.value; return true;
    case RIG_ITEM_VALUE_W: value = record.valueW.value; return true;
    case RIG_ITEM_FILTER: value = record.filter.value; return true;
    case RIG_ITEM_VALUE_P: value = record.valueP.value; return true;
    case RIG_ITEM_SETTING_N: value = record.settingN.value; return true;
    case RIG_ITEM_FREQUENCY: value = record.frequency.value; return true;
    case RIG_ITEM_MODE: value = record.mode.value; return true;
    default: return false;
  }
}

bool Nrd_SetRecordValue(RigRecord& record, std::uint8_t item, std::int32_t value) {
  switch (item) {
    case RIG_ITEM_SETTING_A: record.settingA.value = value; return true;
    case RIG_ITEM_SETTING_G: record.settingG.value = value; return true;
    case RIG_ITEM_VALUE_W: record.valueW.value = value; return true;
    case RIG_ITEM_FILTER: record.filter.value = value; return true;
    case RIG_ITEM_VALUE_P: record.valueP.value = value; return true;
    case RIG_ITEM_SETTING_N: record.settingN.value = value; return true;
    case RIG_ITEM_FREQUENCY: record.frequency.value = value; return true;
    case RIG_ITEM_MODE: record.mode.value = value; return true;
    default: return false;
  }
}

NrdItemValues Nrd_RecordItems(const RigRecord& record) {
  // Filled by position: all five members have the same type, so a swapped pair would compile
  // unnoticed.
  return {record.settingA.value, record.filter.value, record.mode.value, record.frequency.value,
          record.settingG.value};
}

void Nrd_SetRecordItems(RigRecord& record, const NrdItemValues& values) {
  // Only the value fields change; class and range keep what the record already held.
  record.settingA.value = values.settingA;
  record.filter.value = values.filter;
  record.mode.value = values.mode;
  record.frequency.value = values.frequency;
  record.settingG.value = values.settingG;
}

// The widths are minimums: 500 gives "W0500\r", but a longer number is sent in full. On false
// `command` is not written.
bool Nrd_FormatSetCommand(std::uint8_t item, std::int32_t value, char (&command)[NRD_COMMAND_SIZE]) {
  const char* format = nullptr;
  switch (item) {
    case RIG_ITEM_SETTING_A: format = "A%d\r"; break;
    case RIG_ITEM_SETTING_G: format = "G%d\r"; break;
    case RIG_ITEM_VALUE_W: format = "W%04d\r"; break;
    case RIG_ITEM_FILTER: format = "B%d\r"; break;
    case RIG_ITEM_SETTING_N: format = "N%d\r"; break;
    case RIG_ITEM_FREQUENCY: format = "F%08d\r"; break;
    case RIG_ITEM_MODE: format = "D%d\r"; break;
    case RIG_ITEM_VALUE_P: {
      // The receiver wants the sign spelt out and four digits of magnitude;
      // the magnitude is taken in 64 bits so that INT32_MIN cannot overflow.
      long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
      // -250 becomes "P-0250\r" and 0 becomes "P+0000\r".
      std::snprintf(command, sizeof command, value < 0 ? "P-%04lld\r" : "P+%04lld\r", magnitude);
      return true;
    }
    default: return false;
  }
  std::snprintf(command, sizeof command, format, static_cast<int>(value));
  return true;
}

void Nrd_FormatMemoryQuery(std::uint16_t channel, char (&command)[NRD_COMMAND_SIZE]) {
  // The channel goes out twice: 7 gives "L007007\r".
  std::snprintf(command, sizeof command, "L%03d%03d\r", static_cast<int>(channel),
                static_cast<int>(channel));
}

void Nrd_FormatMemoryStore(std::uint16_t channel, const NrdItemValues& values,
                           char (&command)[NRD_COMMAND_SIZE]) {
  // Channel 12 with values 1, 2, 3, 7880000, 0 gives "K012123078800000\r". There are no
  // separators, so a value wider than its field shifts all that follow.
  std::snprintf(command, sizeof command, "K%03d%1d%1d%1d%08d%1d\r", static_cast<int>(channel),
                static_cast<int>(values.settingA), static_cast<int>(values.filter),
                static_cast<int>(values.mode), static_cast<int>(values.frequency),
                static_cast<int>(values.settingG));
}

std::int32_t Nrd_Field(const char* reply, std::size_t stored, std::size_t position, std::size_t width) {
  std::int32_t value = 0;
  for (std::size_t i = position; i < position + width && i < stored; ++i) {
    char c = reply[i];
    // A field without a leading digit yields 0, just like a real zero; "12\r" read with width 3
    // yields 12.
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

NrdItemValues Nrd_ParseStatusLine(const char* reply, std::size_t stored) {
  // "?123078800000\r" yields 1, 2, 3, 7880000 and 0; column 0 is skipped.
  return {Nrd_Field(reply, stored, 1, 1), Nrd_Field(reply, stored, 2, 1),
          Nrd_Field(reply, stored, 3, 1), Nrd_Field(reply, stored, 4, 8),
          Nrd_Field(reply, stored, 12, 1)};
}

NrdItemValues Nrd_ParseMemoryLine(const char* reply, std::size_t stored) {
  // Characters 1..3 repeat the channel number; the caller knows it already.
  return {Nrd_Field(reply, stored, 4, 1), Nrd_Field(reply, stored, 5, 1),
          Nrd_Field(reply, stored, 6, 1), Nrd_Field(reply, stored, 7, 8),
          Nrd_Field(reply, stored, 15, 1)};
}

std::int32_t Nrd_ParseSignalLine(const char* reply, std::size_t stored) {
  // The receiver's own text is "M" and three digits; the leading character
  // stands in for a zero, so the number is the digits that follow it.
  return Nrd_Field(reply, stored, 1, 3);
}

float Nrd_SMeterStep(std::int32_t raw) {
  // A reading above kAbove[step] gives that step; the receiver's scale runs
  // backwards (a low reading is a strong signal).
  static constexpr std::int32_t kAbove[] = {234, 152, 138, 126, 122, 116, 111, 107, 103, 100,
                                            96,  92,  90,  87,  84,  81,  78,  75,  73,  72};
  // The first match wins, so the table must keep falling: 95 is not above 96 but is above 92,
  // entry 11, giving 11.0. A reading equal to a limit moves on to the next step, so 234 gives 1.0.
  for (std::size_t step = 0; step < sizeof kAbove / sizeof kAbove[0]; ++step)
    if (raw > kAbove[step]) return static_cast<float>(step);
  // Must equal the number of table entries to continue the scale after step 19.
  return 20.0f;
}
