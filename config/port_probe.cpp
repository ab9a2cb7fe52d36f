#include "config/port_probe.h"

#include <cstring>

#include "platform/return_codes.h"
#include "platform/serial.h"

SerialPortSettings portTable[kPortCount];

namespace {

void Mark_Absent(SerialPortSettings& entry) {
  std::memcpy(entry.portName, "n.a.", 5);
  entry.parity = 0;
  entry.stopBits = 1;
  entry.dataBits = 8;
  std::memset(&entry.deviceControl, 0, sizeof entry.deviceControl);
}

// Tries the rates of kRateList in order and stops at the first one the
// port refuses as an invalid parameter; other failures do not end the
// probe. Returns how many rates came before the refused one.
std::uint16_t Count_AcceptedRates(SerialHandle port) {
  std::uint16_t count = 0;
  for (std::uint32_t rate : kRateList) {
    if (Serial_SetBitRate(port, rate) == ERROR_INVALID_PARAMETER) break;
    ++count;
  }
  return count;
}

void Probe_Port(int k, SerialPortSettings& entry) {
  // The table starts empty for every probe, so an absent port never keeps
  // a rate from before.
  entry = SerialPortSettings{};
  const char name[5] = {'C', 'O', 'M', static_cast<char>('1' + k), '\0'};
  SerialHandle port = SERIAL_NO_PORT;
  if (Serial_Open(name, true, port) != NO_ERROR) {
    Mark_Absent(entry);
    return;
  }
  std::memcpy(entry.portName, name, 5);

  std::uint32_t current = 0;
  if (Serial_QueryBitRate(port, current) != NO_ERROR) {
    entry.baudRate = 0;
  } else {
    entry.rateCount = Count_AcceptedRates(port);
    // The record's field is 16 bits wide; the faster rates do not fit and
    // read as not set.
    entry.baudRate = current <= 0xFFFF ? static_cast<std::uint16_t>(current) : 0;
    for (std::uint16_t i = 0; i < entry.rateCount; ++i) {
      if (kRateList[i] == current) entry.rateIndex = static_cast<std::uint8_t>(i);
    }
  }

  LineControl lc{};
  if (Serial_QueryLineControl(port, lc) == NO_ERROR) {
    entry.dataBits = lc.dataBits;
    entry.parity = lc.parity;
    entry.stopBits = lc.stopBits;
    entry.breakState = lc.breakState;
  }
  DeviceControlBlock dcb{};
  if (Serial_QueryDeviceControl(port, dcb) == NO_ERROR) entry.deviceControl = dcb;
  Serial_Close(port);
}

}  // namespace

void Probe_Ports() {
  for (int k = 0; k < kPortCount; ++k) Probe_Port(k, portTable[k]);
  if (serialPortSettings.baudRate != 0 && portIndex < kPortCount) {
    portTable[portIndex] = serialPortSettings;
  } else {
    portIndex = 0;
    serialPortSettings = portTable[0];
  }
}
