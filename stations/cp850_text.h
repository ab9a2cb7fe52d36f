// Texts of the station and timer files are stored in code page 850, the
// code page the lists were always written in; the user interface speaks
// UTF-8. These convert where the two meet (iconv).
//
// Threads: any thread; each call opens its own conversion descriptor.
#pragma once

#include <cstddef>
#include <string>

// The zero-terminated CP850 text in `field` (at most `fieldSize` bytes are
// looked at; a field without a zero ends at its size) as UTF-8.
std::string Cp850_ToUtf8(const char* field, std::size_t fieldSize);

// Stores `utf8` as CP850 into `field` of `fieldSize` bytes, zero-terminated
// and zero-padded: at most fieldSize − 1 characters are kept (CP850 has one
// byte per character). A character without a CP850 form becomes '?', and so
// does each byte of malformed UTF-8. Returns the number of characters
// stored.
std::size_t Utf8_ToCp850(const std::string& utf8, char* field, std::size_t fieldSize);

// Copies a fixed-size array field; the template takes the size from it.
template <std::size_t N>
std::string Cp850_Field(const char (&field)[N]) {
  return Cp850_ToUtf8(field, N);
}
template <std::size_t N>
std::size_t Set_Cp850Field(char (&field)[N], const std::string& utf8) {
  return Utf8_ToCp850(utf8, field, N);
}
