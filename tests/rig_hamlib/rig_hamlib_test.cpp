// rig_hamlib.so loaded the way KIVO loads a driver and driven against real
// Hamlib: the dummy rig (model 1) inside this process, and "NET rigctl"
// (model 2) talking to a rigctld that the test starts on 127.0.0.1 and
// reads back with rigctl.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "receiver/rig_conventions.h"
#include "receiver/rig_driver.h"
#include "tests/support/rig_api.h"
#include "tests/support/rigctld.h"

namespace {

namespace fs = std::filesystem;

RigRangeEntry Range(std::int32_t value) {
  RigRangeEntry e{};
  e.value = value;
  return e;
}

RigChoiceEntry Choice(std::int32_t value) {
  RigChoiceEntry e{};
  e.value = value;
  return e;
}

class RigHamlib : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kivo-hamlib-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    old_ = fs::current_path();
    fs::current_path(dir_);
    // No test may reach a real serial port (ttyS0 is the machine's console).
    for (int n = 1; n <= 8; ++n) ::setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    library_ = ::dlopen(RIG_HAMLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    BindAll(library_, rig);
  }
  void TearDown() override {
    if (opened_) rig.close(port);
    if (library_ != nullptr) ::dlclose(library_);
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void Write_Conf(const std::string& text) { std::ofstream(dir_ / "rig_hamlib.conf") << text; }
  void Open() {
    ASSERT_EQ(rig.open(&port, 1, &record), 1u) << "last error " << rig.getLastError();
    opened_ = true;
  }
  void Close() {
    ASSERT_TRUE(opened_);
    EXPECT_EQ(rig.close(port), 1u);
    opened_ = false;
  }
  std::int32_t Query(std::uint8_t item) {
    if (item == RIG_ITEM_FILTER || item == RIG_ITEM_MODE) {
      RigChoiceEntry e = Choice(-1);
      EXPECT_EQ(rig.queryData(port, item, &e), 1u) << "item " << int(item) << " error " << rig.getLastError();
      return e.value;
    }
    RigRangeEntry e = Range(-1);
    EXPECT_EQ(rig.queryData(port, item, &e), 1u) << "item " << int(item) << " error " << rig.getLastError();
    return e.value;
  }
  std::uint32_t Set(std::uint8_t item, std::int32_t value) {
    if (item == RIG_ITEM_FILTER || item == RIG_ITEM_MODE) {
      RigChoiceEntry e = Choice(value);
      return rig.setData(port, item, &e);
    }
    RigRangeEntry e = Range(value);
    return rig.setData(port, item, &e);
  }

  fs::path dir_, old_;
  void* library_ = nullptr;
  bool opened_ = false;
  RigApi rig{};
  std::uint32_t port = 0;
  RigRecord record{};
};

TEST(RigHamlibExports, ExactlyTheThirteenEntryPointsLeaveTheLibrary) {
  const auto listing = Output_Of(std::string(KIVO_NM) + " -D --defined-only " + RIG_HAMLIB_PATH);
  ASSERT_TRUE(listing.has_value());
  std::set<std::string> exported;
  std::size_t start = 0;
  while (start < listing->size()) {
    std::size_t end = listing->find('\n', start);
    if (end == std::string::npos) end = listing->size();
    std::string line = listing->substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find_last_of(' ');
    if (!line.empty()) exported.insert(space == std::string::npos ? line : line.substr(space + 1));
  }
  std::set<std::string> expected;
  for (unsigned ordinal = 1; ordinal <= RIG_ORDINAL_COUNT; ++ordinal) expected.insert(Rig_ExportName(ordinal));
  EXPECT_EQ(exported, expected);
}

TEST_F(RigHamlib, TheDriverNameNamesTheConfiguredRig) {
  EXPECT_STREQ(rig.getDriverName(), "Hamlib: rig_hamlib.conf fehlt");
  struct Case {
    const char* conf;
    const char* name;
  };
  const Case cases[] = {
      {"model = 1\n", "Hamlib: Hamlib Dummy"},
      {"model = 2\ndevice = 127.0.0.1:4532\n", "Hamlib: rigctld 127.0.0.1:4532"},
      {"model = 2\n", "Hamlib: rigctld localhost:4532"},
      {"model = 3073\n", "Hamlib: Icom IC-7300"},
      {"model = 3073\ndevice = /dev/ttyUSB0\n", "Hamlib: Icom IC-7300 an /dev/ttyUSB0"},
      {"model = 99999\n", "Hamlib: Modell 99999 unbekannt"},
      {"model = 1\nrubbish\n", "Hamlib: rig_hamlib.conf fehlerhaft"},
  };
  for (const Case& c : cases) {
    Write_Conf(c.conf);
    EXPECT_STREQ(rig.getDriverName(), c.name) << c.conf;
  }
  EXPECT_EQ(rig.getLastError(), 0u) << "naming the driver is no call that fails";
}

TEST_F(RigHamlib, TheDummyRigIsTunedAndReadBack) {
  Write_Conf("# Hamlib's dummy rig: no hardware\nmodel = 1\n");
  Open();
  EXPECT_NE(port, 0u);
  // The range of the dummy's receive ranges; the items the dialog uses.
  EXPECT_EQ(record.frequency.itemClass, 3);
  EXPECT_EQ(record.frequency.flag, 1u);
  EXPECT_EQ(record.frequency.minimum, 150000);
  EXPECT_EQ(record.frequency.maximum, 1500000000);
  EXPECT_EQ(record.filter.itemClass, 3);
  EXPECT_EQ(record.filter.count, 3);
  EXPECT_EQ(record.mode.itemClass, 3);
  EXPECT_EQ(record.mode.count, 9);
  EXPECT_EQ(record.memoryChannels.itemClass, 0) << "no memory channels offered";
  EXPECT_EQ(record.valueW.itemClass, 0) << "the NRD-535's own settings are not offered";

  ASSERT_EQ(Set(RIG_ITEM_FREQUENCY, 7880000), 1u);
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 7880000);
  // The dummy has no data mode: fax goes out as USB (what its dial shows is
  // checked over rigctld below) and reads back as fax, at the carrier.
  ASSERT_EQ(Set(RIG_ITEM_MODE, RIG_MODE_CODE_FAX), 1u);
  EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_FAX);
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 7880000);
  for (std::int32_t filter : {RIG_FILTER_NARROW, RIG_FILTER_MIDDLE, RIG_FILTER_WIDE, RIG_FILTER_NARROW}) {
    ASSERT_EQ(Set(RIG_ITEM_FILTER, filter), 1u) << filter;
    EXPECT_EQ(Query(RIG_ITEM_FILTER), filter);
    EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_FAX) << "a filter keeps the mode";
  }
  // A new mode keeps the filter chosen before.
  ASSERT_EQ(Set(RIG_ITEM_MODE, RIG_MODE_CODE_AM), 1u);
  EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_AM);
  EXPECT_EQ(Query(RIG_ITEM_FILTER), RIG_FILTER_NARROW);
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 7880000) << "and the frequency";

  RigRecord status{};
  ASSERT_EQ(rig.queryStatus(port, 0, &status), 1u);
  EXPECT_EQ(status.frequency.value, 7880000);
  EXPECT_EQ(status.mode.value, RIG_MODE_CODE_AM);
  EXPECT_EQ(status.filter.value, RIG_FILTER_NARROW);
  EXPECT_EQ(status.frequency.maximum, 1500000000);

  // The whole record at once: mode with filter, then frequency.
  status.frequency.value = 3855000;
  status.mode.value = RIG_MODE_CODE_LSB;
  status.filter.value = RIG_FILTER_MIDDLE;
  EXPECT_EQ(rig.setStatus(port, 0, &status), 0u);
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 3855000);
  EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_LSB);
  EXPECT_EQ(Query(RIG_ITEM_FILTER), RIG_FILTER_MIDDLE);

  // The dummy's signal wanders with the clock: a whole step of the scale,
  // read without an error (the scale itself is checked with the helpers).
  const float steps = rig.querySMeter(port);
  EXPECT_EQ(rig.getLastError(), 0u);
  EXPECT_GE(steps, 0.0f);
  EXPECT_LE(steps, 20.0f);
  EXPECT_EQ(steps, static_cast<float>(static_cast<int>(steps)));
  Close();
}

TEST_F(RigHamlib, WhatTheRigCannotDoFailsThroughTheResults) {
  Write_Conf("model = 1\n");
  Open();
  struct Case {
    std::uint8_t item;
    std::int32_t value;
    std::uint32_t error;
  };
  const Case cases[] = {
      {RIG_ITEM_VALUE_W, 2400, 50}, {RIG_ITEM_SETTING_A, 1, 50}, {7, 0, 50}, {0, 0, 50}, {200, 0, 50},
      {RIG_ITEM_MODE, 0, 87},       {RIG_ITEM_MODE, 8, 87},      {RIG_ITEM_FILTER, 3, 87},
      {RIG_ITEM_FILTER, -1, 87},    {RIG_ITEM_FREQUENCY, -5, 87},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(c.item, c.value), 0u) << int(c.item) << " " << c.value;
    EXPECT_EQ(rig.getLastError(), c.error) << int(c.item) << " " << c.value;
  }
  RigRangeEntry entry{};
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_REPLY_FLAG, &entry), 0u);
  EXPECT_EQ(rig.setData(port, RIG_ITEM_FREQUENCY, nullptr), 0u);
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_FREQUENCY, nullptr), 0u);
  EXPECT_EQ(rig.queryStatus(port, 0, nullptr), 0u);
  RigRecord memory{};
  EXPECT_EQ(rig.queryMemory(port, 7, &memory), 0u);
  EXPECT_EQ(rig.setMemory(port, 7, &memory), 0u);
  EXPECT_EQ(rig.queryTimer(port, 0, nullptr), 0u);
  EXPECT_EQ(rig.setTimer(port, 0, nullptr), 0u);
  Close();

  // After the close the handle names nothing, and neither do made-up ones.
  for (std::uint32_t handle : {port, 0u, 9u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Set(RIG_ITEM_FREQUENCY, 7880000), 0u);
    EXPECT_EQ(rig.close(handle), 0u) << handle;
    EXPECT_EQ(rig.getLastError(), 6u) << handle;
    EXPECT_EQ(rig.querySMeter(handle), 0.0f);
  }
}

TEST_F(RigHamlib, ABadConfigurationFailsTheOpen) {
  const int closedPort = Free_LocalPort();
  ASSERT_GT(closedPort, 0);
  struct Case {
    const char* what;
    std::optional<std::string> conf;  // nullopt: no file at all
    std::uint32_t error;
  };
  const Case cases[] = {
      {"no file", std::nullopt, 2},
      {"model not a number", "model = abc\n", 87},
      {"unknown model", "model = 99999999\n", 87},
      {"garbage line", "model = 1\nthis is not a setting\n", 87},
      {"token the rig does not know", "model = 1\nbaud = 4800\n", 87},
      {"token with a bad value", "model = 1\ntimeout = soon\n", 87},
      {"no model", "device = /dev/null\n", 87},
      {"binary junk", std::string("model = 1\n\x7f\x45\x4c\x46\x02\x01", 16), 87},
      // A serial rig: its device is missing, or left to the port number of
      // an absent port.
      {"missing device", "model = 3073\ndevice = " + (dir_ / "no-such-tty").string() + "\n", 31},
      {"absent port", "model = 3073\n", 2},
      {"nobody listening", "model = 2\ndevice = 127.0.0.1:" + std::to_string(closedPort) + "\n", 31},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "rig_hamlib.conf");
    if (c.conf) Write_Conf(*c.conf);
    std::uint32_t handle = 0xABCD;
    RigRecord filled;
    std::memset(&filled, 0x5A, sizeof filled);
    EXPECT_EQ(rig.open(&handle, 1, &filled), 0u) << c.what;
    EXPECT_EQ(rig.getLastError(), c.error) << c.what;
    EXPECT_EQ(handle, 0xABCDu) << c.what << ": no handle after a failure";
    const std::array<std::uint8_t, sizeof(RigRecord)> zero{};
    EXPECT_EQ(std::memcmp(&filled, zero.data(), sizeof filled), 0) << c.what << ": the record is zeroed";
  }
  EXPECT_EQ(rig.open(nullptr, 1, &record), 0u);
  EXPECT_EQ(rig.open(&port, 1, nullptr), 0u);
}

// A serial rig that never answers (switched off, wrong cable): the open
// waits for Hamlib's own time-outs and fails, instead of handing out a rig
// whose every call would wait again. The IC-7300's backend opens without
// hearing from the rig (about 12 s of its time-outs here), so the failure
// is the driver's own check; the driver's short reply time-out keeps it to
// a few seconds.
TEST_F(RigHamlib, ASilentRigFailsTheOpen) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char slave[128];
  ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
  const int held = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);  // the line stays up
  ASSERT_GE(held, 0);
  Write_Conf(std::string("model = 3073\ndevice = ") + slave + "\nspeed = 9600\n");
  std::uint32_t handle = 0;
  EXPECT_EQ(rig.open(&handle, 1, &record), 0u);
  EXPECT_EQ(rig.getLastError(), 640u) << "timed out";
  EXPECT_EQ(handle, 0u);
  ::close(held);
  ::close(master);
}

// A station of the list is a fax carrier; the rig (the dummy behind a
// rigctld, read back by a second client) must sit in USB 1.9 kHz below it,
// while KIVO keeps showing the carrier.
TEST_F(RigHamlib, AFaxStationIsTunedWithTheDialBelowItsCarrier) {
  Rigctld server;
  ASSERT_TRUE(server.Start()) << "rigctld (libhamlib-utils) did not come up";
  Write_Conf("model = 2   # NET rigctl\ndevice = " + server.Address() + "\n");
  EXPECT_EQ(std::string(rig.getDriverName()), "Hamlib: rigctld " + server.Address());
  Open();
  EXPECT_EQ(record.frequency.maximum, 1500000000) << "the ranges of the rig behind the server";
  const auto rigctl = [&server](const std::string& commands) {
    return Output_Of("rigctl -m 2 -r " + server.Address() + " " + commands).value_or("rigctl failed");
  };

  // What the receiver dialog sends: frequency, FAX, schmal.
  ASSERT_EQ(Set(RIG_ITEM_FREQUENCY, 7880000), 1u) << rig.getLastError();
  ASSERT_EQ(Set(RIG_ITEM_MODE, RIG_MODE_CODE_FAX), 1u) << rig.getLastError();
  ASSERT_EQ(Set(RIG_ITEM_FILTER, RIG_FILTER_NARROW), 1u) << rig.getLastError();
  // USB (the dummy has no data mode) with its narrow passband, the dial
  // 1.9 kHz below the carrier; KIVO reads the carrier back.
  EXPECT_EQ(rigctl("f m"), "7878100\nUSB\n1800\n");
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 7880000);
  EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_FAX);

  // In fax every new carrier gets its dial below it.
  ASSERT_EQ(Set(RIG_ITEM_FREQUENCY, 6453500), 1u);
  EXPECT_EQ(rigctl("f"), "6451600\n");
  // Out of fax the frequency is the dial again, and back in it moves down.
  ASSERT_EQ(Set(RIG_ITEM_MODE, RIG_MODE_CODE_USB), 1u);
  EXPECT_EQ(rigctl("f m"), "6453500\nUSB\n1800\n");
  EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_USB);
  ASSERT_EQ(Set(RIG_ITEM_MODE, RIG_MODE_CODE_FAX), 1u);
  EXPECT_EQ(rigctl("f"), "6451600\n");

  // The whole record at once lands the same way.
  RigRecord status = record;
  status.frequency.value = 3855000;
  status.mode.value = RIG_MODE_CODE_FAX;
  status.filter.value = RIG_FILTER_WIDE;
  EXPECT_EQ(rig.setStatus(port, 0, &status), 0u);
  EXPECT_EQ(rigctl("f"), "3853100\n");

  // A change made at the rig is what KIVO reads: a USB dial seen while in
  // fax is a fax dial, another mode ends fax.
  EXPECT_EQ(rigctl("F 10100800"), "");
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 10102700);
  EXPECT_EQ(rigctl("F 7040000 M LSB 2400"), "");
  EXPECT_EQ(Query(RIG_ITEM_FREQUENCY), 7040000);
  EXPECT_EQ(Query(RIG_ITEM_MODE), RIG_MODE_CODE_LSB);
  ASSERT_EQ(rig.queryStatus(port, 0, &status), 1u);
  EXPECT_EQ(status.frequency.value, 7040000);
  EXPECT_EQ(status.mode.value, RIG_MODE_CODE_LSB);
  Close();

  server.Stop();
  EXPECT_EQ(rig.open(&port, 1, &record), 0u) << "the server is gone";
  EXPECT_EQ(rig.getLastError(), 31u);
}

TEST_F(RigHamlib, ARigctldThatStopsFailsEveryLaterCall) {
  Rigctld server;
  ASSERT_TRUE(server.Start()) << "rigctld (libhamlib-utils) did not come up";
  Write_Conf("model = 2\ndevice = " + server.Address() + "\n");
  Open();
  ASSERT_EQ(Set(RIG_ITEM_FREQUENCY, 7880000), 1u);
  server.Stop();
  RigRangeEntry entry = Range(-1);
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_FREQUENCY, &entry), 0u);
  EXPECT_NE(rig.getLastError(), 0u);
  EXPECT_EQ(Set(RIG_ITEM_FREQUENCY, 6453500), 0u);
  EXPECT_NE(rig.getLastError(), 0u);
  RigRecord status{};
  EXPECT_EQ(rig.queryStatus(port, 0, &status), 0u);
  Close();
}

// A peer that takes the connection and never says a word (a wrong port, a
// hung server): the kernel accepts for it, nobody reads or writes. The open
// gives up after the driver's short reply time-out, not Hamlib's 20 s.
TEST_F(RigHamlib, ASilentNetworkPeerFailsTheOpen) {
  int port = 0;
  const int peer = Silent_LocalPeer(port);
  ASSERT_GE(peer, 0);
  Write_Conf("model = 2\ndevice = 127.0.0.1:" + std::to_string(port) + "\n");
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t handle = 0;
  EXPECT_EQ(rig.open(&handle, 1, &record), 0u);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("open_ms", static_cast<int>(took.count()));
  EXPECT_NE(rig.getLastError(), 0u);
  EXPECT_EQ(handle, 0u);
  ::close(peer);
}

// A serial line that talks unasked (a GPS on the port, a wrong bit rate):
// Hamlib 4.5 never gets it, the open fails with the driver's own code.
TEST_F(RigHamlib, ASerialLineThatTalksUnaskedIsRefused) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char slave[128];
  ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
  const int held = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::atomic<bool> talking{true};
  std::thread gps([&] {
    const char sentence[] = "$GPGGA,030000.00,5333.000,N,00959.000,E,1,08,1.0,10.0,M,45.0,M,,*5C\r\n";
    while (talking) {
      if (::write(master, sentence, sizeof sentence - 1) < 0 && errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Write_Conf(std::string("model = 3073\ndevice = ") + slave + "\nspeed = 19200\n");
  std::uint32_t handle = 0;
  EXPECT_EQ(rig.open(&handle, 1, &record), 0u);
  EXPECT_EQ(rig.getLastError(), kRigErrorLineTalks);
  EXPECT_EQ(handle, 0u);
  talking = false;
  gps.join();
  ::close(held);
  ::close(master);
}

}  // namespace
