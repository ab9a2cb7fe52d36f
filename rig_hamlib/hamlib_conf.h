// rig_hamlib.conf: which rig the Hamlib driver talks to. A small text file
// in the working directory, one "key = value" per line; blank lines and
// everything from a '#' on are ignored:
//
//   model  = 3073          # Hamlib's model number, as "rigctl -l" lists them
//   device = /dev/ttyUSB0  # a serial device, or host:port for network models
//   speed  = 19200         # serial bit rate
//
// "model" is required; without "device" a serial rig is reached through the
// port number KIVO hands to RigOpen. Anything else on a line (an unknown
// key, a key given twice, a line without '=', a number that is not one) makes
// the whole file invalid: a half-understood file could tune the wrong rig.
//
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HamlibConf {
  long model = 0;      // Hamlib model number, 1 and up
  std::string device;  // "" when not given
  long speed = 0;      // bit/s, 0 when not given
};

// The file's name, looked for in the current directory only.
inline constexpr const char* kHamlibConfName = "rig_hamlib.conf";
// Larger files are refused unread.
inline constexpr std::size_t kHamlibConfMaxBytes = 16384;
// The longest device text taken (Hamlib keeps 512 bytes, we stay well below).
inline constexpr std::size_t kHamlibDeviceMax = 255;

// Parses the text of a configuration file. false (conf unspecified) when
// the text breaks one of the rules above or names no model.
bool Parse_HamlibConf(const std::string& text, HamlibConf& conf);

// Reads and parses kHamlibConfName from the current directory. Returns 0,
// or a system return code: 2 when the file is missing, 5 when it cannot be
// read or is no regular file, 111 when it is too large, 87 when its text is
// invalid. Blocks for one small file read.
std::uint32_t Read_HamlibConf(HamlibConf& conf);
