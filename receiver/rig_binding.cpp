/*
 * Looks up a driver's entry points by ordinal and wraps the calls made through them. Bind_Driver
 * must succeed before Open_Receiver can reach a driver. Free_Driver comes last, since unloading
 * the library leaves its function pointers dangling.
 */
#include "receiver/rig_binding.h"

#include <cstring>

#include "platform/return_codes.h"

namespace {

template <unsigned Ordinal>
std::uint32_t Look_Up(ModuleHandle module, RigEntryPointer<Ordinal>& entry) {
  // On failure `entry` keeps its old value, which is null in a fresh RigBinding; the wrappers
  // below test for that.
  void* symbol = nullptr;
  const std::uint32_t rc = Module_QueryProcAddr(module, Rig_ExportName(Ordinal), symbol);
  if (rc == NO_ERROR) entry = reinterpret_cast<RigEntryPointer<Ordinal>>(symbol);
  return rc;
}

}  // namespace

std::uint32_t Bind_Driver(const char* driverName, RigBinding& binding) {
  // Overwrites without freeing, so a binding that still holds a library must go through
  // Free_Driver first.
  binding = RigBinding{};
  if (driverName == nullptr) return ERROR_FILE_NOT_FOUND;
  ModuleHandle module = nullptr;
  if (const std::uint32_t rc = Module_Load(driverName, module)) return rc;
  RigBinding bound;
  bound.module = module;
  // The chain stops at the first failure, so `rc` names that lookup and no later one replaces it.
  std::uint32_t rc = Look_Up<RIG_ORD_GET_DRIVER_NAME>(module, bound.getDriverName);
  if (rc == NO_ERROR) rc = Look_Up<RIG_ORD_OPEN>(module, bound.open);
  if (rc == NO_ERROR) rc = Look_Up<RIG_ORD_CLOSE>(module, bound.close);
  if (rc == NO_ERROR) rc = Look_Up<RIG_ORD_SET_DATA>(module, bound.setData);
  if (rc != NO_ERROR) {
    Module_Free(module);
    return rc;
  }
  // Without these the dialog still tunes; it only cannot read back or name
  // the failure.
  Look_Up<RIG_ORD_QUERY_STATUS>(module, bound.queryStatus);
  Look_Up<RIG_ORD_GET_LAST_ERROR>(module, bound.getLastError);
  binding = bound;
  return NO_ERROR;
}

void Free_Driver(RigBinding& binding) {
  if (binding.module != nullptr) Module_Free(binding.module);
  binding = RigBinding{};
}

// The buffer is shared: the next call overwrites the text an earlier one returned.
const char* Driver_Name(const RigBinding& binding) {
  // A plugin's text is shown in a title bar: keep a bounded copy of our own.
  static char name[256];
  name[0] = '\0';
  if (binding.getDriverName == nullptr) return name;
  if (const char* text = binding.getDriverName()) {
    const std::size_t length = strnlen(text, sizeof name - 1);
    std::memcpy(name, text, length);
    name[length] = '\0';
  }
  return name;
}

bool Open_Receiver(RigBinding& binding, std::uint8_t portNumber) {
  if (binding.open == nullptr) return false;
  return binding.open(&binding.port, portNumber, &binding.record) != 0;
}

void Close_Receiver(RigBinding& binding) {
  if (binding.close != nullptr) binding.close(binding.port);
}

std::uint32_t Driver_LastError(const RigBinding& binding) {
  return binding.getLastError != nullptr ? binding.getLastError() : 0;
}
