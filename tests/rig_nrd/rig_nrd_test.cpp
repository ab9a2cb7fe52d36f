// rig_nrd.so loaded the way KIVO loads a driver (dlopen from a directory,
// entry points looked up through the ordinal table) and driven against a
// fake NRD-535 on a pseudo-terminal.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_nrd.h"
#include "receiver/rig_driver.h"
#include "tests/support/rig_api.h"

namespace {

constexpr std::uint8_t kPort = 3;  // the fake answers on COM3

std::string PluginPath() { return std::string(RIG_NRD_DIR) + "/rig_nrd.so"; }

// Fills in the value alone and leaves class, limits and step at zero. The tests send such entries
// and expect success, so the driver has to accept a value whatever limits stand beside it.
RigRangeEntry Range(std::int32_t value) {
  RigRangeEntry e{};
  e.value = value;
  return e;
}

// Counterpart of Range for the filter and mode items, which use the shorter choice entry with its
// value at a different offset.
RigChoiceEntry Choice(std::int32_t value) {
  RigChoiceEntry e{};
  e.value = value;
  return e;
}

// The record RigOpen must report, written byte by byte from the published
// table rather than through the header's structures.
std::array<std::uint8_t, 360> ExpectedOpenRecord() {
  // Starting from zeros settles the gaps too: whatever the calls below do not write is expected to
  // be 0 in the driver's record.
  std::array<std::uint8_t, 360> b{};
  // Writes the low byte first. For example -2000, cast to unsigned, is 0xFFFFF830 and lands as 30
  // F8 FF FF.
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // A range entry uses bytes 0, 4 to 19 and 20 to 21 of its place; the bytes between and after
  // stay zero.
  auto range = [&](std::size_t at, int cls, int flag, std::int32_t min, std::int32_t max,
                   std::int32_t value, int step) {
    put(at, cls, 1);
    put(at + 4, flag, 4);
    put(at + 8, static_cast<std::uint32_t>(min), 4);
    put(at + 12, static_cast<std::uint32_t>(max), 4);
    put(at + 16, static_cast<std::uint32_t>(value), 4);
    put(at + 20, step, 2);
  };
  // A choice entry is 8 bytes long: class at 0, number of choices at 2, selected value at 4. Byte
  // 1 stays zero.
  auto choice = [&](std::size_t at, int cls, int count, std::int32_t value) {
    put(at, cls, 1);
    put(at + 2, count, 2);
    put(at + 4, static_cast<std::uint32_t>(value), 4);
  };
  // The offsets are spelled out rather than added up, because the entries do not follow one
  // another without holes: the range at 104 ends before 128, yet the next entry starts at 152.
  range(0, 2, 0, 0, 3, 0, 1);
  range(24, 2, 1, 500, 2400, 2400, 10);
  choice(48, 3, 3, 0);
  range(56, 2, 1, -2000, 2000, 0, 1);
  range(80, 1, 0, 0, 1, 0, 1);
  range(104, 2, 0, 0, 3, 0, 1);
  range(152, 3, 0, 0, 2, 0, 1);
  range(176, 3, 1, 0, 29999999, 0, 1);
  choice(200, 3, 9, 0);
  choice(224, 3, 199, 0);
  choice(264, 1, 0, 0);
  return b;
}

// Gives each test a fresh fake receiver, a loaded driver and its bound entry points, but leaves
// the port closed. Tests that need it open call Open() first; those that close it themselves must
// reset opened.
class RigNrd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to start first, since its slave path goes into the environment below.
    ASSERT_TRUE(FakeNrd_Start(fake)) << "no pseudo-terminal";
    // Every port but ours is absent: nothing here may reach a real serial
    // port (ttyS0 is the machine's console).
    for (int n = 1; n <= 8; ++n) {
      // The variables outlive a test because they belong to the process. Writing all eight each
      // time undoes what an earlier test changed, such as COM3 pointing at /dev/null.
      std::string name = "KIVO_COM" + std::to_string(n);
      ::setenv(name.c_str(), n == kPort ? fake.slavePath.c_str() : "none", 1);
    }
    library = ::dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    BindAll(library, rig);
  }

  void TearDown() override {
    // The driver closes while the fake is still listening and the library still loaded, because
    // rig.close is code inside that library. This also runs when SetUp stopped early, hence the
    // checks.
    if (opened) rig.close(port);
    FakeNrd_Stop(fake);
    if (library != nullptr) ::dlclose(library);
  }

  // Opens COM3 and forgets the "H1" that the opening sends.
  void Open() {
    // The driver fills the fixture's record here, and later tests use it as the baseline for what
    // the driver remembers.
    ASSERT_EQ(rig.open(&port, kPort, &record), 1u) << "last error " << rig.getLastError();
    opened = true;
    // Waiting for "H1" before clearing matters: the fake's thread may hear it only after open has
    // returned, and it would then turn up as the first command of the test proper.
    ASSERT_EQ(FakeNrd_WaitCommands(fake, 1), std::vector<std::string>{"H1\r"});
    FakeNrd_ClearCommands(fake);
  }

  void SetTuning(const FakeNrdTuning& tuning) {
    // The fake's thread reads the tuning under this lock while it answers.
    std::lock_guard<std::mutex> guard(fake.lock);
    fake.tuning = tuning;
  }

  // Answers every command with `reply`.
  void AnswerAll(const std::string& reply) {
    // The reply is captured by value, since the script lives on after this call. It is used for
    // every command, "H1" included, and an empty string means that nothing is sent back.
    FakeNrd_Script(fake, [reply](const std::string&) { return reply; });
  }

  std::string NextCommand() {
    // Waits up to 5 s for a command, returns the oldest and drops all others. Use it where one
    // command is expected; a sequence needs FakeNrd_WaitCommands and a comparison of the whole
    // list.
    std::vector<std::string> heard = FakeNrd_WaitCommands(fake, 1);
    FakeNrd_ClearCommands(fake);
    return heard.empty() ? "(nothing)" : heard.front();
  }

  FakeNrd fake;
  void* library = nullptr;
  RigApi rig{};
  std::uint32_t port = 0;
  // True while TearDown still has to close the port. A test that closes it clears this, as a
  // second close is refused.
  bool opened = false;
  RigRecord record{};
};

// ---------------------------------------------------------------- binding

TEST(RigNrdExports, ExactlyTheThirteenEntryPointsLeaveTheLibrary) {
  // nm lists the dynamic symbols that the library defines, so a helper function that slips out of
  // it fails the test just as a missing entry point does.
  std::string command = std::string(KIVO_NM) + " -D --defined-only " + PluginPath();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The symbol name is the last word of an nm line, after the address and the type letter.
    std::size_t space = text.find_last_of(' ');
    exported.insert(space == std::string::npos ? text : text.substr(space + 1));
  }
  // A non-zero status means that nm itself failed, in which case the collected names would prove
  // nothing.
  ASSERT_EQ(::pclose(pipe), 0) << command;

  std::set<std::string> expected;
  for (unsigned ordinal = 1; ordinal <= RIG_ORDINAL_COUNT; ++ordinal)
    expected.insert(Rig_ExportName(ordinal));
  // A set swallows duplicates, so two ordinals sharing one name would leave it smaller than the
  // number of ordinals.
  EXPECT_EQ(expected.size(), RIG_ORDINAL_COUNT) << "the ordinal table repeats a name";
  EXPECT_EQ(exported, expected);
}

TEST(RigNrdExports, OrdinalOneNamesTheDriverWithoutOpening) {
  // Loads the library by hand instead of using the fixture, because the name must be available
  // with no port and no receiver.
  void* library = ::dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  RigApi rig{};
  BindAll(library, rig);
  EXPECT_STREQ(rig.getDriverName(), "JRC NRD-535-DG Receiver");
  EXPECT_EQ(rig.getLastError(), 0u);
  // Ordinals run from 1 to RIG_ORDINAL_COUNT; the numbers just outside both ends must give null.
  EXPECT_EQ(Rig_ExportName(0), nullptr);
  EXPECT_EQ(Rig_ExportName(RIG_ORDINAL_COUNT + 1), nullptr);
  ::dlclose(library);
}

// ---------------------------------------------------------------- open and close

TEST_F(RigNrd, OpenSetsTheLineUpAndFillsTheRecord) {
  // The port as another program may have left it: every setting wrong.
  termios t{};
  // Terminal settings belong to the device and not to a descriptor, so changes made through the
  // fake's slave are what the driver finds, and its own settings can be read back the same way.
  ASSERT_EQ(::tcgetattr(fake.slave, &t), 0);
  t.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR;
  t.c_oflag |= OPOST | ONLCR | OCRNL;
  t.c_lflag |= ECHO | ICANON | ISIG;
  // The character size is a field of several bits, so it is cleared before CS7 goes in.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  ASSERT_EQ(::tcsetattr(fake.slave, TCSANOW, &t), 0);

  std::memset(&record, 0xCD, sizeof record);  // every byte not in the table must become 0
  ASSERT_EQ(rig.open(&port, kPort, &record), 1u);
  opened = true;
  EXPECT_EQ(rig.getLastError(), 0u);
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 1), std::vector<std::string>{"H1\r"});

  std::array<std::uint8_t, 360> bytes;
  // Comparing raw bytes also checks the gaps between fields, which a field-by-field comparison
  // would miss. RigRecord has to be 360 bytes long, like the array.
  std::memcpy(bytes.data(), &record, sizeof record);
  EXPECT_EQ(bytes, ExpectedOpenRecord());
  EXPECT_EQ(record.frequency.maximum, 29999999);

  // The handle is the driver's descriptor of the slave side.
  EXPECT_EQ(::isatty(static_cast<int>(port)), 1);
  ASSERT_EQ(::tcgetattr(fake.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B4800);
  EXPECT_EQ(::cfgetispeed(&t), B4800);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "software flow control left on";
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u) << "carriage returns translated";
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  // With VMIN 0 and VTIME 1 a read returns after a tenth of a second without data instead of
  // blocking, so a silent receiver cannot hang the driver.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 1);  // tenths of a second

  FakeNrd_ClearCommands(fake);
  EXPECT_EQ(rig.close(port), 1u);
  opened = false;
  EXPECT_EQ(rig.getLastError(), 0u);
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 1), std::vector<std::string>{"H0\r"});
}

TEST_F(RigNrd, OpenFailuresGiveFalseAndTheSystemCode) {
  // An absent port and a missing device: nothing is opened.
  ::setenv("KIVO_COM3", "none", 1);
  // A marker value: if it is still there after the failed open, the driver did not write to the
  // handle.
  port = 12345;
  EXPECT_EQ(rig.open(&port, kPort, &record), 0u);
  EXPECT_EQ(rig.getLastError(), 2u);
  EXPECT_EQ(port, 12345u);
  ::setenv("KIVO_COM3", "/nonexistent/tty", 1);
  EXPECT_EQ(rig.open(&port, kPort, &record), 0u);
  EXPECT_EQ(rig.getLastError(), 2u);
  // Port number 0 is refused with the same code as an absent port.
  EXPECT_EQ(rig.open(&port, 0, &record), 0u);
  EXPECT_EQ(rig.getLastError(), 2u);

  // A device that is no tty opens but refuses the line settings: the handle
  // is stored and the port stays open for RigClose.
  ::setenv("KIVO_COM3", "/dev/null", 1);
  EXPECT_EQ(rig.open(&port, kPort, &record), 0u);
  EXPECT_EQ(rig.getLastError(), 22u);  // not a serial device
  ASSERT_NE(port, 12345u);
  // The test closes this one itself: opened was never set, so TearDown will not. The close
  // succeeds even though the device is not a terminal.
  EXPECT_EQ(rig.close(port), 1u);
  EXPECT_EQ(rig.getLastError(), 0u);

  // Both pointers are required, the one for the handle and the one for the record.
  EXPECT_EQ(rig.open(nullptr, kPort, &record), 0u);
  EXPECT_EQ(rig.open(&port, kPort, nullptr), 0u);
}

// A failed RigOpen leaves the caller's handle variable as it was; a later
// call with it must not touch whatever file that number belongs to.
TEST_F(RigNrd, HandlesNotOpenedByTheDriverAreRefused) {
  // This number is a valid open descriptor of a real terminal. The system would accept calls on
  // it, so the refusal has to come from the driver's own knowledge of what it opened.
  const std::uint32_t foreign = static_cast<std::uint32_t>(fake.slave);
  RigRangeEntry frequency = Range(7880000);
  EXPECT_EQ(rig.setData(foreign, RIG_ITEM_FREQUENCY, &frequency), 0u);
  EXPECT_EQ(rig.getLastError(), 6u);
  EXPECT_EQ(rig.querySMeter(foreign), 0.0f);
  // setStatus returns the error code itself, with 0 for success, while the calls around it return
  // 0 for failure.
  EXPECT_EQ(rig.setStatus(foreign, 0, &record), 6u);
  EXPECT_EQ(rig.close(foreign), 0u);
  EXPECT_EQ(rig.close(0), 0u);
  EXPECT_EQ(rig.getLastError(), 6u);
  // The slave was opened with O_CLOEXEC, so this flag shows the descriptor is still open; fcntl
  // would return -1 had it been closed.
  EXPECT_EQ(::fcntl(fake.slave, F_GETFD), FD_CLOEXEC) << "the driver closed a descriptor it never opened";

  Open();
  const std::uint32_t openedPort = port;
  EXPECT_EQ(rig.close(openedPort), 1u);
  opened = false;
  // Exactly one "H0" was heard, so the refused closes above sent nothing down the line.
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 1), std::vector<std::string>{"H0\r"});
  // Once closed, the handle is foreign too.
  EXPECT_EQ(rig.close(openedPort), 0u) << "closed twice";
  EXPECT_EQ(rig.getLastError(), 6u);
}

// ---------------------------------------------------------------- set data

TEST_F(RigNrd, SetDataSendsEachItemsCommand) {
  Open();
  struct Case { std::uint8_t item; std::int32_t value; const char* command; };
  // The commands have fixed widths: frequency takes eight digits, P a sign that is written even
  // for zero and four digits, W four digits, and the others a single digit. So -250 becomes
  // "P-0250".
  const Case cases[] = {
      {RIG_ITEM_FREQUENCY, 7880000, "F07880000\r"},
      {RIG_ITEM_FREQUENCY, 29999999, "F29999999\r"},
      {RIG_ITEM_FREQUENCY, 0, "F00000000\r"},
      {RIG_ITEM_VALUE_P, -250, "P-0250\r"},
      {RIG_ITEM_VALUE_P, 0, "P+0000\r"},
      {RIG_ITEM_VALUE_P, 2000, "P+2000\r"},
      {RIG_ITEM_VALUE_W, 500, "W0500\r"},
      {RIG_ITEM_VALUE_W, 2400, "W2400\r"},
      {RIG_ITEM_SETTING_A, 2, "A2\r"},
      {RIG_ITEM_SETTING_G, 3, "G3\r"},
      {RIG_ITEM_SETTING_N, 1, "N1\r"},
      {RIG_ITEM_FILTER, RIG_FILTER_NARROW, "B2\r"},
      {RIG_ITEM_MODE, RIG_MODE_CODE_FAX, "D6\r"},
  };
  for (const Case& c : cases) {
    bool choice = c.item == RIG_ITEM_FILTER || c.item == RIG_ITEM_MODE;
    RigRangeEntry range = Range(c.value);
    RigChoiceEntry pick = Choice(c.value);
    // The entry type must match the item. In the opening record a choice holds its value at byte 4
    // and a range at byte 16, so the wrong type would make the driver read another field.
    void* entry = choice ? static_cast<void*>(&pick) : static_cast<void*>(&range);
    EXPECT_EQ(rig.setData(port, c.item, entry), 1u) << c.command;
    EXPECT_EQ(rig.getLastError(), 0u);
    EXPECT_EQ(NextCommand(), c.command);
  }
}

TEST_F(RigNrd, SetDataRefusesItemsWithoutACommandAndSendsNothing) {
  Open();
  RigRangeEntry entry = Range(1);
  // Each of these items is refused although the entry itself is usable, so the item number alone
  // decides.
  for (std::uint8_t item : {0, 7, 8, 11, 255}) EXPECT_EQ(rig.setData(port, item, &entry), 0u) << int(item);
  EXPECT_EQ(rig.setData(port, RIG_ITEM_FREQUENCY, nullptr), 0u);
  // The next command the receiver hears is the next valid one.
  EXPECT_EQ(rig.setData(port, RIG_ITEM_SETTING_A, &entry), 1u);
  // Commands arrive in the order sent, so anything the refused calls had let out would be heard
  // ahead of "A1". That avoids waiting for a silence.
  EXPECT_EQ(NextCommand(), "A1\r");
}

TEST_F(RigNrd, ItemsTheReceiverCannotReportReadBackTheLastValueSent) {
  Open();
  struct Case { std::uint8_t item; std::int32_t initial; std::int32_t sent; };
  const Case cases[] = {{RIG_ITEM_VALUE_W, 2400, 1230}, {RIG_ITEM_VALUE_P, 0, -250}, {RIG_ITEM_SETTING_N, 0, 2}};
  for (const Case& c : cases) {
    // -99 is neither an initial nor a sent value, so finding the right number proves that the
    // query wrote to the entry.
    RigRangeEntry entry = Range(-99);
    EXPECT_EQ(rig.queryData(port, c.item, &entry), 1u);
    EXPECT_EQ(entry.value, c.initial) << "item " << int(c.item) << " before any set";
  }
  // All three are set before any is read back, which also shows that one item does not overwrite
  // another.
  for (const Case& c : cases) {
    RigRangeEntry entry = Range(c.sent);
    ASSERT_EQ(rig.setData(port, c.item, &entry), 1u);
  }
  for (const Case& c : cases) {
    RigRangeEntry entry = Range(-99);
    EXPECT_EQ(rig.queryData(port, c.item, &entry), 1u);
    EXPECT_EQ(entry.value, c.sent) << "item " << int(c.item);
  }
  // Reading back does not talk to the receiver: it heard only the three sets.
  ASSERT_EQ(rig.close(port), 1u);
  opened = false;
  // The "H0" from closing marks the end of the list: with four commands heard and none of them a
  // query, the read-backs stayed inside the driver.
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 4), (std::vector<std::string>{"W1230\r", "P-0250\r", "N2\r", "H0\r"}));
  // Open() expects to hear "H1" alone, so the old commands have to go first.
  FakeNrd_ClearCommands(fake);

  // A new opening starts again from the record's values.
  Open();
  RigRangeEntry entry = Range(-99);
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_VALUE_W, &entry), 1u);
  EXPECT_EQ(entry.value, 2400);
}

// ---------------------------------------------------------------- status

TEST_F(RigNrd, QueryStatusReportsTheReceiversItems) {
  Open();
  FakeNrdTuning tuning;
  // The tuning is changed at the receiver only. The driver has sent none of these values, so it
  // can report them only by asking.
  tuning.settingA = 2;
  tuning.filter = 1;
  tuning.mode = 6;
  tuning.frequency = 7880000;
  tuning.settingG = 3;
  SetTuning(tuning);
  RigRangeEntry w = Range(1230);
  ASSERT_EQ(rig.setData(port, RIG_ITEM_VALUE_W, &w), 1u);
  // setData may return before the fake has read the command. Without this wait, "W1230" could
  // arrive after the clear and spoil the list checked below.
  FakeNrd_WaitCommands(fake, 1);
  FakeNrd_ClearCommands(fake);

  RigRecord status;
  // Filling with 0xEE shows up any byte that the driver leaves unwritten, as the whole record is
  // compared further down.
  std::memset(&status, 0xEE, sizeof status);
  ASSERT_EQ(rig.queryStatus(port, 0, &status), 1u);
  // A status query is two commands: "I1" asks for the line and "H1" follows it. Waiting for both
  // keeps the second out of the next check.
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 2), (std::vector<std::string>{"I1\r", "H1\r"}));
  // The remembered record (with W as last sent) and the receiver's five items.
  RigRecord expected = record;
  expected.valueW.value = 1230;
  expected.settingA.value = 2;
  expected.filter.value = 1;
  expected.mode.value = 6;
  expected.frequency.value = 7880000;
  expected.settingG.value = 3;
  EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0);

  struct Case { std::uint8_t item; std::int32_t value; };
  for (Case c : {Case{RIG_ITEM_SETTING_A, 2}, Case{RIG_ITEM_SETTING_G, 3}, Case{RIG_ITEM_FILTER, 1},
                 Case{RIG_ITEM_FREQUENCY, 7880000}, Case{RIG_ITEM_MODE, 6}}) {
    FakeNrd_ClearCommands(fake);
    RigRangeEntry range = Range(-1);
    RigChoiceEntry pick = Choice(-1);
    bool choice = c.item == RIG_ITEM_FILTER || c.item == RIG_ITEM_MODE;
    // Asking for one of these items costs the same exchange as a full status query; the driver
    // then picks the single field out of the line.
    ASSERT_EQ(rig.queryData(port, c.item, choice ? static_cast<void*>(&pick) : &range), 1u);
    EXPECT_EQ(choice ? pick.value : range.value, c.value) << "item " << int(c.item);
    EXPECT_EQ(FakeNrd_WaitCommands(fake, 2), (std::vector<std::string>{"I1\r", "H1\r"}));
  }

  // A status query leaves the remembered record alone: an empty memory
  // channel still reports the values last sent (none for these items).
  RigRecord memory{};
  // Channel 5 was never stored, so the fake answers "L005\r" and the driver falls back on its own
  // values. Frequency 0 rather than 7880000 shows that the query above left them untouched.
  ASSERT_EQ(rig.queryMemory(port, 5, &memory), 1u);
  EXPECT_EQ(memory.frequency.value, 0);
  EXPECT_EQ(memory.mode.value, 0);

  RigRangeEntry entry{};
  // Items 7, 0 and 11 cannot be queried, just as they cannot be set.
  EXPECT_EQ(rig.queryData(port, 7, &entry), 0u);
  EXPECT_EQ(rig.queryData(port, 0, &entry), 0u);
  EXPECT_EQ(rig.queryData(port, 11, &entry), 0u);
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_FREQUENCY, nullptr), 0u);
  EXPECT_EQ(rig.queryStatus(port, 0, nullptr), 0u);
}

TEST_F(RigNrd, GarbledStatusLinesParseFieldByField) {
  Open();
  struct Case { const char* reply; std::int32_t a, b, d, f, g; };
  // Fields are taken by position: one character each for A, B and D, eight for frequency, one for
  // G. In the second case "123y4567" is the frequency field and gives 123, while 'x', '-' and 0xFF
  // give 0. In the third the field starts with a space and gives 0, yet G is still found in its
  // own place.
  const Case cases[] = {
      {"I" "2" "1" "6" "07880000" "3" "\r", 2, 1, 6, 7880000, 3},
      // every field stops at its first non-digit
      {"Ix7-123y4567\xff\r", 0, 7, 0, 123, 0},
      {"I1 2 788 00 9\r", 1, 0, 2, 0, 9},
      // a line that ends early: the missing fields are empty
      {"I5\r", 5, 0, 0, 0, 0},
      {"\r", 0, 0, 0, 0, 0},
      // a line without its carriage return is cut at 14 characters
      {"I1234567890123456789\r", 1, 2, 3, 45678901, 2},
  };
  for (const Case& c : cases) {
    const std::string reply = c.reply;
    // Only "I1" gets the prepared line. The "H1" that follows is left to the fake's normal
    // behaviour, which sends nothing back.
    FakeNrd_Script(fake, [reply](const std::string& command) -> std::optional<std::string> {
      if (command == "I1\r") return reply;
      return std::nullopt;
    });
    RigRecord status{};
    ASSERT_EQ(rig.queryStatus(port, 0, &status), 1u) << c.reply;
    EXPECT_EQ(status.settingA.value, c.a) << c.reply;
    EXPECT_EQ(status.filter.value, c.b) << c.reply;
    EXPECT_EQ(status.mode.value, c.d) << c.reply;
    EXPECT_EQ(status.frequency.value, c.f) << c.reply;
    EXPECT_EQ(status.settingG.value, c.g) << c.reply;
  }
}

// ---------------------------------------------------------------- memory

TEST_F(RigNrd, QueryMemoryParsesTheChannelLineOrFallsBackToTheValuesInUse) {
  Open();
  RigRangeEntry frequency = Range(7880000);
  RigChoiceEntry mode = Choice(RIG_MODE_CODE_FAX);
  RigChoiceEntry filter = Choice(RIG_FILTER_MIDDLE);
  RigRangeEntry a = Range(2), g = Range(1);
  // These sets give the driver remembered values that differ from the opening record, so the
  // fallback below can be told apart from a record that was never changed.
  ASSERT_EQ(rig.setData(port, RIG_ITEM_FREQUENCY, &frequency), 1u);
  ASSERT_EQ(rig.setData(port, RIG_ITEM_MODE, &mode), 1u);
  ASSERT_EQ(rig.setData(port, RIG_ITEM_FILTER, &filter), 1u);
  ASSERT_EQ(rig.setData(port, RIG_ITEM_SETTING_A, &a), 1u);
  ASSERT_EQ(rig.setData(port, RIG_ITEM_SETTING_G, &g), 1u);
  // All five commands must have been heard before the clear, or a late one would be taken for the
  // memory query.
  FakeNrd_WaitCommands(fake, 5);
  FakeNrd_ClearCommands(fake);

  // Channel 7 is empty: its line ends early, and the remembered values come back.
  RigRecord memory;
  std::memset(&memory, 0x5A, sizeof memory);
  const RigRecord before = memory;
  ASSERT_EQ(rig.queryMemory(port, 7, &memory), 1u);
  // The channel goes out twice, as three digits each time. The fake looks only at the first three.
  EXPECT_EQ(NextCommand(), "L007007\r");
  EXPECT_EQ(memory.frequency.value, 7880000);
  EXPECT_EQ(memory.mode.value, RIG_MODE_CODE_FAX);
  EXPECT_EQ(memory.filter.value, RIG_FILTER_MIDDLE);
  EXPECT_EQ(memory.settingA.value, 2);
  EXPECT_EQ(memory.settingG.value, 1);
  // Every other byte stays as the caller had it.
  RigRecord rest = memory;
  // The five values are blanked in both copies, so the comparison covers all other bytes, such as
  // limits and items that a memory channel does not hold.
  rest.frequency.value = rest.mode.value = rest.filter.value = rest.settingA.value = rest.settingG.value = 0;
  RigRecord restBefore = before;
  restBefore.frequency.value = restBefore.mode.value = restBefore.filter.value = 0;
  restBefore.settingA.value = restBefore.settingG.value = 0;
  EXPECT_EQ(std::memcmp(&rest, &restBefore, sizeof rest), 0);

  // A full line from the receiver.
  FakeNrd_Script(fake, [](const std::string& command) -> std::optional<std::string> {
    if (command == "L012012\r") return std::string("L012" "1" "2" "5" "14500000" "3" "\r");
    if (command == "L013013\r") return std::string("L013" "x" "2" "?" "1450z000" "-" "\r");
    return std::nullopt;
  });
  ASSERT_EQ(rig.queryMemory(port, 12, &memory), 1u);
  EXPECT_EQ(memory.settingA.value, 1);
  EXPECT_EQ(memory.filter.value, 2);
  EXPECT_EQ(memory.mode.value, 5);
  EXPECT_EQ(memory.frequency.value, 14500000);
  EXPECT_EQ(memory.settingG.value, 3);
  ASSERT_EQ(rig.queryMemory(port, 13, &memory), 1u);
  // A line of full length is parsed even when its fields are bad: A becomes 0 and not the
  // remembered 2. The fallback is for lines that end early.
  EXPECT_EQ(memory.settingA.value, 0);
  EXPECT_EQ(memory.filter.value, 2);
  EXPECT_EQ(memory.mode.value, 0);
  // The field "1450z000" is read up to the 'z'.
  EXPECT_EQ(memory.frequency.value, 1450);
  EXPECT_EQ(memory.settingG.value, 0);
  EXPECT_EQ(rig.queryMemory(port, 1, nullptr), 0u);
}

TEST_F(RigNrd, SetMemoryStoresTheRecordsItemsAndTheReceiverRecallsThem) {
  Open();
  // Starts from the opening record so that the items a memory channel does not hold have ordinary
  // values.
  RigRecord store = record;
  store.settingA.value = 1;
  store.filter.value = 2;
  store.mode.value = 6;
  store.frequency.value = 7880000;
  store.settingG.value = 3;
  ASSERT_EQ(rig.setMemory(port, 12, &store), 1u);
  // A stored channel names its number once and then uses the same field order and widths as the
  // status line.
  EXPECT_EQ(NextCommand(), "K012" "1" "2" "6" "07880000" "3" "\r");

  RigRecord recalled{};
  // The fake keeps what "K" brought and sends it back for "L", so this goes through the driver's
  // writing and its parsing. Commands are handled in order, so the store is complete before the
  // recall is answered.
  ASSERT_EQ(rig.queryMemory(port, 12, &recalled), 1u);
  EXPECT_EQ(NextCommand(), "L012012\r");
  EXPECT_EQ(recalled.settingA.value, 1);
  EXPECT_EQ(recalled.filter.value, 2);
  EXPECT_EQ(recalled.mode.value, 6);
  EXPECT_EQ(recalled.frequency.value, 7880000);
  EXPECT_EQ(recalled.settingG.value, 3);
  EXPECT_EQ(rig.setMemory(port, 12, nullptr), 0u);
}

// ---------------------------------------------------------------- set status

TEST_F(RigNrd, SetStatusSendsEightCommandsInOrderAndReturnsZero) {
  Open();
  RigRecord status = record;
  // Values differ from the opening ones, so a command built from the remembered record instead of
  // this one would show.
  status.settingA.value = 1;
  status.filter.value = 2;
  status.mode.value = 4;
  status.frequency.value = 6453500;
  status.settingG.value = 3;
  status.settingN.value = 2;
  status.valueP.value = -1500;
  status.valueW.value = 1000;
  EXPECT_EQ(rig.setStatus(port, 0, &status), 0u);
  EXPECT_EQ(rig.getLastError(), 0u);
  // The order is part of the check: A, B, D, F, G, N, P, W. Negative P keeps its sign in front of
  // four digits, so -1500 becomes "P-1500".
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 8),
            (std::vector<std::string>{"A1\r", "B2\r", "D4\r", "F06453500\r", "G3\r", "N2\r", "P-1500\r",
                                      "W1000\r"}));
  // The remembered record is not changed.
  RigRangeEntry w = Range(-1);
  ASSERT_EQ(rig.queryData(port, RIG_ITEM_VALUE_W, &w), 1u);
  // W still reads 2400, the opening value, although 1000 was just sent. Only setData updates what
  // a later query for W returns.
  EXPECT_EQ(w.value, 2400);
  EXPECT_EQ(rig.setStatus(port, 0, nullptr), 87u);  // invalid parameter, nothing sent
}

// ---------------------------------------------------------------- S-meter, flag, timers

TEST_F(RigNrd, SMeterMapsTheRawReadingToSteps) {
  Open();
  struct Case { const char* reply; float step; };
  // The scale runs backwards: a high raw reading is a weak signal. Neighbouring readings pin the
  // edges of the steps, such as 235 for step 0 and 234 for step 1, or 73 for step 19 and 72 for
  // step 20. "M12x" reads as 12, which is below 72 and so gives 20.
  const Case cases[] = {
      {"M120\r", 5.0f}, {"M250\r", 0.0f}, {"M235\r", 0.0f}, {"M234\r", 1.0f}, {"M153\r", 1.0f},
      {"M152\r", 2.0f}, {"M117\r", 5.0f}, {"M116\r", 6.0f}, {"M101\r", 9.0f}, {"M100\r", 10.0f},
      {"M074\r", 18.0f}, {"M073\r", 19.0f}, {"M072\r", 20.0f}, {"M000\r", 20.0f},
      // the first character is never part of the number
      {"9120\r", 5.0f},
      // garbage reads as far as it is digits
      {"M12x\r", 20.0f},
      // a longer line is cut at five characters
      {"M1234567\r", 4.0f},
  };
  for (const Case& c : cases) {
    AnswerAll(c.reply);
    EXPECT_EQ(rig.querySMeter(port), c.step) << c.reply;
    // Also clears the list, so that each reading is checked against its own query.
    EXPECT_EQ(NextCommand(), "M\r");
  }
}

TEST_F(RigNrd, ReplyFlagIsZeroOnlyForACharacterZero) {
  Open();
  struct Case { const char* reply; std::int32_t value; };
  // Anything but the character '0' counts as 1, including a line with no flag at all.
  for (Case c : {Case{"Q0\r", 0}, Case{"Q1\r", 1}, Case{"QX\r", 1}, Case{"\r", 1}}) {
    AnswerAll(c.reply);
    RigRangeEntry flag = Range(-1);
    ASSERT_EQ(rig.queryData(port, RIG_ITEM_REPLY_FLAG, &flag), 1u);
    EXPECT_EQ(flag.value, c.value) << c.reply;
    EXPECT_EQ(NextCommand(), "Q\r");
  }
}

TEST_F(RigNrd, TimersAreNotOfferedAndSayNothing) {
  Open();
  // The timer calls fail with an open port and a valid record, so it is not their arguments that
  // are refused.
  EXPECT_EQ(rig.queryTimer(port, 1, &record), 0u);
  EXPECT_EQ(rig.setTimer(port, 1, &record), 0u);
  EXPECT_EQ(rig.queryTimer(0, 0, nullptr), 0u);
  EXPECT_EQ(rig.setTimer(0, 0, nullptr), 0u);
  RigRangeEntry a = Range(0);
  ASSERT_EQ(rig.setData(port, RIG_ITEM_SETTING_A, &a), 1u);
  // "A0" being the first command heard shows that the four timer calls sent nothing.
  EXPECT_EQ(NextCommand(), "A0\r");
}

// ---------------------------------------------------------------- a receiver that fails

TEST_F(RigNrd, SilentReceiverCostsTheReplyLengthAndCrashesNothing) {
  Open();
  AnswerAll("");
  // Filler bytes are zeros: every field is empty.
  RigRangeEntry frequency = Range(-1);
  // The query still succeeds: silence is treated as an empty line and not as an error, so a
  // frequency of 0 can mean that no answer came.
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_FREQUENCY, &frequency), 1u);
  EXPECT_EQ(frequency.value, 0);
  EXPECT_EQ(FakeNrd_WaitCommands(fake, 2), (std::vector<std::string>{"I1\r", "H1\r"}));
  // No answer is no signal, not the strongest one.
  EXPECT_EQ(rig.querySMeter(port), 0.0f);
  RigRangeEntry flag = Range(-1);
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_REPLY_FLAG, &flag), 1u);
  // The filler is a zero byte and not the character '0', so the flag reads as 1.
  EXPECT_EQ(flag.value, 1);
}

TEST_F(RigNrd, AReceiverFallingSilentRepeatsItsLastCharacter) {
  Open();
  FakeNrd_Script(fake, [](const std::string& command) -> std::optional<std::string> {
    // The reply stops after "I3" with no carriage return. The last character fills the missing
    // places, so each one-digit field reads 3 and the eight-digit frequency 33333333.
    if (command == "I1\r") return std::string("I3");
    return std::nullopt;
  });
  RigRecord status{};
  ASSERT_EQ(rig.queryStatus(port, 0, &status), 1u);
  EXPECT_EQ(status.settingA.value, 3);
  EXPECT_EQ(status.filter.value, 3);
  EXPECT_EQ(status.mode.value, 3);
  EXPECT_EQ(status.frequency.value, 33333333);
  EXPECT_EQ(status.settingG.value, 3);
}

TEST_F(RigNrd, AHungUpLineFailsEveryCallWithItsCode) {
  Open();
  // Closes the master only. The driver's descriptor stays open, so its calls still reach the
  // system and fail there, unlike calls with a foreign handle.
  FakeNrd_HangUp(fake);
  RigRangeEntry frequency = Range(7880000);
  EXPECT_EQ(rig.setData(port, RIG_ITEM_FREQUENCY, &frequency), 0u);
  EXPECT_EQ(rig.getLastError(), 31u);
  EXPECT_EQ(rig.queryData(port, RIG_ITEM_FREQUENCY, &frequency), 0u);
  RigRecord status{};
  // A failed status query still fills in the record, so callers must look at the return value to
  // know whether the receiver answered.
  EXPECT_EQ(rig.queryStatus(port, 0, &status), 0u);
  // What remains is the remembered record, which took the failed set's
  // value before the write failed.
  RigRecord remembered = record;
  remembered.frequency.value = 7880000;
  EXPECT_EQ(std::memcmp(&status, &remembered, sizeof status), 0);
  EXPECT_EQ(rig.queryMemory(port, 7, &status), 0u);
  EXPECT_EQ(rig.setMemory(port, 7, &status), 0u);
  EXPECT_EQ(rig.querySMeter(port), 0.0f);
  // The same code appears as the return value and in getLastError, since setStatus reports failure
  // directly.
  EXPECT_EQ(rig.setStatus(port, 0, &record), 31u);
  EXPECT_EQ(rig.getLastError(), 31u);
  // Closing succeeds even with the line gone, so the handle can still be given back after a
  // hang-up.
  EXPECT_EQ(rig.close(port), 1u);
  opened = false;
}

}  // namespace
