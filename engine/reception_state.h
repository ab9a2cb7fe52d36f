// The shared state of a reception run, its work buffers and its semaphores.
//
// Threads: every flag and counter a worker reads while another thread
// writes it is a relaxed atomic, and a reader may see a change one line
// late. Most flags have one writer at a time (the start commands and
// Stop_Run on the main thread; the detectors and the phasing thread during
// a run). rowCounter has more: see its field. The line buffer is guarded by
// the critical section (GUARDED_BY, checked by the clang build); the locks
// of the run are annotated the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/records.h"
#include "platform/clock.h"
#include "platform/crit_sec.h"
#include "platform/event_sem.h"
#include "platform/line_timer.h"
#include "platform/serial.h"

// Picture polarity as the raster operation of the old blitter.
inline constexpr std::uint32_t kRopCopy = 0xCC;      // "POS"
inline constexpr std::uint32_t kRopInverted = 0x33;  // "NEG"

// The first row the phasing looks at after a start signal: the lines
// before may still carry the end of the start tone.
inline constexpr std::uint32_t kFirstPhasingRow = 11;

// Start modes (0 = no run).
inline constexpr std::uint8_t kModeManual = 1;        // "mm": written from the first line, no detectors
inline constexpr std::uint8_t kModeManualAuto = 2;    // "ma": written from the first line, stop detected
inline constexpr std::uint8_t kModeHalfAuto = 3;      // "h": start and stop detected, run ends at the stop
inline constexpr std::uint8_t kModeAuto = 4;          // "v": start and stop detected, run goes on

struct ReceptionState {
  std::atomic<std::uint32_t> runActive{0};       // 1 while the workers should run
  std::atomic<std::uint8_t> startMode{0};        // 0 = no run; 1..4 the start mode
  std::atomic<std::uint32_t> pictureActive{0};   // 1 while received lines go into the picture
  std::atomic<std::uint32_t> stopSeen{0};        // 1 once a stop signal was seen or the run is stopping
  std::atomic<std::uint32_t> phasingActive{0};   // 1 from the start signal until the phase is fixed
  std::atomic<std::uint32_t> polarityDecided{0}; // 1 once the phasing thread inverted this picture
  std::atomic<std::uint32_t> rasterOp{kRopCopy}; // kRopCopy or kRopInverted
  std::atomic<std::uint32_t> doubleRows{0};      // 1 while IOC 288: every line fills two rows
  // Number of the next picture line to write. Several writers, on purpose:
  // the writer thread advances it with a compare-exchange from the value it
  // wrote at, so a restart set meanwhile wins; the detector restarts it at
  // a stop signal (1, then 0 in mode 4), the writer at a full picture in
  // mode 4; the main thread sets it 0 while no worker runs (run start).
  std::atomic<std::uint32_t> rowCounter{0};
  std::atomic<std::uint32_t> phaseOffset{0};     // sample where a picture line begins, 0 … n − 1
  std::atomic<std::uint32_t> toneCount{0};       // lines counted inside a tone window
  // The row from which the phasing looks at the lines: 11 after a start
  // signal, whose end may still fill the first lines; 0 when no start tone
  // precedes (a picture begun by its phasing lines, or begun again at the
  // drum speed they showed). Set with phasingActive.
  std::atomic<std::uint32_t> firstPhasingRow{kFirstPhasingRow};
  // Mode "v" while no picture runs: the drum speed (lines per minute) of
  // phasing lines the sound card's grey chain has seen steadily (a
  // transmission whose start signal was missed), for the tone detector to
  // begin a picture with; 0 none. Written by the acquisition, taken
  // (exchanged with 0) by the detector.
  std::atomic<std::int32_t> phasingSeen{0};
  // 1 while a picture runs: the sound card's carrier notch heard the stop
  // signal's comb around a carrier notched on one of its lines, where the
  // demodulated lines may no longer show its alternation. Written by the
  // acquisition, taken (exchanged with 0) by the tone detector.
  std::atomic<std::uint32_t> stopHeard{0};
  LineTimer lineTimer;                           // the run's only clock
  std::atomic<SerialHandle> port{SERIAL_NO_PORT};  // converter types 1 to 3
  std::atomic<std::uint16_t> soundDevice{0};     // converter type 4
  // Keep-running flags, set just before the thread starts.
  std::atomic<std::uint32_t> lineClockRunning{0};
  std::atomic<std::uint32_t> displayRunning{0};
  std::atomic<std::uint32_t> writerRunning{0};
  std::atomic<std::uint32_t> detectorRunning{0};
  std::atomic<std::uint32_t> phasingRunning{0};
  // Samples (or characters) dropped before line L: activeCorrection[L mod 9].
  std::atomic<std::int16_t> activeCorrection[10]{};
  // Samples the grey phasing adds to the pass before line L on top of
  // activeCorrection[L mod 9]: the running picture's clock drift as its
  // phasing lines measured it (a sound card whose clock is off slants the
  // chart). It never touches the user's table; zero at run start, at each
  // start and stop signal and when the drum speed's row is loaded again.
  std::atomic<std::int16_t> slantCorrection[9]{};
  // 1 while the spectrum window is open: the line clock then posts
  // "\SEM32\KIVO_Spektrum" too.
  std::atomic<std::uint32_t> spectrumOpen{0};
  // Top edge of the view's drawing area when the run started: where the
  // display thread puts line 0 (window coordinates, y upwards).
  std::atomic<std::int32_t> displayOrigin{0};
};

// The one reception state of the process.
extern ReceptionState receptionState;

// No measured drift: the pass lengths are the drum speed's row alone. Any
// thread; never blocks.
inline void Clear_SlantCorrection() {
  for (auto& k : receptionState.slantCorrection) k.store(0, std::memory_order_relaxed);
}

// The run's start time stamp (taken at run start and at each start signal;
// it names the picture). Any thread; never blocks for long.
DateTime Reception_StartTime();
void Set_ReceptionStartTime(const DateTime& when);

// A worker's request to end the run: posts WM_COMMAND 402 while
// `keepRunning` (the worker's own keep-running flag) is still 1, and
// returns whether it posted. Stop_Run clears those flags under the same
// lock, so a 402 is either posted before the stop began — and reaches the
// main thread ahead of any start command posted after it — or not at all.
// Worker threads and the line-step driver; never blocks beyond a short lock.
bool Post_RunEnd(const std::atomic<std::uint32_t>& keepRunning);

// The run's work buffers, sized from the sample rate r when the run starts
// and freed when it ends (never while a worker may still use them: workers
// hold a reference).
struct RunBuffers {
  // Written by the acquisition, read by the writer, the detectors, the
  // phasing, the display feed and the spectrum: only inside the critical
  // section.
  std::vector<std::uint8_t> line GUARDED_BY(critSection);  // 6 r + 8: the line twice (bytes 0 … n − 1 and n … 2n − 1), see rowBase
  // The line holds grey values of a grey demodulator (the sound card's
  // quadrature chain; bit 0 its black-or-white decision) rather than two
  // levels: the phasing then finds the pulse by its shape. Written with
  // the line.
  bool greyLine GUARDED_BY(critSection) = false;
  // Those grey values are an FM demodulator's (the tone's frequency), not
  // the AM envelope's: the tone detector then takes a line's edges in a
  // signal's window only when the grey values alternate at its tone too.
  // Written with the line.
  bool greyFm GUARDED_BY(critSection) = false;
  // Where the writers' rows come from: 0, the line and its copy behind it
  // (a row starting at the phase offset then ends with the start of this
  // same pass, which belongs to the line before); or 4n, where the grey
  // chain keeps the previous pass and then this one, so that a row from
  // the offset on is one transmitted line without a seam. It keeps them
  // twice: at 2n as the signals and the phasing read them, at 4n as the
  // picture shows them (the demodulator's picture output). Written with
  // the line.
  std::size_t rowBase GUARDED_BY(critSection) = 0;
  // Grey lines written so far, counted with the line: the phasing measures
  // the pulse's drift per line by it (the row number may repeat or skip
  // a line as the phasing sees it, this count does not).
  std::uint64_t greyLines GUARDED_BY(critSection) = 0;
  // Constant once allocated: the line buffer's size in bytes.
  std::size_t lineBytes = 0;
  // Each used by one worker at a time.
  std::vector<std::uint8_t> raw;      // 2 r: raw samples before filtering
  std::vector<std::uint8_t> work;     // 2 r: intermediate samples
  std::vector<std::uint8_t> phasing;  // 2 r: one bit per sample of the current line
  std::vector<std::uint8_t> row;      // r + 1: the packed bitmap row
  // The phasing's memory of one picture's phasing lines on grey lines:
  // the pulse's leading edge found in each, and its convention. Phasing
  // thread (or line-step driver) only.
  struct PulseTrack {
    static constexpr std::size_t kLines = 64;
    std::int32_t edge[kLines]{};
    double fraction[kLines]{};  // where between the whole samples the edge lies, −1 … 1
    bool inverse[kLines]{};  // a dark pulse on a light line
    double level[kLines]{};  // the mean grey of the line outside its pulse, 0 … 255 (255 black)
    std::uint64_t line[kLines]{};  // its greyLines count
    std::size_t count = 0;   // lines recorded (the latest kLines kept)
    std::uint32_t length = 0;  // their samples
    std::uint32_t lastRow = 0;
    // Searching: until the line start is fixed. Measuring: the rest of the
    // phasing lines, whose edges give the drift per line. Following: the
    // drift is in the pass lengths; the line start follows what is left.
    enum class Stage : std::uint8_t { Searching, Measuring, Following } stage = Stage::Searching;
    static constexpr std::size_t kFitLines = 256;
    double fitX[kFitLines]{};  // lines since `origin`
    double fitY[kFitLines]{};  // edge against `start`, samples
    std::size_t fitCount = 0;
    std::uint64_t origin = 0;  // the greyLines count the line start was fixed at
    std::int32_t start = 0;    // the fixed line start
    bool fixedInverse = false;
    std::uint32_t misses = 0;  // lines in a row that were no phasing lines (measuring, waiting in mode "v")
    // The level outside the pulse of the lines that fixed the start (their
    // median) and its scatter from line to line (1.4826 × their median
    // distance from it), grey values.
    double restLevel = 0;
    double restScatter = 0;
    // Following: the line start at line `origin` + x is base + rest · x.
    double base = 0;
    double rest = 0;
    std::int64_t placed = 0;  // the start last put into phaseOffset, unwrapped (Measuring too)
    // What the phasing lines measured: the drift left after the pass
    // lengths, its standard error, and the line (against `origin`) about
    // which their fit is surest.
    double phasingRest = 0;
    double phasingError = 0;
    double pivot = 0;
    // Following: the picture's own lines refine the drift. Each grey line
    // is compared, piece by piece (kPieces of the line), with the line
    // kLag lines before it (whole correction cycles: the passes between
    // them add up to the same every time); the content's shift between
    // them, summed over a block of kBlockPairs such pairs, gives one
    // estimate of the drift per piece.
    static constexpr std::size_t kLag = 36;
    // Shifts of kReach samples either side of the expected one. The drift
    // the phasing lines leave uncertain must lie inside: at 0 dB their fit
    // can be off by 0.1 samples a line, 3.6 over kLag lines, and with a
    // reach of 4 the true shift lay at the window's edge, the estimates
    // came from elsewhere and a chart at −200 ppm kept 4.4 pixels per 100
    // lines of slant.
    static constexpr int kReach = 8;
    static constexpr std::size_t kPieces = 16;
    static constexpr std::size_t kBlockPairs = 16;
    static constexpr std::size_t kEstimates = 1024;
    std::vector<std::uint8_t> history;  // kLag lines of up to r samples; sized with the run
    std::vector<std::int16_t> slopes;   // the slopes of a line and the earlier one: 2 r
    std::uint64_t historyLine[kLag]{};  // greyLines count + 1 of each line kept; 0: none
    std::uint32_t historyLength = 0;    // their samples
    int expected = 0;                   // the block's expected shift over kLag lines, whole samples
    double covariance[kPieces][2 * kReach + 1]{};
    double spread[kPieces]{};  // Σ √(slope power of the piece · that of the earlier piece)
    std::size_t blockPairs = 0;
    double estimates[kEstimates]{};  // the drift per line after the pass lengths, per piece and block
    double likeness[kEstimates]{};   // how alike the piece's lines were, 0 … 1
    std::size_t estimateCount = 0;   // estimates made (the latest kEstimates kept)
  } pulses;
};

// The seven named semaphores and the start gate. They live as long as the
// main window; workers hold references so a late worker never touches a
// destroyed semaphore.
struct RunSemaphores {
  std::shared_ptr<EventSem> control;    // "\SEM32\KIVO_Control": line timer → line clock
  std::shared_ptr<EventSem> input;      // "\SEM32\KIVO_Input": → acquisition thread
  std::shared_ptr<EventSem> output;     // "\SEM32\KIVO_Output": → writer
  std::shared_ptr<EventSem> faxOutput;  // "\SEM32\KIVO_FaxOutput": writer → display thread
  std::shared_ptr<EventSem> startStop;  // "\SEM32\KIVO_StartStop": → start/stop detector
  std::shared_ptr<EventSem> phasing;    // "\SEM32\KIVO_Phasing": → phasing thread
  std::shared_ptr<EventSem> spektrum;   // "\SEM32\KIVO_Spektrum": → spectrum drawing thread
  std::shared_ptr<EventSem> startGate;  // unnamed: every worker waits on it once
};

// What every worker of a run gets: the buffers, the semaphores and the port
// settings the run was started with.
struct RunContext {
  std::shared_ptr<RunBuffers> buffers;
  RunSemaphores sems;
  SerialPortSettings portRecord{};
};

// Waits on `sem` and resets it: the workers' per-line wait (several posts
// since the last wait count as one). Blocks until posted.
inline void Sem_WaitReset(EventSem& sem) {
  Sem_Wait(sem);
  Sem_Reset(sem);
}
