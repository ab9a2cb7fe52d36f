// The simulated port behind the serial API: what a test scripts comes out
// of the requests, and what the code did is recorded.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_sim.h"
#include "platform/thread_probe.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts a simulated port in place of COM3 for the length of one test. The environment variables of
// COM1 to COM8 are set to "none" meanwhile and restored afterwards, and handles opened through the
// helpers are tracked so that a test that stops early leaves none behind.
class SimulatedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // No real device may be reached if the simulated one is missing.
    for (int n = 1; n <= 8; ++n) {
      const std::string var = "KIVO_COM" + std::to_string(n);
      const char* old = std::getenv(var.c_str());
      // Entry n - 1 belongs to port n. An unset variable is kept as nullopt, so that it can be
      // told from one set to an empty string and is removed again in TearDown.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(var.c_str(), "none", 1);
    }
    port_ = SimPort_Register("COM3");
  }
  void TearDown() override {
    for (SerialHandle h : opened_) Serial_Close(h);
    SimPort_Unregister("COM3");
    for (int n = 1; n <= 8; ++n) {
      const std::string var = "KIVO_COM" + std::to_string(n);
      if (saved_[n - 1]) ::setenv(var.c_str(), saved_[n - 1]->c_str(), 1);
      else ::unsetenv(var.c_str());
    }
  }
  // Records a failed open as a test failure but goes on, handing back SERIAL_NO_PORT; only a real
  // handle enters the list for TearDown.
  SerialHandle Open(bool denyOthers = false) {
    SerialHandle h = SERIAL_NO_PORT;
    EXPECT_EQ(Serial_Open("COM3", denyOthers, h), 0u);
    if (h != SERIAL_NO_PORT) opened_.push_back(h);
    return h;
  }
  void Close(SerialHandle h) {
    EXPECT_EQ(Serial_Close(h), 0u);
    std::erase(opened_, h);
  }
  // Replaces the whole control block, starting from the defaults: settings made earlier with
  // another block are lost. A failed ASSERT_EQ leaves only this helper, not the calling test.
  static void SetReadMode(SerialHandle h, std::uint8_t mode, std::uint16_t readTimeout) {
    DeviceControlBlock dcb = SERIAL_DEFAULT_DCB;
    dcb.timeouts = mode;
    dcb.readTimeout = readTimeout;
    ASSERT_EQ(Serial_SetDeviceControl(h, dcb), 0u);
  }
  // The result is cut to the bytes that arrived, so comparing it with a list checks count and
  // content at once; an empty result stands for a read that found nothing.
  static Bytes Read(SerialHandle h, std::size_t size, std::uint32_t expectRc = 0) {
    Bytes buf(size);
    std::size_t got = 0;
    EXPECT_EQ(Serial_Read(h, buf.data(), size, got), expectRc);
    buf.resize(got);
    return buf;
  }

  std::shared_ptr<SimPort> port_;
  std::vector<std::optional<std::string>> saved_;
  std::vector<SerialHandle> opened_;
};

TEST_F(SimulatedPort, TakesPrecedenceOverTheDeviceAndCountsOpens) {
  ::setenv("KIVO_COM3", "/dev/null", 1);  // a device that is no terminal
  // /dev/null would be refused with 22, as the end of the test shows, so these opens can succeed
  // only through the simulated port.
  const SerialHandle a = Open();
  const SerialHandle b = Open();
  EXPECT_NE(a, b);
  SimPortLog log = SimPort_Log(*port_);
  EXPECT_EQ(log.opens, 2u);
  EXPECT_EQ(log.openHandles, 2u);
  SerialHandle c = SERIAL_NO_PORT;
  EXPECT_EQ(Serial_Open("COM3", true, c), 99u) << "open elsewhere: no exclusive use";
  Close(a);
  Close(b);
  log = SimPort_Log(*port_);
  EXPECT_EQ(log.closes, 2u);
  EXPECT_EQ(log.openHandles, 0u);

  // Exclusive use becomes possible once both shared handles are closed, and it then shuts out
  // ordinary opens as well.
  const SerialHandle x = Open(true);
  EXPECT_EQ(Serial_Open("COM3", false, c), 99u);
  EXPECT_TRUE(SimPort_Log(*port_).exclusive);
  Close(x);
  EXPECT_FALSE(SimPort_Log(*port_).exclusive);

  SimPort_Unregister("COM3");
  EXPECT_EQ(Serial_Open("COM3", false, c), 22u) << "now the device answers";
  ::setenv("KIVO_COM3", "none", 1);
  EXPECT_EQ(Serial_Open("COM3", false, c), 2u);
}

TEST_F(SimulatedPort, ModemInputFollowsItsScript) {
  const SerialHandle h = Open();
  SimPort_SetSignals(*port_, {0x30, 0x10, 0xF0});
  std::uint8_t s = 0;
  Bytes seen;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Serial_ModemInput(h, s), 0u);
    seen.push_back(s);
  }
  EXPECT_EQ(seen, (Bytes{0x30, 0x10, 0xF0, 0xF0, 0xF0})) << "the last value holds";

  // A long generated signal: a square wave of period 6 on CTS.
  SimPort_SetSignalFunction(*port_, [](std::uint64_t i) {
    // i / 3 counts half periods: 0 to 2 give 0, 3 to 5 give CTS, and 6 starts the next period with
    // 0.
    return static_cast<std::uint8_t>((i / 3) % 2 ? MODEM_CTS : 0);
  });
  // The new function is asked from index 0 although five queries came before it, whereas the log's
  // counter runs on: 5 + 10000 = 10005.
  for (std::uint64_t i = 0; i < 10000; ++i) {
    ASSERT_EQ(Serial_ModemInput(h, s), 0u);
    ASSERT_EQ(s, (i / 3) % 2 ? MODEM_CTS : 0) << i;
  }
  EXPECT_EQ(SimPort_Log(*port_).queries[ASYNC_GETMODEMINPUT], 10005u);
}

TEST_F(SimulatedPort, EventWordReportsDsrChangesBetweenItsQueries) {
  // Scripted before the open, because the state of DSR at the open is what the first event query
  // compares with.
  SimPort_SetSignals(*port_, {MODEM_DSR, 0x00, 0x00, MODEM_DSR | MODEM_CTS});
  const SerialHandle h = Open();
  std::uint16_t ev = 0xFFFF;
  std::uint8_t s = 0;
  const auto event = [&] {
    EXPECT_EQ(Serial_EventWord(h, ev), 0u);
    return ev;
  };
  const auto input = [&] {
    EXPECT_EQ(Serial_ModemInput(h, s), 0u);
    return s;
  };
  EXPECT_EQ(event(), 0) << "DSR was on at open and still is";
  EXPECT_EQ(input(), MODEM_DSR);
  EXPECT_EQ(input(), 0x00);
  // DSR went off with the second input query, and reading the input does not use the change up;
  // only the event query itself does.
  EXPECT_EQ(event(), EVENT_DSR_CHANGED);
  EXPECT_EQ(event(), 0) << "reported once";
  // The two event queries took nothing from the script: this is its third value, and the fourth
  // follows.
  EXPECT_EQ(input(), 0x00);
  EXPECT_EQ(input(), MODEM_DSR | MODEM_CTS);
  EXPECT_EQ(event(), EVENT_DSR_CHANGED);
  EXPECT_EQ(event(), 0);
}

// The way a comparator samples: an event-word query per sample, and the
// modem input only when DSR changed. With the event-word clock the script
// is indexed by sample.
TEST_F(SimulatedPort, EventWordClockDrivesAComparatorStyleSampler) {
  SimPort_SetSignalClock(*port_, SimSignalClock::EventWordQuery);
  SimPort_SetSignalFunction(*port_, [](std::uint64_t i) {
    return static_cast<std::uint8_t>(MODEM_CTS | ((i >= 100 && i < 200) || i >= 250 ? MODEM_DSR : 0));
  });
  const SerialHandle h = Open();
  // Starts at 0 to match the script, which has DSR off at the open; no event would correct a wrong
  // start before sample 100.
  std::uint8_t value = 0;
  int modemQueries = 0;
  for (std::uint64_t i = 0; i < 300; ++i) {
    std::uint16_t ev = 0;
    ASSERT_EQ(Serial_EventWord(h, ev), 0u);
    // Between changes the last value stands. The input query must not move the script on, or the
    // samples after the first edge would be off by one.
    if (ev & EVENT_DSR_CHANGED) {
      std::uint8_t s = 0;
      ASSERT_EQ(Serial_ModemInput(h, s), 0u);
      ++modemQueries;
      value = (s & MODEM_DSR) ? 0xFF : 0x00;
    }
    const bool on = (i >= 100 && i < 200) || i >= 250;
    ASSERT_EQ(value, on ? 0xFF : 0x00) << "sample " << i;
  }
  // One query per edge: DSR goes on at sample 100, off at 200 and on at 250.
  EXPECT_EQ(modemQueries, 3);
}

TEST_F(SimulatedPort, ReadsFollowTheBlocksModes) {
  const SerialHandle h = Open();
  SimPort_Feed(*port_, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

  SetReadMode(h, DCB_READ_NO_WAIT, 500);
  EXPECT_EQ(Read(h, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Read(h, 100), (Bytes{5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(Read(h, 100).empty());

  // Real time: a short time-out runs out; a gap shorter than it does not.
  SetReadMode(h, DCB_READ_NORMAL, 2);
  SimPort_Feed(*port_, {11, 12});
  EXPECT_EQ(Read(h, 5), (Bytes{11, 12}));
  SetReadMode(h, DCB_READ_NORMAL, 299);
  std::thread feeder([&] {
    SimPort_Feed(*port_, {1, 2});
    std::this_thread::sleep_for(30ms);
    SimPort_Feed(*port_, {3, 4, 5});
  });
  // Ends as soon as four bytes are there, leaving the 5 queued for the next mode's first read.
  EXPECT_EQ(Read(h, 4), (Bytes{1, 2, 3, 4}));
  feeder.join();
  EXPECT_EQ(SimPort_Pending(*port_), 1u);

  // Wait for something: the first bytes end the wait.
  SetReadMode(h, DCB_READ_WAIT_FOR_SOMETHING, 65535);
  EXPECT_EQ(Read(h, 10), (Bytes{5}));
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    SimPort_Feed(*port_, {6, 7});
  });
  EXPECT_EQ(Read(h, 10), (Bytes{6, 7}));
  later.join();

  // Instant time-outs: whatever the block says, no read waits.
  SimPort_SetInstantTimeouts(*port_, true);
  SetReadMode(h, DCB_READ_NORMAL, 65535);
  SimPort_Feed(*port_, {8, 9});
  EXPECT_EQ(Read(h, 10), (Bytes{8, 9}));
  EXPECT_TRUE(Read(h, 10).empty());
  SetReadMode(h, DCB_READ_WAIT_FOR_SOMETHING, 65535);
  EXPECT_TRUE(Read(h, 10).empty());

  SimPort_Feed(*port_, {1, 2, 3});
  EXPECT_EQ(Serial_ResetBuffer(h), 0u);
  EXPECT_EQ(SimPort_Pending(*port_), 0u);
  EXPECT_EQ(SimPort_Log(*port_).resets, 1u);
}

TEST_F(SimulatedPort, CloseEndsAWaitingRead) {
  const SerialHandle h = Open();
  SetReadMode(h, DCB_READ_NORMAL, 65535);
  std::atomic<pid_t> tid{0};
  auto reader = std::async(std::launch::async, [&] {
    tid = ::gettid();
    std::uint8_t b[4];
    std::size_t got = 0;
    return Serial_Read(h, b, sizeof b, got);
  });
  while (tid == 0) std::this_thread::yield();
  // The reader must be asleep inside the read before the close; a close that came first would only
  // show how a dead handle is treated.
  EXPECT_TRUE(AwaitSyscall(tid, {SYS_futex}));
  Close(h);
  const bool ended = reader.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended);
  // Four bytes are just what the read asked for, so it returns and reader.get() does not block.
  if (!ended) SimPort_Feed(*port_, Bytes(4, 0));  // let the test end
  EXPECT_EQ(reader.get(), 0u);
}

TEST_F(SimulatedPort, RecordsSetRequestsWithTheirBytesAndTheLines) {
  const SerialHandle h = Open();
  EXPECT_EQ(Serial_SetBitRate(h, 9600), 0u);
  EXPECT_EQ(Serial_SetLineControl(h, {7, 2, 1, 0}), 0u);
  // Ten members but twelve bytes in the log: the first two are 16-bit time-outs, the rest take one
  // byte each.
  const DeviceControlBlock comparator{0, 0, 0x41, 0x40, 0x06, 0x80, 0x00, 0x11, 0x13, 0x00};
  EXPECT_EQ(Serial_SetDeviceControl(h, comparator), 0u);
  std::uint16_t err = 0xFFFF;
  EXPECT_EQ(Serial_SetModemControl(h, MODEM_RTS, 0xFE, err), 0u);  // RTS on, DTR off
  EXPECT_EQ(err, 0);
  // MODEM_DTR asks for the line to be raised while the cleared bit 0 of 0xFE asks for it to be
  // dropped. The contradiction gives 87, yet the request is still logged as the fifth.
  EXPECT_EQ(Serial_SetModemControl(h, MODEM_DTR, 0xFE, err), 87u);  // on and off at once
  std::size_t written = 0;
  EXPECT_EQ(Serial_Write(h, "\x81", 1, written), 0u);
  EXPECT_EQ(Serial_Write(h, "AB\r", 3, written), 0u);
  EXPECT_EQ(written, 3u);

  const SimPortLog log = SimPort_Log(*port_);
  ASSERT_EQ(log.requests.size(), 5u);
  EXPECT_EQ(log.requests[0].function, 0x41);
  // 9600 is 0x2580, recorded as four bytes with the lowest first.
  EXPECT_EQ(log.requests[0].parameter, (Bytes{0x80, 0x25, 0x00, 0x00}));
  EXPECT_EQ(log.requests[1].function, 0x42);
  EXPECT_EQ(log.requests[1].parameter, (Bytes{7, 2, 1, 0}));
  EXPECT_EQ(log.requests[2].function, 0x53);
  EXPECT_EQ(log.requests[2].parameter,
            (Bytes{0, 0, 0, 0, 0x41, 0x40, 0x06, 0x80, 0x00, 0x11, 0x13, 0x00}));
  EXPECT_EQ(log.requests[3].function, 0x46);
  EXPECT_EQ(log.requests[3].parameter, (Bytes{0x02, 0xFE}));
  EXPECT_EQ(log.requests[4].result, 87u);
  EXPECT_EQ(log.written, (Bytes{0x81, 'A', 'B', '\r'}));
  // Both lines were on before the request and RTS alone after it; the refused request adds no
  // entry.
  EXPECT_EQ(log.modemControl, (Bytes{MODEM_DTR | MODEM_RTS, MODEM_RTS}));
  EXPECT_EQ(log.modemOutputs, MODEM_RTS);

  LineControl lc{};
  EXPECT_EQ(Serial_QueryLineControl(h, lc), 0u);
  EXPECT_EQ(lc.dataBits, 7);
  EXPECT_EQ(lc.stopBits, 1);
  DeviceControlBlock back{};
  EXPECT_EQ(Serial_QueryDeviceControl(h, back), 0u);
  EXPECT_EQ(std::memcmp(&back, &comparator, sizeof back), 0);

  // A new open starts from the defaults again, as a tty does.
  Close(h);
  const SerialHandle again = Open();
  EXPECT_EQ(Serial_QueryDeviceControl(again, back), 0u);
  EXPECT_EQ(std::memcmp(&back, &SERIAL_DEFAULT_DCB, sizeof back), 0);
  EXPECT_EQ(SimPort_Log(*port_).bitRate, 9600u) << "the rate is the device's";
}

TEST_F(SimulatedPort, RefusedRatesAndInjectedFailuresComeBackAsCodes) {
  SimPort_SetBitRates(*port_, {1200, 2400, 4800, 9600}, 31);
  const SerialHandle h = Open();
  EXPECT_EQ(Serial_SetBitRate(h, 4800), 0u);
  // 28800 is not on the list, so it gets the code given with the list, and the query below still
  // finds 4800.
  EXPECT_EQ(Serial_SetBitRate(h, 28800), 31u);
  std::uint32_t rate = 0;
  EXPECT_EQ(Serial_QueryBitRate(h, rate), 0u);
  EXPECT_EQ(rate, 4800u);

  // The third set-up request of a run fails once with code 31.
  SimPort_FailRequest(*port_, ASYNC_SETDCBINFO, 31, 1);
  DeviceControlBlock dcb = SERIAL_DEFAULT_DCB;
  dcb.readTimeout = 500;
  EXPECT_EQ(Serial_SetDeviceControl(h, dcb), 31u);
  DeviceControlBlock back{};
  EXPECT_EQ(Serial_QueryDeviceControl(h, back), 0u);
  EXPECT_EQ(back.readTimeout, SERIAL_DEFAULT_DCB.readTimeout) << "a failed request changes nothing";
  EXPECT_EQ(Serial_SetDeviceControl(h, dcb), 0u) << "only once";

  struct Injected {
    std::uint32_t function;
    std::uint32_t code;
  };
  for (const Injected& f : {Injected{ASYNC_GETMODEMINPUT, 22}, Injected{ASYNC_GETCOMMEVENT, 31},
                            Injected{SIM_READ, 30}, Injected{SIM_WRITE, 29}}) {
    // Without a count an injected failure stays until it is cleared, so two calls in a row fail;
    // code 0 then clears it.
    SimPort_FailRequest(*port_, f.function, f.code);
    std::uint8_t s = 0;
    std::uint16_t ev = 0;
    std::size_t n = 0;
    std::uint32_t rc = 0;
    for (int i = 0; i < 2; ++i) {  // until cleared
      switch (f.function) {
        case ASYNC_GETMODEMINPUT: rc = Serial_ModemInput(h, s); break;
        case ASYNC_GETCOMMEVENT: rc = Serial_EventWord(h, ev); break;
        case SIM_READ: rc = Serial_Read(h, &s, 1, n); break;
        default: rc = Serial_Write(h, &s, 1, n); break;
      }
      EXPECT_EQ(rc, f.code) << f.function;
    }
    SimPort_FailRequest(*port_, f.function, 0);
  }
  SimPort_FailRequest(*port_, SIM_OPEN, 110, 1);
  SerialHandle other = SERIAL_NO_PORT;
  EXPECT_EQ(Serial_Open("COM3", false, other), 110u);

  const SimPortLog log = SimPort_Log(*port_);
  ASSERT_EQ(log.requests.size(), 4u);
  EXPECT_EQ(log.requests[1].result, 31u);
  EXPECT_EQ(log.requests[2].function, 0x53);
  EXPECT_EQ(log.requests[2].result, 31u);
  // 500 is 0x01F4. Bytes 0 and 1 hold the write time-out, so the read time-out starts at 2.
  EXPECT_EQ(log.requests[2].parameter[2], 0xF4);  // readTimeout 500, little-endian
  EXPECT_EQ(log.requests[2].parameter[3], 0x01);
  EXPECT_TRUE(log.written.empty());
}

// A reception thread reads and polls while the test feeds and scripts.
TEST_F(SimulatedPort, ReaderAndScriptingThreadsShareThePort) {
  const SerialHandle h = Open();
  // A very short time-out makes the reads come back often with few or no bytes, so reading,
  // polling and feeding interleave.
  SetReadMode(h, DCB_READ_NORMAL, 1);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    Bytes all;
    while (all.size() < 5000) {
      std::uint8_t buf[64];
      std::size_t got = 0;
      if (Serial_Read(h, buf, sizeof buf, got) != 0) break;
      all.insert(all.end(), buf, buf + got);
      std::uint8_t s = 0;
      Serial_ModemInput(h, s);
    }
    // The bytes run up from 0 and wrap after 255, so a byte's position gives its value: position
    // 300 holds 44. One lost byte would shift the rest, so the first mismatch ends the check.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] != static_cast<std::uint8_t>(i)) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    EXPECT_EQ(all.size(), 5000u);
    done = true;
  });
  for (int chunk = 0; chunk < 50; ++chunk) {
    Bytes b(100);
    for (int i = 0; i < 100; ++i) b[i] = static_cast<std::uint8_t>(chunk * 100 + i);
    SimPort_Feed(*port_, b);
    SimPort_SetSignals(*port_, {static_cast<std::uint8_t>(chunk & 1 ? MODEM_DSR : 0)});
    (void)SimPort_Log(*port_);
  }
  reader.join();
  EXPECT_TRUE(done);
}

}  // namespace
