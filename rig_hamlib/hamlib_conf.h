// rig_hamlib.conf: which rig the Hamlib driver talks to. A small text file
// in the working directory, one "key = value" per line; blank lines and
// everything from a '#' on are ignored:
//
//   model  = 3073          # Hamlib's model number, as "rigctl -l" lists them
//   device = /dev/ttyUSB0  # a serial device, or host:port for network models
//   speed  = 19200         # serial bit rate
//   civaddr = 0x94         # any further Hamlib configuration token
//
// "model" is required; without "device" a serial rig is reached through the
// port number KIVO hands to RigOpen. Every other key is a configuration
// token of the rig's backend, passed on as "rigctl --set-conf" would (a
// token the backend does not know fails the open). Anything else on a line
// (a key given twice, a key that is no token name, a line without '=', a
// number that is not one) makes the whole file invalid: a half-understood
// file could tune the wrong rig.
//
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HamlibConf {
  long model = 0;      // Hamlib model number, 1 and up
  std::string device;  // "" when not given
  long speed = 0;      // bit/s, 0 when not given
  // Further configuration tokens in the order of the file, keys unique.
  std::vector<std::pair<std::string, std::string>> tokens;
};

// The file's name, looked for in the current directory only.
inline constexpr const char* kHamlibConfName = "rig_hamlib.conf";
// Larger files are refused unread.
inline constexpr std::size_t kHamlibConfMaxBytes = 16384;
// The longest device or token value taken (Hamlib keeps 512 bytes, we stay
// well below).
inline constexpr std::size_t kHamlibDeviceMax = 255;
// Hamlib's model number of "NET rigctl", the client of a rigctld.
inline constexpr long kHamlibNetRigctl = 2;
// What that model connects to when no device is given (Hamlib's default).
inline constexpr const char* kHamlibNetDefault = "localhost:4532";

// Parses the text of a configuration file. false (conf unspecified) when
// the text breaks one of the rules above or names no model.
bool Parse_HamlibConf(const std::string& text, HamlibConf& conf);

// Whether `key` can name a further token: 1 to 64 of a-z, 0-9 and '_',
// and none of model, device, speed.
bool Is_HamlibTokenKey(const std::string& key);

// The file text for `conf` (which Parse_HamlibConf reads back as `conf`).
std::string Format_HamlibConf(const HamlibConf& conf);

// Reads and parses kHamlibConfName from the current directory. Returns 0,
// or a system return code: 2 when the file is missing, 5 when it cannot be
// read or is no regular file, 111 when it is too large, 87 when its text is
// invalid. Blocks for one small file read.
std::uint32_t Read_HamlibConf(HamlibConf& conf);

// Writes `text` as kHamlibConfName in the current directory through a
// temporary file and a rename, so the old file stays whole until the new
// one is. 0, or the system return code of the failing step (5 access
// denied, 112 disk full, 31 otherwise). Blocks for one small file write.
std::uint32_t Write_HamlibConf(const std::string& text);

// How the driver names the rig of `conf` ("Hamlib: " and this), given the
// maker and model names Hamlib has for it: "rigctld 127.0.0.1:4532" for a
// rigctld client, else "<maker> <model>" followed by " an <device>" when a
// device is given.
std::string Hamlib_RigLabel(const HamlibConf& conf, const char* maker, const char* model);
