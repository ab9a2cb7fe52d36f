// A driver plugin's thirteen entry points, bound by their export names,
// for the tests that drive a plugin through its C interface as KIVO does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "receiver/rig_driver.h"

// The members have no initialisers, so call through them only after BindAll has filled the struct,
// and only while the library they came from stays loaded.
struct RigApi {
  RigEntryPointer<RIG_ORD_GET_DRIVER_NAME> getDriverName;
  RigEntryPointer<RIG_ORD_OPEN> open;
  RigEntryPointer<RIG_ORD_CLOSE> close;
  RigEntryPointer<RIG_ORD_QUERY_STATUS> queryStatus;
  RigEntryPointer<RIG_ORD_QUERY_DATA> queryData;
  RigEntryPointer<RIG_ORD_SET_DATA> setData;
  RigEntryPointer<RIG_ORD_QUERY_TIMER> queryTimer;
  RigEntryPointer<RIG_ORD_SET_TIMER> setTimer;
  RigEntryPointer<RIG_ORD_QUERY_MEMORY> queryMemory;
  RigEntryPointer<RIG_ORD_SET_MEMORY> setMemory;
  RigEntryPointer<RIG_ORD_QUERY_SMETER> querySMeter;
  RigEntryPointer<RIG_ORD_GET_LAST_ERROR> getLastError;
  RigEntryPointer<RIG_ORD_SET_STATUS> setStatus;
};

// Ordinal picks both the pointer type and the export name, so a signature cannot be paired with
// another entry's symbol.
template <unsigned Ordinal>
void Bind(void* library, RigEntryPointer<Ordinal>& function) {
  function = reinterpret_cast<RigEntryPointer<Ordinal>>(::dlsym(library, Rig_ExportName(Ordinal)));
  // ASSERT_NE needs a function returning void and leaves Bind alone, not its caller; the null
  // pointer stays in function.
  ASSERT_NE(function, nullptr) << "ordinal " << Ordinal << " " << Rig_ExportName(Ordinal);
}

// A failed Bind does not end the sequence: with two exports missing, both are reported and both
// fields are null on return, so check for a fatal failure before calling through rig.
void BindAll(void* library, RigApi& rig) {
  Bind<RIG_ORD_GET_DRIVER_NAME>(library, rig.getDriverName);
  Bind<RIG_ORD_OPEN>(library, rig.open);
  Bind<RIG_ORD_CLOSE>(library, rig.close);
  Bind<RIG_ORD_QUERY_STATUS>(library, rig.queryStatus);
  Bind<RIG_ORD_QUERY_DATA>(library, rig.queryData);
  Bind<RIG_ORD_SET_DATA>(library, rig.setData);
  Bind<RIG_ORD_QUERY_TIMER>(library, rig.queryTimer);
  Bind<RIG_ORD_SET_TIMER>(library, rig.setTimer);
  Bind<RIG_ORD_QUERY_MEMORY>(library, rig.queryMemory);
  Bind<RIG_ORD_SET_MEMORY>(library, rig.setMemory);
  Bind<RIG_ORD_QUERY_SMETER>(library, rig.querySMeter);
  Bind<RIG_ORD_GET_LAST_ERROR>(library, rig.getLastError);
  Bind<RIG_ORD_SET_STATUS>(library, rig.setStatus);
}
