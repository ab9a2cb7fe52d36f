// The Hamlib driver's configuration file and its code mapping, without a rig.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rig_hamlib/hamlib_codes.h"
#include "rig_hamlib/hamlib_conf.h"

namespace {

// Model is the one key a file must have; device and speed may be left out and then read as empty
// and 0. Order, spacing, blank lines, CRLF endings and a trailing comment make no difference: "
// model\t=  3073  # ..." yields 3073.
TEST(HamlibConf, WellFormedFilesAreRead) {
  struct Case {
    const char* text;
    long model;
    const char* device;
    long speed;
  };
  const Case cases[] = {
      {"model = 1", 1, "", 0},
      {"model=3073\ndevice=/dev/ttyUSB0\nspeed=19200\n", 3073, "/dev/ttyUSB0", 19200},
      {"# IC-7300 on the USB cable\r\n  model\t=  3073  # Icom\r\n\r\ndevice = /dev/serial/by-id/usb-Silicon_Labs-if00\r\n",
       3073, "/dev/serial/by-id/usb-Silicon_Labs-if00", 0},
      {"device = 127.0.0.1:4532\nmodel = 2", 2, "127.0.0.1:4532", 0},
      {"model = 2\ndevice = localhost:4532 # rigctld\n", 2, "localhost:4532", 0},
  };
  for (const Case& c : cases) {
    HamlibConf conf;
    // The preset 99 shows that the parser resets a field the file leaves out: the cases without a
    // speed line expect 0, so a parser that only wrote the keys it found would fail here.
    conf.speed = 99;
    ASSERT_TRUE(Parse_HamlibConf(c.text, conf)) << c.text;
    EXPECT_EQ(conf.model, c.model) << c.text;
    EXPECT_EQ(conf.device, c.device) << c.text;
    EXPECT_EQ(conf.speed, c.speed) << c.text;
  }
}

TEST(HamlibConf, AnythingHalfUnderstoodMakesTheFileInvalid) {
  const char* bad[] = {
      "",                                 // no model
      "# only a comment\n",
      "device = /dev/ttyUSB0",            // still no model
      "model = abc",
      "model = -1",
      "model = 0",
      "model = 3073x",
      "model = 1234567890",               // more digits than any model number
      "model =",
      "model = 1\nmodel = 2",             // given twice
      "model = 1\ndevice = a\ndevice = b",
      "model = 1\nspeed = 12",            // not a serial rate
      "model = 1\nspeed = 99999999",
      "model = 1\nspeed = fast",
      "Model = 1",                        // keys are lower case
      "model = 1\ncivaddr = 1\ncivaddr = 2", // a token given twice
      "model = 1\nciv addr = 0x94",       // no token name
      "model = 1\ntimeout =",             // a token without a value
      "model = 1\njust some words",       // a line without '='
      "model 1",
      "model = 1\ndevice = /dev/tty\x01USB0",
  };
  for (const char* text : bad) {
    // A fresh object for each text, so nothing from an earlier file can influence the verdict.
    // Only the result is checked, not what a refused file leaves in the object.
    HamlibConf conf;
    EXPECT_FALSE(Parse_HamlibConf(text, conf)) << text;
  }
  HamlibConf conf;
  // The explicit length matters: "model = 1" has nine characters and the tenth is the zero byte.
  // Built from the bare literal, the string would end before that byte and be a valid file.
  EXPECT_FALSE(Parse_HamlibConf(std::string("model = 1\0", 10), conf)) << "a zero byte";
  // The limit is inclusive: a device of exactly kHamlibDeviceMax characters is accepted, one more
  // makes the file invalid.
  EXPECT_FALSE(Parse_HamlibConf("model = 1\ndevice = " + std::string(kHamlibDeviceMax + 1, 'x'), conf));
  EXPECT_TRUE(Parse_HamlibConf("model = 1\ndevice = " + std::string(kHamlibDeviceMax, 'x'), conf));
}

// Further keys are Hamlib configuration tokens, kept in their order; the
// file the program writes reads back as what it wrote.
TEST(HamlibConf, FurtherKeysAreTokensAndAWrittenFileReadsBack) {
  HamlibConf conf;
  ASSERT_TRUE(Parse_HamlibConf("model = 3073\ncivaddr = 0x94\nrts_state = OFF # no PTT\ntimeout=800\n", conf));
  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"civaddr", "0x94"}, {"rts_state", "OFF"}, {"timeout", "800"}};
  EXPECT_EQ(conf.tokens, tokens);

  conf.device = "/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0";
  conf.speed = 115200;
  HamlibConf back;
  ASSERT_TRUE(Parse_HamlibConf(Format_HamlibConf(conf), back)) << Format_HamlibConf(conf);
  EXPECT_EQ(back.model, 3073);
  EXPECT_EQ(back.device, conf.device);
  EXPECT_EQ(back.speed, 115200);
  EXPECT_EQ(back.tokens, tokens);
  // Nothing but a model is set here. The second read goes into the same object, which still holds
  // the device, speed and tokens of the first, so the empty results also prove that they are
  // cleared.
  HamlibConf bare;
  bare.model = 1;
  ASSERT_TRUE(Parse_HamlibConf(Format_HamlibConf(bare), back));
  EXPECT_TRUE(back.device.empty() && back.speed == 0 && back.tokens.empty());
}

// For the network model the maker and model names passed in are ignored and the address is shown,
// localhost:4532 when no device is set. Other rigs show maker and model, followed by the device
// only if there is one.
TEST(HamlibConf, TheRigIsNamedByWhatAUserKnowsItBy) {
  HamlibConf net;
  net.model = kHamlibNetRigctl;
  EXPECT_EQ(Hamlib_RigLabel(net, "Hamlib", "NET rigctl"), "rigctld localhost:4532");
  net.device = "127.0.0.1:4532";
  EXPECT_EQ(Hamlib_RigLabel(net, "Hamlib", "NET rigctl"), "rigctld 127.0.0.1:4532");
  HamlibConf icom;
  icom.model = 3073;
  EXPECT_EQ(Hamlib_RigLabel(icom, "Icom", "IC-7300"), "Icom IC-7300");
  icom.device = "/dev/ttyUSB0";
  EXPECT_EQ(Hamlib_RigLabel(icom, "Icom", "IC-7300"), "Icom IC-7300 an /dev/ttyUSB0");
}

TEST(HamlibCodes, ModesMapBothWays) {
  // The second argument is the set of modes the rig offers. AM and FM are missing from this one,
  // yet codes 4 and 5 still map to them; in these checks only fax, code 6, depends on the set.
  const rmode_t withData = RIG_MODE_USB | RIG_MODE_LSB | RIG_MODE_PKTUSB;
  const rmode_t voiceOnly = RIG_MODE_USB | RIG_MODE_LSB | RIG_MODE_AM;
  EXPECT_EQ(Hamlib_ModeForCode(2, withData), RIG_MODE_USB);
  EXPECT_EQ(Hamlib_ModeForCode(3, withData), RIG_MODE_LSB);
  EXPECT_EQ(Hamlib_ModeForCode(4, withData), RIG_MODE_AM);
  EXPECT_EQ(Hamlib_ModeForCode(5, withData), RIG_MODE_FM);
  EXPECT_EQ(Hamlib_ModeForCode(6, withData), RIG_MODE_PKTUSB) << "fax in the rig's data mode";
  EXPECT_EQ(Hamlib_ModeForCode(6, voiceOnly), RIG_MODE_USB) << "or in USB where it has none";
  for (std::int32_t code : {-1, 0, 1, 7, 8, 9, 100}) EXPECT_EQ(Hamlib_ModeForCode(code, withData), RIG_MODE_NONE) << code;

  // Fax survives the round trip only because this set has PKTUSB. With voiceOnly, code 6 would
  // become USB, which reads back as 2.
  for (std::int32_t code : {2, 3, 4, 5, 6}) {
    std::int32_t back = -1;
    ASSERT_TRUE(Code_ForHamlibMode(Hamlib_ModeForCode(code, withData), back)) << code;
    EXPECT_EQ(back, code);
  }
  // A mode without a code must leave the output as it was, so 42 has to survive both calls.
  std::int32_t untouched = 42;
  EXPECT_FALSE(Code_ForHamlibMode(RIG_MODE_CW, untouched));
  EXPECT_FALSE(Code_ForHamlibMode(RIG_MODE_NONE, untouched));
  EXPECT_EQ(untouched, 42);
}

// Code 2 is narrow, 1 normal and 0 wide. 2000 lies 200 from 1800 and 400 from 2400, so it reads as
// 2; 2700 is 300 from both neighbours and reads as 1. A width of 0 marks a filter the rig lacks
// and must not compete: 500 is closer to 0 than to 2400, yet the answer is 1. With no filters at
// all it is 1 too.
TEST(HamlibCodes, AWidthReadsAsTheNearestFilter) {
  struct Case {
    pbwidth_t width, narrow, normal, wide;
    std::int32_t code;
  };
  const Case cases[] = {
      {1800, 1800, 2400, 3000, 2}, {2400, 1800, 2400, 3000, 1}, {3000, 1800, 2400, 3000, 0},
      {2000, 1800, 2400, 3000, 2}, {2700, 1800, 2400, 3000, 1},  // a tie goes to the middle
      {2900, 1800, 2400, 3000, 0}, {500, 0, 2400, 0, 1},          // a rig with one filter
      {2400, 0, 2400, 6000, 1},    {0, 0, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Filter_ForWidth(c.width, c.narrow, c.normal, c.wide), c.code) << c.width << " " << c.narrow;
}

// The scale is 9 steps at 0 dB plus one for every 6 dB, cut down to a whole step and held within 0
// to 20. So -24 gives 9 - 4 = 5, -49 gives 0.83 and thus 0, and 120 would give 29 but stops at 20.
TEST(HamlibCodes, SignalStrengthBecomesSteps) {
  struct Case {
    int db;
    float steps;
  };
  const Case cases[] = {{-80, 0.0f}, {-54, 0.0f}, {-49, 0.0f}, {-48, 1.0f}, {-24, 5.0f},
                        {0, 9.0f},   {6, 10.0f},  {60, 19.0f}, {66, 20.0f}, {120, 20.0f}};
  // Comparing floats exactly is fine here, since every expected value is a small whole number.
  for (const Case& c : cases) EXPECT_EQ(SMeter_Steps(c.db), c.steps) << c.db;
}

// Hamlib calls return their errors as negated constants, hence the minus signs. The last case
// passes a positive one: it must still come out as an error, 31, because 0 is kept for RIG_OK.
TEST(HamlibCodes, ErrorsBecomeSystemReturnCodes) {
  struct Case {
    int result;
    std::uint32_t code;
  };
  const Case cases[] = {{RIG_OK, 0},           {-RIG_EINVAL, 87},  {-RIG_ECONF, 87},   {-RIG_ENOMEM, 8},
                        {-RIG_ENIMPL, 50},      {-RIG_ENAVAIL, 50}, {-RIG_ETIMEOUT, 640}, {-RIG_EIO, 31},
                        {-RIG_EPROTO, 31},      {-RIG_ERJCTED, 31}, {-RIG_ESECURITY, 5}, {-RIG_EPOWER, 31},
                        {RIG_EIO, 31}};
  for (const Case& c : cases) EXPECT_EQ(Os2_FromHamlib(c.result), c.code) << c.result;
}

}  // namespace
