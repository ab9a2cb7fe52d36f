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
#include <vector>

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

// Whether nobody but root or this user can change what `info` describes;
// if not, why (German, for the settings page).
bool Guarded(const struct stat& info, const std::string& name, bool directory, std::string* reason) {
  const char* what = directory ? "Der Ordner " : "Die Datei ";
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    if (reason != nullptr) *reason = what + name + " gehört weder Ihnen noch root.";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (reason != nullptr) *reason = what + name + " kann auch von anderen Benutzern geändert werden.";
    return false;
  }
  return true;
}

// Whether `directory` may hold plugins (see Module_Load); why not in `reason`.
bool Directory_Guarded(const std::string& directory, std::string* reason) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (reason != nullptr) *reason = "Der Ordner " + directory + " ist nicht da.";
    return false;
  }
  return Guarded(info, directory, true, reason);
}

// Opens `fileName` as a module is taken: the name itself, never a link,
// without waiting; only a regular file nobody else can change. Returns the
// descriptor with `info` filled, or -1 with the result in `code` (and why
// in `reason`, German, when given).
int Open_Admitted(const std::string& fileName, struct stat& info, std::uint32_t& code, std::string* reason) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    lastErrorDetail = fileName + ": cannot be opened for reading";
    code = err == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;  // ELOOP (a link), EACCES, …
    if (reason != nullptr && err != ENOENT) {
      *reason = err == ELOOP ? "Die Datei " + fileName + " ist ein symbolischer Verweis."
                             : "Die Datei " + fileName + " kann nicht gelesen werden.";
    }
    return -1;
  }
  code = ERROR_ACCESS_DENIED;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    lastErrorDetail = fileName + ": not a regular file";
    if (reason != nullptr) *reason = "Die Datei " + fileName + " ist keine gewöhnliche Datei.";
    return -1;
  }
  if (!Guarded(info, fileName, false, reason)) {
    ::close(fd);
    lastErrorDetail = fileName + ": may be changed by other users";
    return -1;
  }
  code = NO_ERROR;
  return fd;
}

std::uint32_t Load_File(const std::string& fileName, ModuleHandle& out) {
  // Open the name itself without following a link, then hand the loader
  // the very file we checked (through its descriptor): a name swapped
  // between the check and the load cannot smuggle in another library.
  struct stat info {};
  std::uint32_t code = NO_ERROR;
  const int fd = Open_Admitted(fileName, info, code, nullptr);
  if (fd < 0) return code;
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

std::string Module_UserDirectory() {
  // The base directory's own rule: a relative XDG_DATA_HOME is to be ignored.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/kivo/drivers";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/kivo/drivers";
  return "";
}

std::vector<std::string> Module_Directories() {
  std::vector<std::string> places = {"."};
  const std::string user = Module_UserDirectory();
  if (!user.empty()) places.push_back(user);
  if (!installedDirectory.empty()) places.push_back(installedDirectory);
  return places;
}

std::uint32_t Module_Check(const std::string& directory, const std::string& fileName, std::string& reason) {
  reason.clear();
  if (!Directory_Guarded(directory, &reason)) return ERROR_ACCESS_DENIED;
  struct stat info {};
  std::uint32_t code = NO_ERROR;
  const int fd = Open_Admitted(directory + "/" + fileName, info, code, &reason);
  if (fd >= 0) ::close(fd);
  return code;
}

std::uint32_t Module_LoadFrom(const std::string& directory, const std::string& fileName, ModuleHandle& out) {
  lastErrorDetail.clear();
  if (!Directory_Guarded(directory, nullptr)) {
    lastErrorDetail = directory + ": not a plugin directory only root or this user can change";
    return ERROR_ACCESS_DENIED;
  }
  return Load_File(directory + "/" + fileName, out);
}

std::uint32_t Module_Load(const std::string& moduleName, ModuleHandle& out) {
  lastErrorDetail.clear();
  if (moduleName.empty() || moduleName.find('/') != std::string::npos || moduleName.find('\0') != std::string::npos) {
    lastErrorDetail = "not a module name of the plugin directories: " + moduleName;
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string fileName = moduleName + ".so";
  // The first place whose file may be loaded; a file left out for its
  // permissions lets a later place's file of that name stand in.
  std::uint32_t result = ERROR_FILE_NOT_FOUND;
  std::string detail;
  for (const std::string& place : Module_Directories()) {
    const std::uint32_t rc = Module_LoadFrom(place, fileName, out);
    if (rc == NO_ERROR) return rc;
    if (rc != ERROR_FILE_NOT_FOUND && rc != ERROR_ACCESS_DENIED) return rc;
    if (rc == ERROR_ACCESS_DENIED && result == ERROR_FILE_NOT_FOUND && ::access((place + "/" + fileName).c_str(), F_OK) == 0) {
      result = rc;
      detail = lastErrorDetail;
    }
  }
  lastErrorDetail = detail;
  return result;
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
