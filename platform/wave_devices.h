// The sound devices a user can choose from, as the settings notebook's
// "~Soundkarte" page lists them, and the capture input switch of a sound
// card's mixer.
//
// Threads: main thread; each call takes a few milliseconds (ALSA queries).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WaveDeviceInfo {
  std::string name;         // what "KIVO-SB-Device" holds: "default", "demo", "hw:CARD=…", …
  std::string description;  // one line for the user
};

// "default", "demo", then the ALSA capture PCMs the system lists, each with
// ALSA's description (its first line).
std::vector<WaveDeviceInfo> Wave_CaptureDevices();

// The description of one device name: ALSA's for a listed PCM, our own for
// "demo" and "file:PATH", the name itself for any other; "" for an empty name.
std::string Wave_DeviceDescription(const std::string& name);

// Whether `name` is a plain capture device name that may come from the
// profile or the settings: "default", "demo", our own "file:PATH", "hw:",
// "plughw:", "sysdefault:" or "dsnoop:" with a plain card and device
// (letters, digits, "_", "-", ".", ",", "="), or a name ALSA lists now.
// Anything else could be ALSA configuration syntax (a plugin definition
// can run a shell command) and is refused. Names typed on kivo-decode's
// command line are the user's own and are not checked here.
bool Wave_DeviceNameAllowed(const std::string& name);

// Whether the device opens now (opened and closed again at once).
bool Wave_DeviceOpens(const std::string& name);

// Switches the capture source of the device's sound card to its microphone
// (line = false) or line input (line = true) where the card's mixer offers
// such a choice. Returns 0 when switched; WAVERR_UNKNOWN_DEVICE when the
// device has no mixer with a matching capture source (demo, files, cards
// with fixed inputs): the choice is then only stored.
std::uint32_t Wave_SelectCaptureInput(const std::string& name, bool line);
