// The settings that outlive a run of the program: one record or value per
// key of "KIVO.INI", each with the byte layout it has in the file
// (little-endian, no header), and one process-wide instance of each.
//
// Threads: the main thread reads and writes all of these (profile, settings
// notebook, control bar, dialogs). Reception workers read some of them
// without a lock; the settings notebook cannot change those while a run is
// active (the "~Optionen" menu is disabled then), so a worker started after
// the last change sees a settled value. The one exception is marked below:
// the slew rate is changed by the control bar while the sound-card thread
// reads it, so both sides go through Slew_Rate / Set_SlewRate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial.h"

// ------------------------------------------------------------ window placement

// The frame window's placement as the old window system's position query
// returned it ("KIVO-Fenster"). Only x, y, cx and cy are used on restore.
struct SWP {
  std::uint32_t fl;                // position flags
  std::int32_t cy;                 // height in pixels
  std::int32_t cx;                 // width in pixels
  std::int32_t y;                  // lower edge, y upwards from the screen bottom
  std::int32_t x;                  // left edge
  std::uint32_t hwndInsertBehind;  // carried, not interpreted
  std::uint32_t hwnd;              // carried, not interpreted
  std::uint32_t ulReserved1;
  std::uint32_t ulReserved2;
};
static_assert(sizeof(SWP) == 36);
static_assert(offsetof(SWP, cy) == 4);
static_assert(offsetof(SWP, cx) == 8);
static_assert(offsetof(SWP, y) == 12);
static_assert(offsetof(SWP, x) == 16);
static_assert(offsetof(SWP, hwndInsertBehind) == 20);
static_assert(offsetof(SWP, hwnd) == 24);
static_assert(offsetof(SWP, ulReserved1) == 28);

// ------------------------------------------------------------ serial port

// The rates the port probe tries, in this order. rateIndex points into it.
inline constexpr std::uint32_t kRateList[14] = {110,   150,   300,   600,   1200,  2400,  4800,
                                               9600,  19200, 28800, 38400, 57600, 76800, 115200};

// "KIVO-Port" and each entry of the port table. The four line-control bytes
// are the parameter of the line-control request as they stand; the device
// control block and the unused byte after it are the twelve bytes of the
// device-control request (DeviceControlBlock::reserved is that unused byte).
// Workers: the acquisition threads read deviceControl, dataBits and
// baudRate of the copy that Start_Run received.
struct SerialPortSettings {
  char portName[5];          // "COM1" … "COM8", or "n.a." for a port that could not be opened
  std::uint8_t rateIndex;    // index of baudRate in kRateList
  std::uint16_t baudRate;    // bits per second; 0 marks an empty record
  std::uint16_t rateCount;   // leading entries of kRateList the port accepted; 0 = not available
  std::uint8_t dataBits;     // 5, 6, 7 or 8
  std::uint8_t parity;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t stopBits;     // 0 one, 1 one and a half, 2 two
  std::uint8_t breakState;   // carried from the probe, not interpreted
  DeviceControlBlock deviceControl;  // 11 bytes + the unused byte 25
};
static_assert(sizeof(SerialPortSettings) == 26);
static_assert(offsetof(SerialPortSettings, rateIndex) == 5);
static_assert(offsetof(SerialPortSettings, baudRate) == 6);
static_assert(offsetof(SerialPortSettings, rateCount) == 8);
static_assert(offsetof(SerialPortSettings, dataBits) == 10);
static_assert(offsetof(SerialPortSettings, parity) == 11);
static_assert(offsetof(SerialPortSettings, stopBits) == 12);
static_assert(offsetof(SerialPortSettings, breakState) == 13);
static_assert(offsetof(SerialPortSettings, deviceControl) == 14);
static_assert(offsetof(SerialPortSettings, deviceControl) + offsetof(DeviceControlBlock, reserved) == 25);

// The four bytes from dataBits on as the line-control request wants them.
inline LineControl Port_LineControl(const SerialPortSettings& port) {
  return LineControl{port.dataBits, port.parity, port.stopBits, port.breakState};
}

// ------------------------------------------------------------ start and stop

// "KIVO-StartStop". Workers: the detectors and the serial data thread read
// it during a run; it changes only between runs.
struct StartStopSettings {
  std::uint16_t decoder;         // 1: the interface decodes start/stop; 2: the program does
  std::uint8_t zero1[2];
  std::uint32_t hardwareMode;    // decoder 1: 1 = a bit in the data stream, 0 = modem-status lines
  std::uint16_t startSignal;     // bit index 0..7, or modem-status mask (0x20 DSR, 0x80 DCD, 0x40 RI, 0x10 CTS); 0 none
  std::uint16_t stopSignal;      // as startSignal
  std::uint8_t zero2[12];
  std::uint32_t twoPixelsPerUnit;  // 1: each received character carries two pixels
  std::uint8_t pixelBitsChoice;  // 0 = "1 Bit", 1 = "2 Bits", …
  std::uint8_t zero3[3];
};
static_assert(sizeof(StartStopSettings) == 32);
static_assert(offsetof(StartStopSettings, hardwareMode) == 4);
static_assert(offsetof(StartStopSettings, startSignal) == 8);
static_assert(offsetof(StartStopSettings, stopSignal) == 10);
static_assert(offsetof(StartStopSettings, zero2) == 12);
static_assert(offsetof(StartStopSettings, twoPixelsPerUnit) == 24);
static_assert(offsetof(StartStopSettings, pixelBitsChoice) == 28);

// ------------------------------------------------------------ interface commands

// Shifts in Hz by shiftIndex.
inline constexpr std::int16_t kShifts[9] = {150, 200, 300, 350, 400, 500, 600, 700, 800};

// "KIVO-DekBefehle". The command bytes are sent by the main thread only.
// slewRate is the one field a worker reads (the sound-card thread, every
// line) while the main thread may change it (control bar, slew-rate
// dialog): access it through Slew_Rate / Set_SlewRate during a run.
struct CommandSettings {
  std::uint8_t shiftCommand[9];   // one byte per shift of kShifts
  std::uint8_t amFmCommand;       // "AM -> FM:"
  std::uint8_t fmAmCommand;       // "FM -> AM:"
  std::uint8_t spareCommand;      // twelfth slot: no field, no reader
  std::int16_t shiftIndex;        // 0..8 into kShifts
  std::int16_t slewRate;          // 0..255 (0 = limiter off); see Slew_Rate
  std::uint32_t commandsAccepted; // 1: "Interface kann Befehle empfangen"
  std::uint8_t zero[4];
  std::uint32_t fmSelected;       // 1 while FM is chosen, 0 for AM
  std::uint8_t reserved[4];
};
static_assert(sizeof(CommandSettings) == 32);
static_assert(offsetof(CommandSettings, amFmCommand) == 9);
static_assert(offsetof(CommandSettings, fmAmCommand) == 10);
static_assert(offsetof(CommandSettings, spareCommand) == 11);
static_assert(offsetof(CommandSettings, shiftIndex) == 12);
static_assert(offsetof(CommandSettings, slewRate) == 14);
static_assert(offsetof(CommandSettings, commandsAccepted) == 16);
static_assert(offsetof(CommandSettings, fmSelected) == 24);
static_assert(offsetof(CommandSettings, reserved) == 28);
static_assert(offsetof(CommandSettings, slewRate) % std::atomic_ref<std::int16_t>::required_alignment == 0 &&
              alignof(CommandSettings) >= std::atomic_ref<std::int16_t>::required_alignment);

// ------------------------------------------------------------ priority

// "KIVO-Priorität": class and delta go unchanged to the priority call.
struct PriorityChoice {
  std::uint8_t zero[2];
  std::uint8_t priorityClass;  // 2 regular, 3 fixed-high, 4 time-critical
  std::uint8_t priorityDelta;  // 0..30
};
static_assert(sizeof(PriorityChoice) == 4);
static_assert(offsetof(PriorityChoice, priorityClass) == 2);
static_assert(offsetof(PriorityChoice, priorityDelta) == 3);

// ------------------------------------------------------------ receiver

// "KIVO-KWRx": the receiver driver chosen in the settings notebook.
struct ReceiverBinding {
  char driverName[260];           // module name without extension, zero-terminated (≤ 255 characters, UTF-8)
  std::int16_t driverIndex;       // position in the notebook's driver list; −1 none
  std::uint8_t zero[2];
  std::uint32_t receiverEnabled;  // 1: receiver can be controlled through a serial port
  std::uint32_t receiverPort;     // COM number 1..8
};
static_assert(sizeof(ReceiverBinding) == 272);
static_assert(offsetof(ReceiverBinding, driverIndex) == 260);
static_assert(offsetof(ReceiverBinding, receiverEnabled) == 264);
static_assert(offsetof(ReceiverBinding, receiverPort) == 268);

// "KIVO-EinstRX": the last settings of the receiver dialog.
struct ReceiverSetting {
  std::uint16_t frequencyGHz;
  std::uint16_t frequencyMHz;
  std::uint16_t frequencyKHz;
  std::uint16_t frequencyHz;
  std::uint8_t mode;    // 1 AM, 2 FM, 3 LSB, 4 USB, 5 FAX
  std::uint8_t filter;  // 1 "schmal", 2 "mittel", 3 "breit"
};
static_assert(sizeof(ReceiverSetting) == 10);
static_assert(offsetof(ReceiverSetting, frequencyMHz) == 2);
static_assert(offsetof(ReceiverSetting, frequencyKHz) == 4);
static_assert(offsetof(ReceiverSetting, frequencyHz) == 6);
static_assert(offsetof(ReceiverSetting, mode) == 8);
static_assert(offsetof(ReceiverSetting, filter) == 9);

// ------------------------------------------------------------ process-wide instances

extern SerialPortSettings serialPortSettings;  // "KIVO-Port": the chosen port
extern StartStopSettings startStopSettings;    // "KIVO-StartStop"
extern CommandSettings commandSettings;        // "KIVO-DekBefehle"
extern PriorityChoice priorityChoice;          // "KIVO-Priorität"
extern ReceiverBinding receiverBinding;        // "KIVO-KWRx"
extern ReceiverSetting receiverSetting;        // "KIVO-EinstRX"

// "KIVO-korr": per drum-speed index (0..5 for 60 … 360 lines per minute) ten
// signed counts of characters or samples the acquisition drops before a
// line. Workers never read it: a run copies the current row into its own
// activeCorrection.
extern std::int16_t correctionTable[6][10];
static_assert(sizeof(correctionTable) == 120);
// "KIVO-korrpos": one byte per drum-speed index, carried unchanged.
extern std::uint8_t correctionPositions[6];
static_assert(sizeof(correctionPositions) == 6);

extern std::uint8_t converterType;     // "KIVO-Konverter": 1..5 (3 serial data, 4 sound card)
extern std::uint32_t portIndex;        // "KIVO-PortNr": index of the chosen port, 0..7
extern std::uint32_t autoSave;         // "KIVO-save": 1 saves the picture at the stop signal
extern std::uint32_t autoStart;        // "KIVO-Autostart": 1 starts automatic reception at program start
extern std::uint32_t soundInput;       // "KIVO-SB-Input": 0 microphone, 1 line
extern std::uint32_t filmFrameRate;    // "KIVO-Film-Frame": frames per second, 1..25
extern std::uint32_t filmWidth;        // "KIVO-Film-dx": pixels
extern std::uint32_t filmHeight;       // "KIVO-Film-dy": pixels
extern std::uint32_t printerConfigured;  // 1 when a printer is chosen ("KIVO-Drivername" exists)

// Our own additions for the sound card on Linux.
extern std::string soundDevice;        // "KIVO-SB-Device": "default", "hw:1,0", "file:PATH", "demo" …
extern std::uint32_t soundTuning;      // "KIVO-SB-Abstimmung": black frequency of the input in Hz; 0 = audio as delivered
// The input tuning a new profile starts with, and the range the user may
// choose for the black frequency (Hz).
inline constexpr std::uint32_t kStandardBlackHz = 1500;
inline constexpr std::uint32_t kBlackHzMin = 1000, kBlackHzMax = 2000;
// "KIVO-SB-Demodulator": the sound card's FM demodulator, 0 the
// zero-crossing discriminator, 1 the quadrature demodulator (grey levels).
// Taken at the start of each run (Set_SoundDemodulator).
extern std::uint32_t soundDemodulator;
inline constexpr std::uint32_t kDemodulatorZeroCrossing = 0, kDemodulatorQuadrature = 1;
// What a new profile (or a stored value that is neither) starts with.
inline constexpr std::uint32_t kDefaultSoundDemodulator = kDemodulatorQuadrature;

// The slew rate for code that runs while a reception run may be going on:
// the sound-card thread reads it every line, the control bar and the
// slew-rate dialog set it. Relaxed atomic access to the stored field (the
// record keeps its plain layout for the profile). Any thread; never blocks.
inline std::int16_t Slew_Rate() {
  return std::atomic_ref<std::int16_t>(commandSettings.slewRate).load(std::memory_order_relaxed);
}
inline void Set_SlewRate(std::int16_t value) {
  std::atomic_ref<std::int16_t>(commandSettings.slewRate).store(value, std::memory_order_relaxed);
}
