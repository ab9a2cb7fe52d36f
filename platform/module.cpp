#include "platform/module.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/return_codes.h"

namespace {

thread_local std::string lastErrorDetail;

}  // namespace

std::uint32_t Module_Load(const std::string& moduleName, ModuleHandle& out) {
  lastErrorDetail.clear();
  if (moduleName.empty() || moduleName.find('/') != std::string::npos || moduleName.find('\0') != std::string::npos) {
    lastErrorDetail = "not a module name of the current directory: " + moduleName;
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string fileName = moduleName + ".so";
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
  const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    lastErrorDetail = fileName + ": " + (why != nullptr ? why : "refused by the loader");
    return ERROR_BAD_EXE_FORMAT;
  }
  out = handle;
  return NO_ERROR;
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
