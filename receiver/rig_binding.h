// The receiver dialog's hold on a driver plugin: the loaded library, the
// four entry points it needs (1 RigGetDriverName, 2 RigOpen, 3 RigClose,
// 6 RigSetData) and two it uses where the driver has them (4
// RigQueryStatus to read the rig back, 12 RigGetLastError to say what
// failed), the port handle RigOpen stores and the 360-byte Rig record
// RigOpen fills. Everything lives from the dialog's opening to its end.
//
// Threads: the binding is made on the main thread and then handed to the
// rig worker (rig_worker.h), the one thread that calls the driver; a
// driver takes no locks. The driver calls block for the driver's own
// transfer time (rig_nrd: milliseconds for a command, about 0.1 s for
// RigOpen; rig_hamlib: about 0.5 s per reply that does not come).
#pragma once

#include <cstdint>

#include "platform/module.h"
#include "receiver/rig_driver.h"

struct RigBinding {
  ModuleHandle module = nullptr;  // null: nothing bound
  RigEntryPointer<RIG_ORD_GET_DRIVER_NAME> getDriverName = nullptr;
  RigEntryPointer<RIG_ORD_OPEN> open = nullptr;
  RigEntryPointer<RIG_ORD_CLOSE> close = nullptr;
  RigEntryPointer<RIG_ORD_SET_DATA> setData = nullptr;
  RigEntryPointer<RIG_ORD_QUERY_STATUS> queryStatus = nullptr;     // null when the driver lacks it
  RigEntryPointer<RIG_ORD_GET_LAST_ERROR> getLastError = nullptr;  // null when the driver lacks it
  std::uint32_t port = 0;  // what RigOpen stored; meaningful to the driver only
  RigRecord record{};      // filled by RigOpen; KIVO reads frequency.maximum
};

// Loads "<driverName>.so" from the current directory or the installed
// plugin directory (platform/module.h; a name with '/' is refused) and looks up ordinals 1, 2, 3 and 6 in this order,
// then 4 and 12, which may be missing.
// Returns 0 with `binding` complete, or the system return code of the
// failing load or lookup; on a failure nothing stays loaded and `binding`
// is empty. Blocks for the load (the library's constructors run).
std::uint32_t Bind_Driver(const char* driverName, RigBinding& binding);

// Frees the library and empties `binding` (no driver call is made; close
// the receiver first). Safe on an empty binding.
void Free_Driver(RigBinding& binding);

// The driver's description (RigGetDriverName), "" when it returns null.
// The text is cut at 255 characters.
const char* Driver_Name(const RigBinding& binding);

// RigOpen on COM<portNumber> into the binding's port handle and record.
// true when the driver reports success.
bool Open_Receiver(RigBinding& binding, std::uint8_t portNumber);

// RigClose with the stored port handle; its result does not matter to the
// dialog (a handle that never opened is refused by the driver).
void Close_Receiver(RigBinding& binding);

// RigGetLastError, 0 when the driver has no such entry point.
std::uint32_t Driver_LastError(const RigBinding& binding);
