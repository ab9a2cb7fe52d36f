#include "platform/module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "platform/return_codes.h"

namespace {

thread_local std::string lastErrorDetail;

// How often a load may meet a library already known under its descriptor's
// name before it gives up.
constexpr int kNameAttempts = 8;

// Whether the library behind `handle` was mapped from the file `info`
// describes: the mapping that holds its dynamic section names the device
// and inode it came from. true when that cannot be told (no /proc).
bool Mapped_From(void* handle, const struct stat& info) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return true;
  const auto address = reinterpret_cast<unsigned long>(map->l_ld);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return true;
  bool same = true;
  char* line = nullptr;
  std::size_t size = 0;
  while (::getline(&line, &size, maps) > 0) {
    unsigned long start = 0, end = 0, inode = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %x:%x %lu", &start, &end, &major, &minor, &inode) != 5) continue;
    if (address < start || address >= end) continue;
    same = makedev(major, minor) == info.st_dev && inode == info.st_ino;
    break;
  }
  std::free(line);
  std::fclose(maps);
  return same;
}

// Loads the file open on `fd` under the name "/proc/self/fd/<n>". The loader
// knows libraries by the name they were loaded under: a library still
// loaded (one that stays once loaded, or another one in use) may carry the
// name this descriptor's number gives, and the loader would hand that one
// back. Such a load is undone and tried again under another number.
void* Load_Descriptor(int fd, const struct stat& info) {
  int nameFd = fd;
  void* handle = nullptr;
  for (int attempt = 0; attempt < kNameAttempts && nameFd >= 0; ++attempt) {
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(nameFd);
    handle = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr || Mapped_From(handle, info)) break;
    ::dlclose(handle);
    handle = nullptr;
    const int next = ::fcntl(fd, F_DUPFD_CLOEXEC, nameFd + 1);
    if (nameFd != fd) ::close(nameFd);
    nameFd = next;
  }
  if (nameFd != fd && nameFd >= 0) ::close(nameFd);
  return handle;
}

}  // namespace

namespace {

std::string installedDirectory;

// Whether nobody but root or this user can change what `info` describes.
bool Guarded(const struct stat& info) {
  return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::uint32_t Load_File(const std::string& fileName, bool guardedOnly, ModuleHandle& out) {
  // Open the name itself without following a link, then hand the loader
  // the very file we checked (through its descriptor): a name swapped
  // between the check and the load cannot smuggle in another library.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    lastErrorDetail = fileName + ": cannot be opened for reading";
    if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
    return ERROR_ACCESS_DENIED;  // ELOOP (a link), EACCES, …
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    lastErrorDetail = fileName + ": not a regular file";
    return ERROR_ACCESS_DENIED;
  }
  if (guardedOnly && !Guarded(info)) {
    ::close(fd);
    lastErrorDetail = fileName + ": may be changed by other users";
    return ERROR_ACCESS_DENIED;
  }
  ::dlerror();
  void* handle = Load_Descriptor(fd, info);
  ::close(fd);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    lastErrorDetail = fileName + ": " + (why != nullptr ? why : "refused by the loader");
    return ERROR_BAD_EXE_FORMAT;
  }
  out = handle;
  return NO_ERROR;
}

}  // namespace

void Module_SetInstalledDirectory(const std::string& directory) { installedDirectory = directory; }
const std::string& Module_InstalledDirectory() { return installedDirectory; }

std::uint32_t Module_Load(const std::string& moduleName, ModuleHandle& out) {
  lastErrorDetail.clear();
  if (moduleName.empty() || moduleName.find('/') != std::string::npos || moduleName.find('\0') != std::string::npos) {
    lastErrorDetail = "not a module name of the plugin directories: " + moduleName;
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string fileName = moduleName + ".so";
  const std::uint32_t local = Load_File(fileName, false, out);
  if (local != ERROR_FILE_NOT_FOUND || installedDirectory.empty()) return local;
  struct stat directory{};
  if (::stat(installedDirectory.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode) || !Guarded(directory)) {
    lastErrorDetail = installedDirectory + ": not a plugin directory only root or this user can change";
    return ERROR_FILE_NOT_FOUND;
  }
  return Load_File(installedDirectory + "/" + fileName, true, out);
}

std::uint32_t Module_QueryProcAddr(ModuleHandle module, const char* exportName, void*& out) {
  if (module == nullptr) return ERROR_INVALID_HANDLE;
  if (exportName == nullptr) return ERROR_PROC_NOT_FOUND;
  ::dlerror();
  void* symbol = ::dlsym(module, exportName);
  if (symbol == nullptr) return ERROR_PROC_NOT_FOUND;
  out = symbol;
  return NO_ERROR;
}

std::uint32_t Module_Free(ModuleHandle module) {
  if (module == nullptr) return ERROR_INVALID_HANDLE;
  return ::dlclose(module) == 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}

std::string Module_LastErrorDetail() { return lastErrorDetail; }
