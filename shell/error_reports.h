// The three error reports every failed system call goes through. Each
// shows a modal box (desktop parent, OK, critical icon) while it holds the
// process-wide critical section, so the reception threads stand still and
// two boxes never show at once.
//
// Threads: main thread (the box is modal); blocks until the user closes the
// box.
#pragma once

#include <cstdint>
#include <string>

// Shows a report's box while holding the process-wide critical section:
// what all three reports share. Main thread; blocks until the box closes.
void Show_ReportBox(const std::string& caption, const std::string& text);

// The DOS error report. Codes 0, 1000, 1500 and 2000 are success: nothing is
// shown, result 0. Otherwise the box "DOS-Control-Fehler" (string 10000)
// shows string 10000 + code (an empty text when the table has none) and the
// result is 1: the caller then gives up its operation.
int Dos_Error_Report(std::uint32_t code);
// The same for a failure of the serial port `portName` ("COM2"): the text
// names the port and, where the naming rule gives one, the device it
// stands for ("Schnittstelle COM2 (/dev/ttyS1)"), so "[002] Datei nicht
// gefunden" says what is missing.
int Dos_Error_ReportPort(std::uint32_t code, const std::string& portName);

// The DOS error report for a file: as Dos_Error_Report, with the file's
// name on a line below the code's text, so the user knows which file to
// look at. Same result.
int Dos_Error_ReportFile(std::uint32_t code, const std::string& path);

// The graphics error report for `lastError` (the last error of the failing
// graphics operation) with a context text naming the failing step
// ("Init_Bitmaps: 581"). Shows "PMERR (ext. Gerät): …" for device errors
// above 0x80000, "PMERR (int. Gerät): …" for codes below 0x7000, under
// "GPI_ERROR"; other codes show nothing.
void Gpi_Error_Report(const std::string& context, std::uint32_t lastError);

// The media-control error report for a result code of the waveform input
// device (platform/wave_in.h). Code 0 is success: nothing is shown, result
// 0. Otherwise it clears receptionState.runActive (the reception threads
// end their loops), shows the code's text (at most 128 bytes) under
// "MMPM" and returns 1: the caller then gives up and stops the run.
int Mci_Error_Report(std::uint32_t code);
