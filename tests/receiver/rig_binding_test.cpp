// Binding a driver plugin of the working directory by its module name, and
// the dialog's calls through the bound entry points to rig_nrd talking to
// a fake NRD-535 on a pseudo-terminal.
#include <gtest/gtest.h>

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
  EXPECT_EQ(bind("name_only"), ERROR_FILE_NOT_FOUND);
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
  expected["rig_hamlib"] = "Hamlib (Hamlib Dummy)";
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
