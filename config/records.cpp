#include "config/records.h"

// Start-up values before the profile is read; Read_Profile replaces them
// key by key (and keeps some of them where the key is missing).
SerialPortSettings serialPortSettings{};
StartStopSettings startStopSettings{};
CommandSettings commandSettings{};
PriorityChoice priorityChoice{};
ReceiverBinding receiverBinding{};
ReceiverSetting receiverSetting{};

std::int16_t correctionTable[6][10] = {};
std::uint8_t correctionPositions[6] = {};

std::uint8_t converterType = 0;
std::uint32_t portIndex = 0;
std::uint32_t autoSave = 0;
std::uint32_t autoStart = 0;
std::uint32_t soundInput = 0;
std::uint32_t filmFrameRate = 0;
std::uint32_t filmWidth = 0;
std::uint32_t filmHeight = 0;
std::uint32_t printerConfigured = 0;

std::string soundDevice = "default";
std::uint32_t soundTuning = 0;
std::uint32_t soundDemodulator = kDefaultSoundDemodulator;
