/*
 * Checks how picture lines are sampled from a serial port's modem inputs, against a simulated port
 * on COM5. The fixture opens the port and publishes its handle in receptionState; a test then
 * scripts the signals poll by poll, calls a set-up or acquisition function, and compares the line
 * buffer and the port's log of requests and queries. Acquisition leaves two copies of a line end
 * to end in the buffer, which the tests touch only under CritSecGuard. The last tests drive the
 * same steps through Acquisition_Thread, paced by semaphores.
 */
#include "engine/control_lines.h"
#include "engine/converters.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "detection_support.h"
#include "platform/serial_sim.h"
#include "tools/siggen.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kComparatorRate = 1810;  // 905 pixels at 120 lines per minute
constexpr std::uint32_t kStatusRate = 2300;      // 1150 pixels at 120 lines per minute

class ControlLineTest : public ::testing::Test {
 protected:
  detection::GlobalsGuard globals;  // first in, last out
  // The order matters: the reception state is reset before the run is made, and the port is
  // registered before it is opened. The handle reaches receptionState.port only after a successful
  // open, because a failing ASSERT_EQ returns from here first.
  void Open(std::uint32_t rate, std::uint32_t pixels) {
    detection::Reset_Reception(kModeManual, rate, pixels);
    run = detection::Make_Run(rate);
    sim = SimPort_Register("COM5");
    SerialHandle h = SERIAL_NO_PORT;
    ASSERT_EQ(Serial_Open("COM5", false, h), 0u);
    receptionState.port = h;
  }
  void TearDown() override {
    // Swapping in SERIAL_NO_PORT makes a second call skip the close. That happens in the
    // comparator set-up test, which calls TearDown after each case before the framework calls it
    // once more.
    const SerialHandle h = receptionState.port.exchange(SERIAL_NO_PORT);
    if (h != SERIAL_NO_PORT) Serial_Close(h);
    SimPort_Unregister("COM5");
    receptionState.runActive = 0;
  }
  std::vector<std::uint8_t> Line(std::size_t from, std::size_t count) {
    CritSecGuard section;
    const auto& line = run->buffers->line;
    // The copy is built before the guard is released, so the caller can compare it without holding
    // the section.
    return {line.begin() + static_cast<std::ptrdiff_t>(from),
            line.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }
  std::uint64_t Queries(std::uint32_t function) {
    const SimPortLog log = SimPort_Log(*sim);
    const auto it = log.queries.find(function);
    return it == log.queries.end() ? 0 : it->second;
  }
  // The device control block request the code sent last.
  std::vector<std::uint8_t> Last_Block() {
    for (const SimRequest& r : SimPort_Log(*sim).requests | std::views::reverse) {
      if (r.function == ASYNC_SETDCBINFO) return r.parameter;
    }
    return {};
  }

  std::shared_ptr<RunContext> run;
  std::shared_ptr<SimPort> sim;
};

// A device control block whose every byte differs, so that a byte taken
// from the wrong place shows.
DeviceControlBlock Distinct_Block() {
  DeviceControlBlock dcb{};
  auto* bytes = reinterpret_cast<std::uint8_t*>(&dcb);
  for (std::size_t i = 0; i < sizeof dcb; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return dcb;
}

// ------------------------------------------------------------ code() and the filter

TEST(StatusLineCode, FollowsTheTableForEveryModemInputByte) {
  // The first line that is off, in the order CTS, DSR, RI, DCD, decides the code. With CTS and RI
  // on but DSR off the code is 0xEF, whatever DCD says. Running through all 256 bytes also shows
  // that the remaining bits have no influence. The counter is an int because an 8-bit one would
  // wrap at 255 and never end the loop.
  for (int s = 0; s < 256; ++s) {
    const bool cts = s & MODEM_CTS, dsr = s & MODEM_DSR, ri = s & MODEM_RI, dcd = s & MODEM_DCD;
    std::uint8_t expected = 0x0F;
    if (!cts) expected = 0xFF;
    else if (!dsr) expected = 0xEF;
    else if (!ri) expected = 0xCF;
    else if (!dcd) expected = 0x8F;
    EXPECT_EQ(code(static_cast<std::uint8_t>(s)), expected) << "s = " << s;
  }
}

TEST(EdgeCountFilter, KeepsTheCodeOnlyForMoreThanFourChangesInTheWindow) {
  // Codes i … i + 10 written as a pattern: each letter a code; the window
  // of position 0 is the first ten, its nine pairs decide.
  struct Case {
    const char* codes;  // 11 codes: 'a' = 0xFF, 'b' = 0xEF, 'c' = 0xCF
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"aaaaaaaaaaa", 0x00},  // no change
      {"abaaaaaaaaa", 0x00},  // 2 changes
      {"ababaaaaaaa", 0x00},  // exactly 4
      {"abababbbbbb", 0xFF},  // 5: the code at i is kept
      {"aaaaaababab", 0x00},  // 4 inside, the fifth one pair too far
      {"abababababa", 0xFF},  // 9, every pair
      {"bcbcbcbbbbb", 0xEF},  // any codes count, not just CTS
      {"abcabcccccc", 0xFF},  // 5 changes among three codes
  };
  for (const Case& c : cases) {
    std::uint8_t raw[11];
    for (int i = 0; i < 11; ++i) raw[i] = c.codes[i] == 'a' ? 0xFF : c.codes[i] == 'b' ? 0xEF : 0xCF;
    // 0x55 is none of the expected results, so a filter that wrote nothing would fail every case.
    std::uint8_t line[1] = {0x55};
    Filter_EdgeCount(raw, line, 1);
    EXPECT_EQ(line[0], c.expected) << c.codes;
  }
}

// ------------------------------------------------------------ status-line converter

TEST_F(ControlLineTest, StatusLinePortGetsItsHandshakeAndTimeoutsAndIgnoresAFailure) {
  Open(kStatusRate, 1150);
  run->portRecord.deviceControl = Distinct_Block();
  // The first of the two set-up calls below meets result 31, the second shows the block that is
  // sent. Two logged requests in all mean one per call: no retry after the failure and no modem
  // control request.
  SimPort_FailRequest(*sim, ASYNC_SETDCBINFO, 31, 1);
  Setup_StatusLinePort(*run);
  Setup_StatusLinePort(*run);

  std::vector<std::uint8_t> expected(12);
  // Starting from the run's own block and replacing only bytes 2 to 6 demands that the other bytes
  // are sent on as they stand.
  std::memcpy(expected.data(), &run->portRecord.deviceControl, 12);
  expected[2] = 10;  // read time-out 10, little-endian
  expected[3] = 0;
  expected[4] = 0x78;
  expected[5] = 0x80;
  expected[6] = 0x02;
  const SimPortLog log = SimPort_Log(*sim);
  ASSERT_EQ(log.requests.size(), 2u);
  EXPECT_EQ(log.requests[0].result, 31u);
  EXPECT_EQ(log.requests[1].parameter, expected);
  EXPECT_TRUE(Beep_History().empty());
}

TEST_F(ControlLineTest, StatusLineWithCtsOffAllTheTimeGivesAnAllZeroLine) {
  Open(kStatusRate, 1150);
  SimPort_SetSignals(*sim, {MODEM_DSR | MODEM_DCD});  // CTS off: every code 0xFF
  {
    CritSecGuard section;
    // 0x77 marks places that were not written. Zeros over all 2300 places therefore prove that
    // both copies of the 1150-pixel line were stored.
    std::fill(run->buffers->line.begin(), run->buffers->line.end(), 0x77);
  }
  Acquire_StatusLine(*run);

  EXPECT_EQ(Queries(ASYNC_GETMODEMINPUT), 1150u);
  EXPECT_EQ(Line(0, 2300), std::vector<std::uint8_t>(2300, 0));
  CritSecGuard section;
  // The raw codes are still 0xFF, so the zeros come from the filter: a steady code has no changes,
  // whatever its value.
  EXPECT_EQ(run->buffers->raw[0], 0xFF);
  EXPECT_EQ(run->buffers->raw[1149], 0xFF);
}

TEST_F(ControlLineTest, StatusLineWithCtsTogglingAtEveryReadKeepsEveryCode) {
  Open(kStatusRate, 1150);
  SimPort_SetSignalFunction(*sim, [](std::uint64_t p) -> std::uint8_t { return p % 2 ? MODEM_CTS : 0; });
  Acquire_StatusLine(*run);

  const std::vector<std::uint8_t> line = Line(0, 2300);
  // The window of the last nine positions reaches beyond the polled line.
  for (std::size_t i = 0; i + 9 < 1150; ++i) {
    // Even polls have CTS off, which gives 0xFF; odd polls have CTS on and DSR off, which gives
    // 0xEF. All nine pairs in a window differ, well over the four that would still be dropped.
    ASSERT_EQ(line[i], i % 2 ? 0xEF : 0xFF) << "position " << i;
  }
  EXPECT_TRUE(std::equal(line.begin(), line.begin() + 1150, line.begin() + 1150));
}

TEST_F(ControlLineTest, StatusLineTurnsAConvertersDarkRunIntoSetSamplesFiveEarlier) {
  // A dark run (high tone: CTS toggling) between light ones, as the
  // converter sends it; the filter keeps a position when at least five of
  // the nine following samples were dark.
  Open(kStatusRate, 1150);
  std::vector<std::uint8_t> levels(1150, 0);
  for (std::size_t i = 100; i < 400; ++i) levels[i] = 1;
  std::vector<std::uint8_t> polls(1150);
  StatusPollState state;
  Status_Polls_From_Levels(state, levels.data(), levels.size(), polls.data());
  SimPort_SetSignals(*sim, polls);
  Acquire_StatusLine(*run);

  const std::vector<std::uint8_t> line = Line(0, 1150);
  for (std::size_t i = 0; i + 9 < 1150; ++i) {
    // Position 95 looks at samples 96 to 104, of which 100 to 104 are dark: five, so it is kept,
    // while 94 sees only four. At the other end 394 still sees 395 to 399, and 395 sees one fewer.
    // The run keeps its length of 300 and moves five places earlier.
    const bool dark = i >= 95 && i < 395;
    ASSERT_EQ(line[i] != 0, dark) << "position " << i;
    if (dark) {
      // Each code the table can give has bit 0 set and a dropped position is 0, so this bit alone
      // separates dark from light.
      ASSERT_EQ(line[i] & 1, 1) << "position " << i;
    }
  }
}

TEST_F(ControlLineTest, StatusLineStopsPollingWhenTheRunEnds) {
  Open(kStatusRate, 1150);
  // With the flag cleared before the call, zero queries show that it is tested before the first
  // poll and not only after a line.
  receptionState.runActive = 0;
  Acquire_StatusLine(*run);
  EXPECT_EQ(Queries(ASYNC_GETMODEMINPUT), 0u);
}

// ------------------------------------------------------------ comparator

TEST_F(ControlLineTest, ComparatorPortSetUpSendsItsBlockAndLinesAndBeepsForEachFailure) {
  struct Case {
    bool failBlock, failModem;
    std::vector<BeepRecord> beeps;
  };
  const Case cases[] = {
      {false, false, {}},
      {true, false, {{1000, 100}}},
      {false, true, {{500, 100}}},
      {true, true, {{1000, 100}, {500, 100}}},
  };
  for (const Case& c : cases) {
    Open(kComparatorRate, 905);
    run->portRecord.deviceControl = Distinct_Block();
    if (c.failBlock) SimPort_FailRequest(*sim, ASYNC_SETDCBINFO, 31);
    if (c.failModem) SimPort_FailRequest(*sim, ASYNC_SETMODEMCTRL, 31);
    Setup_ComparatorPort(*run);

    std::vector<std::uint8_t> block(12);
    std::memcpy(block.data(), &run->portRecord.deviceControl, 12);
    block[2] = block[3] = 0;  // read time-out 0
    block[4] = 0x41;
    block[5] = 0x40;
    block[6] = 0x06;
    const SimPortLog log = SimPort_Log(*sim);
    // Both requests must appear in every case: a refused block does not keep the modem lines from
    // being set. The beeps follow the same order, 1000 for the block and then 500 for the lines.
    ASSERT_EQ(log.requests.size(), 2u);
    EXPECT_EQ(log.requests[0].function, ASYNC_SETDCBINFO);
    EXPECT_EQ(log.requests[0].parameter, block);
    EXPECT_EQ(log.requests[1].function, ASYNC_SETMODEMCTRL);
    EXPECT_EQ(log.requests[1].parameter, (std::vector<std::uint8_t>{MODEM_RTS, 0xFE}));
    if (!c.failModem) {
      EXPECT_EQ(log.modemOutputs, MODEM_RTS);  // RTS on, DTR off
    }
    EXPECT_EQ(Beep_History(), c.beeps);
    TearDown();
  }
}

TEST_F(ControlLineTest, ComparatorWithoutADsrChangeSinceTheRunBeganGivesZeros) {
  Open(kComparatorRate, 905);
  // The simulated signals advance with each event word query, which the comparator makes once per
  // sample. It reads the modem input only after a reported DSR change, so a clock tied to that
  // read would not move.
  SimPort_SetSignalClock(*sim, SimSignalClock::EventWordQuery);
  SimPort_SetSignals(*sim, {MODEM_DSR});  // on from the start, never changing
  ComparatorState state;
  {
    CritSecGuard section;
    std::fill(run->buffers->line.begin(), run->buffers->line.end(), 0x77);
  }
  Acquire_ComparatorLine(*run, state);

  const std::vector<std::uint8_t> line = Line(0, 905);
  EXPECT_EQ(std::vector<std::uint8_t>(line.begin(), line.begin() + 805),
            std::vector<std::uint8_t>(805, 0));
  EXPECT_EQ(Queries(ASYNC_GETMODEMINPUT), 0u);
  // The value follows changes, not the level: DSR is on throughout, yet without a change the state
  // stays at its initial 0.
  EXPECT_EQ(state.current, 0);
}

TEST_F(ControlLineTest, ComparatorFollowsDsrChangesAndKeepsTheValueIntoTheNextLine) {
  Open(kComparatorRate, 905);
  SimPort_SetSignalClock(*sim, SimSignalClock::EventWordQuery);
  // DSR goes on at the 201st poll and stays on.
  SimPort_SetSignalFunction(*sim, [](std::uint64_t p) -> std::uint8_t { return p >= 200 ? MODEM_DSR : 0; });
  {
    CritSecGuard section;
    std::fill(run->buffers->line.begin(), run->buffers->line.end(), 0x77);
  }
  ComparatorState state;
  Acquire_ComparatorLine(*run, state);

  std::vector<std::uint8_t> expected(905, 0x77);  // the last 100 places are not sampled
  std::fill(expected.begin(), expected.begin() + 200, 0x00);
  // Polls count from 0, so p = 200 is the 201st and fills place 200. Sampling ends at 905 - 100 =
  // 805, and both copies keep the 0x77 marks beyond that.
  std::fill(expected.begin() + 200, expected.begin() + 805, 0xFF);
  EXPECT_EQ(Line(0, 905), expected);
  EXPECT_EQ(Line(905, 905), expected);
  EXPECT_EQ(Queries(ASYNC_GETCOMMEVENT), 805u);
  EXPECT_EQ(Queries(ASYNC_GETMODEMINPUT), 1u);  // read only when DSR changed

  Acquire_ComparatorLine(*run, state);
  std::fill(expected.begin(), expected.begin() + 805, 0xFF);
  EXPECT_EQ(Line(0, 905), expected);
  EXPECT_EQ(Queries(ASYNC_GETCOMMEVENT), 1610u);
}

TEST_F(ControlLineTest, ComparatorSamplesNothingWithAHundredPixelsOrFewer) {
  Open(kComparatorRate, 100);
  SimPort_SetSignalClock(*sim, SimSignalClock::EventWordQuery);
  SimPort_SetSignalFunction(*sim, [](std::uint64_t p) -> std::uint8_t { return p % 2 ? MODEM_DSR : 0; });
  {
    CritSecGuard section;
    std::fill(run->buffers->line.begin(), run->buffers->line.begin() + 100, 0x77);
  }
  ComparatorState state;
  Acquire_ComparatorLine(*run, state);
  EXPECT_EQ(Queries(ASYNC_GETCOMMEVENT), 0u);
  // Only the first 100 places were filled with 0x77. Finding it in all 200 shows that the line is
  // still duplicated when no sample is taken.
  EXPECT_EQ(Line(0, 200), std::vector<std::uint8_t>(200, 0x77));
}

// ------------------------------------------------------------ threads

// Runs the acquisition thread of converter `type` for a few line posts and
// ends it the way the stop sequence does.
bool Run_Thread_For_Lines(std::uint8_t type, const std::shared_ptr<RunContext>& run, SimPort& sim,
                          std::uint32_t function, std::uint64_t pollsWanted) {
  converterType = type;
  receptionState.lineClockRunning = 1;
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    Acquisition_Thread(run);
    ended = true;
  });
  Sem_Post(*run->sems.startGate);
  // One deadline covers both the polling and the wait for the thread to end, so a stuck thread
  // gives a false result after about ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto polls = [&] {
    const SimPortLog log = SimPort_Log(sim);
    const auto it = log.queries.find(function);
    return it == log.queries.end() ? 0 : it->second;
  };
  while (polls() < pollsWanted && std::chrono::steady_clock::now() < deadline) {
    // Input posts are repeated until the port has logged enough polls, so the test depends on the
    // work done and not on how fast the thread runs.
    Sem_Post(*run->sems.input);
    std::this_thread::sleep_for(1ms);
  }
  receptionState.runActive = 0;
  receptionState.lineClockRunning = 0;
  // This post comes after the flags are cleared, so that a thread waiting for input wakes and
  // finds the run over. Posted earlier, it could be used up by one more line and leave the thread
  // waiting.
  Sem_Post(*run->sems.input);
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const bool done = ended;
  if (done) worker.join();
  else worker.detach();
  return done && polls() >= pollsWanted;
}

TEST_F(ControlLineTest, StatusLineThreadSetsThePortUpSamplesLinesAndEndsWithTheRun) {
  Open(kStatusRate, 1150);
  SimPort_SetSignalFunction(*sim, [](std::uint64_t p) -> std::uint8_t { return p % 2 ? MODEM_CTS : 0; });
  ASSERT_TRUE(Run_Thread_For_Lines(2, run, *sim, ASYNC_GETMODEMINPUT, 2 * 1150));
  const SimPortLog log = SimPort_Log(*sim);
  ASSERT_FALSE(log.requests.empty());
  EXPECT_EQ(log.requests[0].function, ASYNC_SETDCBINFO);
  const std::vector<std::uint8_t> line = Line(0, 1150);
  // OR and AND together accept either order of the two codes but no equal pair: two 0xFF would
  // give an AND of 0xFF, two 0xEF an OR of 0xEF.
  EXPECT_EQ(line[0] | line[1], 0xFF);  // codes kept: 0xFF and 0xEF alternate
  EXPECT_EQ(line[0] & line[1], 0xEF);
}

TEST_F(ControlLineTest, ComparatorThreadSetsThePortUpSamplesLinesAndEndsWithTheRun) {
  Open(kComparatorRate, 905);
  SimPort_SetSignalClock(*sim, SimSignalClock::EventWordQuery);
  SimPort_SetSignalFunction(*sim, [](std::uint64_t p) -> std::uint8_t { return p >= 10 ? MODEM_DSR : 0; });
  // Two lines of 805 polls are needed: DSR comes on at the 11th poll, so the first line starts
  // with ten zeros, and only a later one is 0xFF throughout.
  ASSERT_TRUE(Run_Thread_For_Lines(1, run, *sim, ASYNC_GETCOMMEVENT, 2 * 805));
  const SimPortLog log = SimPort_Log(*sim);
  ASSERT_GE(log.requests.size(), 2u);
  EXPECT_EQ(log.requests[1].function, ASYNC_SETMODEMCTRL);
  EXPECT_EQ(Line(0, 805), std::vector<std::uint8_t>(805, 0xFF));
}

}  // namespace
