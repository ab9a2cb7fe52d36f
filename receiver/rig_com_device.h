// Which device stands for serial port COM<n> on this system: the rule every
// receiver driver plugin follows, so that a user (or a test) points all of
// them at the same place. Header only: the plugins link nothing of KIVO.
//
// Threads: any (reads the environment).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Writes into `path` the device of COM<portNumber>: the value of the
// environment variable KIVO_COM<portNumber> when it is set and not empty,
// else /dev/ttyS<portNumber - 1>. false when the port is absent (the value
// "none", port number 0) or the path does not fit into `size` bytes.
inline bool Rig_ComDevicePath(unsigned portNumber, char* path, std::size_t size) {
  if (portNumber == 0 || path == nullptr || size == 0) return false;
  char variable[32];
  std::snprintf(variable, sizeof variable, "KIVO_COM%u", portNumber);
  const char* named = std::getenv(variable);
  int length;
  if (named != nullptr && named[0] != '\0') {
    if (std::strcmp(named, "none") == 0) return false;
    length = std::snprintf(path, size, "%s", named);
  } else {
    length = std::snprintf(path, size, "/dev/ttyS%u", portNumber - 1);
  }
  return length > 0 && static_cast<std::size_t>(length) < size;
}
