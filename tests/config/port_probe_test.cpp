#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/port_probe.h"
#include "platform/serial_sim.h"

namespace {

// COM1 absent ("none"), COM2 a converter that takes 110 … 9600 bit/s and
// runs at 4800, COM3 one that refuses 600 bit/s; no other port of this
// machine is opened.
struct ProbedPorts {
  ProbedPorts() {
    for (int n = 1; n <= 8; ++n) ::setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    auto com2 = SimPort_Register("COM2");
    SimPort_SetBitRates(*com2, {110, 150, 300, 600, 1200, 2400, 4800, 9600});
    {
      LockGuard guard(com2->lock);
      com2->log.bitRate = 4800;
    }
    auto com3 = SimPort_Register("COM3");
    SimPort_SetBitRates(*com3, {110, 150, 300, 1200});
  }
  ~ProbedPorts() {
    SimPort_Unregister("COM2");
    SimPort_Unregister("COM3");
  }
};

TEST(ProbePorts, FillsTheTableAndTheSavedPortWins) {
  ProbedPorts ports;
  serialPortSettings = SerialPortSettings{};
  std::memcpy(serialPortSettings.portName, "COM2", 5);
  serialPortSettings.baudRate = 1200;
  serialPortSettings.dataBits = 8;
  portIndex = 1;
  Probe_Ports();

  EXPECT_STREQ(portTable[0].portName, "n.a.");
  EXPECT_EQ(portTable[0].rateCount, 0);
  EXPECT_EQ(portTable[0].dataBits, 8);
  EXPECT_EQ(portTable[0].stopBits, 1);
  EXPECT_STREQ(portTable[2].portName, "COM3");
  EXPECT_EQ(portTable[2].rateCount, 3) << "the probe stops at the refused 600";
  for (int k = 3; k < kPortCount; ++k) EXPECT_STREQ(portTable[k].portName, "n.a.") << k;
  // The saved set-up wins over the probe of its port.
  EXPECT_EQ(portTable[1].baudRate, 1200);
  EXPECT_EQ(portTable[1].dataBits, 8);
  EXPECT_EQ(portIndex, 1u);
}

TEST(ProbePorts, WithoutASavedPortTheFirstEntryBecomesTheSetUp) {
  ProbedPorts ports;
  serialPortSettings = SerialPortSettings{};
  portIndex = 5;
  // Make COM1 the converter this time.
  ::setenv("KIVO_COM1", "none", 1);
  auto com1 = SimPort_Register("COM1");
  {
    LockGuard guard(com1->lock);
    com1->log.bitRate = 4800;
  }
  SimPort_SetBitRates(*com1, {110, 150, 300, 600, 1200, 2400, 4800, 9600});
  Probe_Ports();
  SimPort_Unregister("COM1");

  EXPECT_EQ(portIndex, 0u);
  EXPECT_STREQ(serialPortSettings.portName, "COM1");
  EXPECT_EQ(serialPortSettings.baudRate, 4800);
  EXPECT_EQ(serialPortSettings.rateCount, 8);
  EXPECT_EQ(serialPortSettings.rateIndex, 6);
  // What the opened device reports (a tty starts raw 8N1).
  EXPECT_EQ(serialPortSettings.dataBits, 8);
  EXPECT_EQ(serialPortSettings.parity, 0);
  EXPECT_EQ(serialPortSettings.stopBits, 0);
  EXPECT_EQ(std::memcmp(&serialPortSettings.deviceControl, &SERIAL_DEFAULT_DCB, sizeof SERIAL_DEFAULT_DCB), 0);
}

}  // namespace
