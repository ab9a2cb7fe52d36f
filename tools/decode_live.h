// kivo-decode's live reception: a receiving station without a window. The
// sound card (an ALSA capture device, or the built-in demo transmission) is
// received in real time through the threads of a reception run, exactly as
// the window program receives it: the line clock, the sound-card
// acquisition, the detector, the phasing, the writer. Every picture is
// saved as it ends and announced with one line on standard output; SIGINT
// or SIGTERM ends the reception, saves the picture still being received and
// returns.
//
// Threads: the caller's thread is the run's main thread. SIGINT and SIGTERM
// are blocked while the reception runs and taken from a signalfd, so no work
// is done in a handler; call this before the process starts any thread of
// its own, or block both signals in every such thread (a thread that lets
// them through would take the signal's default action). Uses kivo-decode's
// headless user interface (tools/headless_ui.h).
#pragma once

#include <cstdint>
#include <string>

#include "tools/headless_setup.h"

// The reception's own settings (drum speed, IOC, depth, modulation, slew
// rate, demodulator) come from HeadlessReception.
struct LiveOptions : HeadlessReception {
  std::string device;          // "default", "hw:1,0", "plughw:…", an ALSA name, or "demo"
  std::uint8_t mode = 4;       // start mode 1 … 4 (mm, ma, h, v); v: every start signal a new picture
  std::uint32_t blackHz = 0;   // input tuning: the black tone of the input in Hz, 0 as delivered
  bool png = false;            // also a PNG at the chart's true aspect
  bool pngOnly = false;        // only the PNG
  std::string outLabel = ".";  // the output directory as the user named it (for messages)
};

// Receives from `options.device` into the current directory (the caller
// has entered the output directory and checked it is writable) until
// SIGINT or SIGTERM, or until the run ends by itself (modes mm, ma and h
// end with their picture). Returns the exit status: 0 when every picture
// was saved, 2 when the device could not be opened or started (a message
// naming the device and the system's reason is on stderr) or a picture
// could not be written. Blocks for the whole reception; every thread it
// started has been joined when it returns.
int Receive_Live(const LiveOptions& options);

// Opens and closes the capture device `name` once and tells on standard
// error, in plain words with the device's own reason, why it cannot be
// received from. 0, or the device's result code. Main thread; returns
// within the device's open time.
std::uint32_t Probe_Device(const std::string& name);

// Prints the capture devices --device accepts, one per line: the name,
// then a description ("default", "demo", then ALSA's capture PCMs from its
// device hints). Returns 0. Any thread; takes a few milliseconds.
int List_CaptureDevices();
