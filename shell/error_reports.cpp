#include "shell/error_reports.h"

#include <cstdio>

#include "platform/crit_sec.h"
#include "platform/serial.h"
#include "resources/string_table.h"
#include "shell/ui.h"

namespace {

constexpr int kDosCaption = 10000;

// Codes of the last graphics error above this mark come from the device
// driver, the rest from the graphics engine itself.
constexpr std::uint32_t kDeviceErrorBase = 0x80000;
constexpr std::uint32_t kErrorCodeLimit = 0x7000;

}  // namespace

void Show_ReportBox(const std::string& caption, const std::string& text) {
  // The box is modal: while it is open the reception threads must not go
  // on writing, and a second report from elsewhere must wait its turn.
  CritSecGuard section;
  Show_ErrorBox(caption, text);
}

namespace {

bool Dos_Success(std::uint32_t code) {
  // The serial set-up of a run offsets its three request results by 1000,
  // 1500 and 2000, so those bare offsets are success as well.
  return code == 0 || code == 1000 || code == 1500 || code == 2000;
}

std::string Dos_Text(std::uint32_t code) {
  const std::uint64_t id = 10000ull + code;
  return id <= 0x7FFFFFFFull ? String_Text(static_cast<int>(id)) : "";
}

}  // namespace

int Dos_Error_Report(std::uint32_t code) {
  if (Dos_Success(code)) return 0;
  Show_ReportBox(String_Text(kDosCaption), Dos_Text(code));
  return 1;
}

int Dos_Error_ReportPort(std::uint32_t code, const std::string& portName) {
  if (Dos_Success(code)) return 0;
  // The device only where the naming rule gives one (not for a port
  // switched off with "none", nor for the simulated ones).
  const std::string device = Serial_DevicePath(portName);
  Show_ReportBox(String_Text(kDosCaption),
                 Dos_Text(code) + "\nSchnittstelle " + portName + (device.empty() ? "" : " (" + device + ")"));
  return 1;
}

int Dos_Error_ReportFile(std::uint32_t code, const std::string& path) {
  if (Dos_Success(code)) return 0;
  Show_ReportBox(String_Text(kDosCaption), Dos_Text(code) + "\n" + path);
  return 1;
}

void Gpi_Error_Report(const std::string& context, std::uint32_t lastError) {
  char text[64];
  if (lastError > kDeviceErrorBase) {
    const std::uint32_t code = lastError - kDeviceErrorBase;
    if (code >= kErrorCodeLimit) return;
    std::snprintf(text, sizeof text, "PMERR (ext. Gerät): %d = 0x%4x \n ", static_cast<int>(code),
                  static_cast<unsigned>(code));
  } else if (lastError < kErrorCodeLimit) {
    std::snprintf(text, sizeof text, "PMERR (int. Gerät): %d = 0x%4x \n ", static_cast<int>(lastError),
                  static_cast<unsigned>(lastError));
  } else {
    return;
  }
  Show_ReportBox("GPI_ERROR", text + context);
}
