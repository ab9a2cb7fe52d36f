// Private profile files: one file holds applications, each with named keys
// whose values are binary (strings are stored with their terminating zero,
// as the old profile service did). Our text format:
//
//   [KIVO]
//   KIVO-Port = 43 4F 4D 31 00 07 80 25 ...
//
// An application header line in brackets, then one `key = hex bytes` line per
// key. Key names are UTF-8 and keep their umlauts ("KIVO-Priorität"). A
// malformed line is skipped when reading. Writes go to a temporary file in
// the same directory that is renamed over the old one, so a failed write
// never leaves half a profile.
//
// Threads: one profile handle belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The largest profile file that is read (ours are a few kilobytes).
inline constexpr std::size_t kMaxProfileBytes = 256 * 1024;

struct Profile {
  std::string path;
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> apps;
  bool dirty = false;
  // The file is not ours to rewrite: a symbolic link (its target may be any
  // file of the user's), or a text that does not read as a profile. Its
  // values are read (a link's) or ignored (a foreign text); it is never
  // written.
  bool foreign = false;
};

// Opens (reads) the profile at `path`; a missing file is an empty profile,
// created at the first close that has something to write. A symbolic link,
// or a file whose text is not a profile (Profile_TextIsProfile), is opened
// as `foreign`. Returns nullptr
// with `error` set when the file exists but cannot be read, is not a
// regular file (ERROR_ACCESS_DENIED; never waits for a pipe) or is larger
// than kMaxProfileBytes (ERROR_BUFFER_OVERFLOW, nothing read).
Profile* Profile_Open(const std::string& path, std::uint32_t* error = nullptr);
// The text format on its own, for Profile_Open and Profile_Close and for
// checking the format: Profile_Parse adds the applications and keys of
// `text` to `prf` (a later key of the same name wins, malformed lines are
// skipped); Profile_Text gives the text Profile_Close would write. Any
// thread (one profile per thread).
void Profile_Parse(std::string_view text, Profile& prf);
// Whether `text` reads as a profile: blank, or at least one readable
// `key = hex bytes` line under an application header (other lines are
// skipped when reading, as always).
bool Profile_TextIsProfile(std::string_view text);
std::string Profile_Text(const Profile& prf);
// Copies the value of app/key into buffer (at most `size` bytes) and sets
// `size` to the bytes copied. false when the key is missing.
bool Profile_Query(const Profile* prf, const std::string& app, const std::string& key,
                   void* buffer, std::size_t& size);
// The stored size of app/key; false when missing.
bool Profile_QuerySize(const Profile* prf, const std::string& app, const std::string& key,
                       std::size_t& size);
// Sets app/key to the bytes given (kept in memory until the close).
bool Profile_Write(Profile* prf, const std::string& app, const std::string& key,
                   const void* data, std::size_t size);
// Writes the profile back (temporary file and rename) if anything changed,
// and frees the handle. A foreign profile is not written: the result is
// ERROR_ACCESS_DENIED and the file stays as it is. Returns 0 or the system
// return code of the failed write; the previous file is then untouched.
std::uint32_t Profile_Close(Profile* prf);
