// Binding a driver plugin of the working directory by its module name, and
// the dialog's calls through the bound entry points to rig_nrd talking to
// a fake NRD-535 on a pseudo-terminal.
#include <gtest/gtest.h>

#include <functional>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rig_nrd/fake_nrd.h"
#include "platform/module.h"
#include "platform/return_codes.h"
#include "receiver/driver_discovery.h"
#include "receiver/receiver_control.h"
#include "receiver/rig_binding.h"
#include "receiver/rig_worker.h"

namespace {

namespace fs = std::filesystem;

class RigBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kivo-binding-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    old_ = fs::current_path();
    fs::current_path(dir_);
    // No test may reach a real serial port (ttyS0 is the console).
    for (int n = 1; n <= 8; ++n) ::setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    Set_ReceiverPause([](unsigned) {});
  }
  void TearDown() override {
    Module_SetInstalledDirectory("");
    Set_ReceiverPause(nullptr);
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_, old_;
};

TEST_F(RigBindingTest, WhatCannotServeTheDialogIsNotBound) {
  fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, dir_ / "name_only.so");
  { std::ofstream(dir_ / "broken.so") << "not a library"; }
  struct Case {
    const char* name;
    std::uint32_t result;
  };
  const Case cases[] = {
      {"missing", ERROR_FILE_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {"../name_only", ERROR_FILE_NOT_FOUND},  // never outside the directory
      {"broken", ERROR_BAD_EXE_FORMAT},
      {"name_only", ERROR_PROC_NOT_FOUND},     // has ordinal 1, lacks 2, 3 and 6
  };
  for (const Case& c : cases) {
    RigBinding binding;
    binding.port = 5;  // whatever a failed binding held before is gone
    EXPECT_EQ(Bind_Driver(c.name, binding), c.result) << c.name;
    EXPECT_EQ(binding.module, nullptr) << c.name;
    EXPECT_EQ(binding.open, nullptr) << c.name;
    EXPECT_EQ(binding.port, 0u) << c.name;
  }
  RigBinding none;
  EXPECT_EQ(Bind_Driver(nullptr, none), ERROR_FILE_NOT_FOUND);
  Free_Driver(none);  // harmless on an empty binding
  EXPECT_STREQ(Driver_Name(none), "");
  EXPECT_FALSE(Open_Receiver(none, 1));
}

// An installed program also finds the plugins of its own plugin folder, but only
// while nobody else can change them; the working directory's come first.
TEST_F(RigBindingTest, InstalledPluginsCountOnlyWhileGuarded) {
  const fs::path installed = dir_ / "lib-kivo";
  fs::create_directory(installed);
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, installed / "name_only.so");
  fs::permissions(installed / "name_only.so", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
  const auto bind = [](const char* name) {
    RigBinding binding;
    const std::uint32_t rc = Bind_Driver(name, binding);
    Free_Driver(binding);
    return rc;
  };
  const auto listed = [] {
    std::vector<std::string> names;
    for (const DriverEntry& d : Discover_Drivers().drivers) names.push_back(d.moduleName + "=" + d.description);
    return names;
  };

  EXPECT_EQ(bind("name_only"), ERROR_FILE_NOT_FOUND);  // no installed directory set
  Module_SetInstalledDirectory(installed.string());
  EXPECT_EQ(bind("name_only"), ERROR_PROC_NOT_FOUND);  // found and loaded: it only lacks the calls
  EXPECT_EQ(listed(), std::vector<std::string>{"name_only=Nur ein Name"});

  fs::permissions(installed / "name_only.so", fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(bind("name_only"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(listed().empty());
  fs::permissions(installed / "name_only.so", fs::perms::group_write, fs::perm_options::remove);
  fs::permissions(installed, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(bind("name_only"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(listed().empty());
  fs::permissions(installed, fs::perms::others_write, fs::perm_options::remove);

#ifdef KIVO_RIG_NRD_PATH
  // The same name in the working directory is that file, listed once.
  fs::copy_file(KIVO_RIG_NRD_PATH, dir_ / "name_only.so");
  const std::vector<std::string> names = listed();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0], "name_only=Nur ein Name");
  EXPECT_EQ(bind("name_only"), 0u);
#endif
}

// The working directory and the user's own plugin directory follow the
// installed directory's rule: a plugin is loaded only when it and its
// directory belong to the user (or root) and nobody else can write them;
// the list says why one was left out, and its code never ran.
TEST_F(RigBindingTest, PluginsOthersCouldChangeAreLeftOutWithTheReason) {
  const fs::path user = dir_ / "xdg" / "kivo" / "drivers";
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  const auto perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                     fs::perms::others_exec;
  for (const fs::path& d : {dir_ / "xdg", dir_ / "xdg" / "kivo", user}) fs::permissions(d, perms);
  fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, user / "mine.so");
  fs::permissions(user / "mine.so", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto bind = [](const char* name) {
    RigBinding binding;
    const std::uint32_t rc = Bind_Driver(name, binding);
    Free_Driver(binding);
    return rc;
  };
  // The user's own directory is searched.
  EXPECT_EQ(bind("mine"), ERROR_PROC_NOT_FOUND);  // found and loaded: it only lacks the calls
  ASSERT_EQ(Discover_Drivers().drivers.size(), 1u);

  struct Case {
    const char* name;
    std::function<bool()> spoil;  // false: cannot be shown here
    const char* reason;
  };
  const fs::path here = dir_ / "here.so";
  const Case cases[] = {
      {"file writable by others",
       [&] {
         fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, here);
         fs::permissions(here, fs::perms::others_write, fs::perm_options::add);
         return true;
       },
       "kann auch von anderen Benutzern geändert werden"},
      {"working directory writable by the group",
       [&] {
         fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, here);
         fs::permissions(dir_, fs::perms::group_write, fs::perm_options::add);
         return true;
       },
       "Der Ordner . kann auch"},
      {"file of another user",
       [&] {
         fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, here);
         return ::geteuid() == 0 && ::chown(here.c_str(), 65534, 65534) == 0;
       },
       "gehört weder Ihnen noch root"},
      {"a link",
       [&] {
         fs::create_symlink(user / "mine.so", here);
         return true;
       },
       "symbolischer Verweis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(here);
    fs::permissions(dir_, fs::perms::owner_all);
    if (!c.spoil()) continue;
    EXPECT_EQ(bind("here"), ERROR_ACCESS_DENIED);
    const DriverList list = Discover_Drivers();
    ASSERT_EQ(list.leftOut.size(), 1u);
    EXPECT_EQ(list.leftOut[0].path, "./here.so");
    EXPECT_NE(list.leftOut[0].reason.find(c.reason), std::string::npos) << list.leftOut[0].reason;
    EXPECT_TRUE(list.candidatesFound);
    // The user's own plugin is still there, and only it.
    ASSERT_EQ(list.drivers.size(), 1u);
    EXPECT_EQ(list.drivers[0].moduleName, "mine");
  }
  fs::permissions(dir_, fs::perms::owner_all);
  // The same name in the working directory, left out, lets the user's own stand in.
  fs::remove(here);
  fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, dir_ / "mine.so");
  fs::permissions(dir_ / "mine.so", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(bind("mine"), ERROR_PROC_NOT_FOUND);
  const DriverList list = Discover_Drivers();
  ASSERT_EQ(list.drivers.size(), 1u);
  EXPECT_EQ(list.leftOut.size(), 1u);
  ::unsetenv("XDG_DATA_HOME");
}

#ifdef KIVO_RIG_NRD_PATH
TEST_F(RigBindingTest, TheBoundNrdDriverTunesTheReceiver) {
  fs::copy_file(KIVO_RIG_NRD_PATH, dir_ / "rig_nrd.so");
  FakeNrd fake;
  ASSERT_TRUE(FakeNrd_Start(fake));
  ::setenv("KIVO_COM2", fake.slavePath.c_str(), 1);

  RigBinding binding;
  ASSERT_EQ(Bind_Driver("rig_nrd", binding), NO_ERROR);
  EXPECT_STREQ(Driver_Name(binding), "JRC NRD-535-DG Receiver");
  ASSERT_TRUE(Open_Receiver(binding, 2));
  EXPECT_EQ(binding.record.frequency.maximum, 29999999);
  const SpinLimits limits = Spin_Limits(binding.record.frequency.maximum);
  EXPECT_EQ(limits.gigahertz, 0);
  EXPECT_EQ(limits.megahertz, 29);

  ReceiverSetting setting{};
  Split_Hertz(7880000, setting);
  setting.mode = 5;    // FAX
  setting.filter = 1;  // schmal
  Send_Setting(binding, setting, SEND_ALL);
  Close_Receiver(binding);
  const std::vector<std::string> expected = {"H1\r", "F07880000\r", "D6\r", "B2\r", "H0\r"};
  EXPECT_EQ(FakeNrd_WaitCommands(fake, expected.size()), expected);
  {
    std::lock_guard<std::mutex> guard(fake.lock);
    EXPECT_EQ(fake.tuning.frequency, 7880000);
    EXPECT_EQ(fake.tuning.mode, 6);
    EXPECT_EQ(fake.tuning.filter, 2);
  }
  Free_Driver(binding);
  EXPECT_EQ(binding.module, nullptr);
  FakeNrd_Stop(fake);
}

// The rig worker drives the bound driver in the order the jobs came and
// reports each; the caller's thread only queues and takes.
TEST_F(RigBindingTest, TheRigWorkerRunsTheJobsInOrderAndReportsEach) {
  fs::copy_file(KIVO_RIG_NRD_PATH, dir_ / "rig_nrd.so");
  FakeNrd fake;
  ASSERT_TRUE(FakeNrd_Start(fake));
  ::setenv("KIVO_COM2", fake.slavePath.c_str(), 1);
  RigJob open;
  ASSERT_EQ(Bind_Driver("rig_nrd", open.binding), NO_ERROR);
  EXPECT_NE(open.binding.queryStatus, nullptr);
  EXPECT_NE(open.binding.getLastError, nullptr);
  open.kind = RIG_JOB_OPEN;
  open.ticket = 41;
  open.portNumber = 2;
  RigJob send;
  send.kind = RIG_JOB_SEND;
  send.ticket = 41;
  send.selector = SEND_ALL;
  send.setting.frequencyMHz = 6;
  send.setting.frequencyKHz = 453;
  send.setting.frequencyHz = 500;
  send.setting.mode = 5;
  send.setting.filter = 1;
  RigJob query;
  query.kind = RIG_JOB_QUERY;
  query.ticket = 41;
  RigJob close;
  close.kind = RIG_JOB_CLOSE;
  close.ticket = 41;
  for (RigJob* job : {&open, &send, &query, &close}) RigWorker_Submit(*job);
  ASSERT_TRUE(RigWorker_Drain(10000));
  const std::vector<RigReport> reports = RigWorker_Take();
  ASSERT_EQ(reports.size(), 4u);
  const int kinds[] = {RIG_JOB_OPEN, RIG_JOB_SEND, RIG_JOB_QUERY, RIG_JOB_CLOSE};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].kind, kinds[i]);
    EXPECT_EQ(reports[i].ticket, 41u);
    EXPECT_TRUE(reports[i].outcome.ok) << i;
  }
  EXPECT_EQ(reports[0].record.frequency.maximum, 29999999);
  EXPECT_EQ(reports[2].record.frequency.value, 6453500) << "read back from the receiver";
  EXPECT_EQ(reports[2].record.mode.value, 6);
  EXPECT_TRUE(RigWorker_Take().empty()) << "each report is taken once";
  const std::vector<std::string> expected = {"H1\r", "F06453500\r", "D6\r", "B2\r", "I1\r", "H1\r", "H0\r"};
  EXPECT_EQ(FakeNrd_WaitCommands(fake, expected.size()), expected);

  // A port that is not there: the open's report says so, with the step.
  RigJob absent;
  ASSERT_EQ(Bind_Driver("rig_nrd", absent.binding), NO_ERROR);
  absent.kind = RIG_JOB_OPEN;
  absent.ticket = 42;
  absent.portNumber = 4;
  RigWorker_Submit(absent);
  close.ticket = 42;
  RigWorker_Submit(close);
  ASSERT_TRUE(RigWorker_Drain(10000));
  const std::vector<RigReport> failed = RigWorker_Take();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_FALSE(failed[0].outcome.ok);
  EXPECT_EQ(failed[0].outcome.step, RIG_STEP_OPEN);
  FakeNrd_Stop(fake);
}

TEST_F(RigBindingTest, AnAbsentPortFailsTheOpenAndLaterCallsStayHarmless) {
  fs::copy_file(KIVO_RIG_NRD_PATH, dir_ / "rig_nrd.so");
  RigBinding binding;
  ASSERT_EQ(Bind_Driver("rig_nrd", binding), NO_ERROR);
  EXPECT_FALSE(Open_Receiver(binding, 4));
  EXPECT_EQ(binding.record.frequency.maximum, 0) << "the driver zeroes the record first";
  ReceiverSetting setting{};
  setting.mode = 1;
  setting.filter = 3;
  Send_Setting(binding, setting, SEND_ALL);  // the driver refuses; nothing breaks
  Close_Receiver(binding);
  Free_Driver(binding);
}

// The loader knows a library by the name it was loaded under, and a plugin
// reached through its open descriptor is named after the descriptor's
// number, which the next load may reuse. Neither a plugin in use nor one
// that stays loaded once loaded (rig_hamlib) may answer for another file.
TEST_F(RigBindingTest, LibrariesLoadedAtOnceOrLeftLoadedAreNotMixedUp) {
  fs::copy_file(KIVO_RIG_NRD_PATH, dir_ / "rig_nrd.so");
  fs::copy_file(KIVO_NAME_ONLY_DRIVER_PATH, dir_ / "name_only.so");
  std::map<std::string, std::string> expected = {{"rig_nrd", "JRC NRD-535-DG Receiver"},
                                                 {"name_only", "Nur ein Name"}};
#ifdef KIVO_RIG_HAMLIB_PATH
  fs::copy_file(KIVO_RIG_HAMLIB_PATH, dir_ / "rig_hamlib.so");
  { std::ofstream(dir_ / "rig_hamlib.conf") << "model = 1\n"; }
  expected["rig_hamlib"] = "Hamlib: Hamlib Dummy";
#endif
  const auto listed = [] {
    std::map<std::string, std::string> names;
    for (const DriverEntry& d : Discover_Drivers().drivers) names[d.moduleName] = d.description;
    return names;
  };
  RigBinding inUse;
  ASSERT_EQ(Bind_Driver("rig_nrd", inUse), NO_ERROR);
  EXPECT_EQ(listed(), expected) << "while the receiver dialog holds rig_nrd";
  Free_Driver(inUse);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(listed(), expected) << "round " << round;
  RigBinding again;
  ASSERT_EQ(Bind_Driver("rig_nrd", again), NO_ERROR);
  EXPECT_STREQ(Driver_Name(again), "JRC NRD-535-DG Receiver");
  Free_Driver(again);
}
#endif

}  // namespace
