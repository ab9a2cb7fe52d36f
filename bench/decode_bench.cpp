// kivo-decode on a 20-minute recording: how many times faster than real
// time it decodes, and the most memory the process held.
//
// The recording is one long broadcast at 120 lines per minute (start
// signal, 30 phasing lines, a 2330-line weather chart, stop signal, black:
// exactly 20 minutes), written once as 8 kHz 8-bit mono. Each iteration runs
// the real program in a child process; the wall time of the child is the
// iteration's time and its peak resident set comes from wait4.
//
// A child's peak resident set includes what its parent held when it was
// forked (the counts carry over the exec), and this process holds the
// rendered recording. So the decoder is started from a fresh copy of this
// program ("--measure-child"), which holds almost nothing: it forks, execs
// kivo-decode, waits and prints the child's figures. Its own resident set
// at the fork is reported as floor_MiB, the least the measurement can show.
//
// Counters: realtime_x (audio seconds per wall second), peak_rss_MiB,
// floor_MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/siggen.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kRecordingSeconds = 20 * 60;

// The recording in a folder of its own, written on first use and removed at
// exit.
struct Recording {
  fs::path dir;
  fs::path wav;
  Recording(const std::string& name, const AudioFormat& format) {
    dir = fs::temp_directory_path() / ("kivo-decode-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    wav = dir / name;
    const auto chart = std::make_shared<GreyImage>(Draw_Weather_Chart(1720, 2330));
    const FaxTransmission tx = Standard_Transmission(chart, 120, 576, 30);
    const double seconds = Transmission_Seconds(tx);
    if (seconds < kRecordingSeconds - 0.5 || seconds > kRecordingSeconds + 0.5) {
      throw std::runtime_error("the bench transmission lasts " + std::to_string(seconds) + " s, not 20 min");
    }
    std::string error;
    if (!Write_Wav(wav.string(), tx, format, error)) throw std::runtime_error(error);
  }
  ~Recording() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Recording& Standard_Recording() {
  static const Recording recording("standard.wav", AudioFormat{});  // black 1500 Hz, white 2300 Hz
  return recording;
}

const Recording& Native_Recording() {
  static const Recording recording = [] {
    AudioFormat format;
    format.blackHz = 1900;  // what the discriminator takes as black without tuning
    format.whiteHz = 1100;
    return Recording("native.wav", format);
  }();
  return recording;
}

// The same broadcast as a sound card or a WebSDR records it: 44.1 kHz,
// 16 bits, so the decode includes the conversion to 8 kHz.
const Recording& Cd_Rate_Recording() {
  static const Recording recording = [] {
    AudioFormat format;
    format.samplesPerSecond = 44100;
    format.bitsPerSample = 16;
    return Recording("standard-44k.wav", format);
  }();
  return recording;
}

struct ChildRun {
  double seconds = 0;
  long peakKiB = 0;
  long floorKiB = 0;
  int status = -1;
};

// The resident set of this process now, in KiB.
long Resident_KiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The fresh copy's work: run argv[0 …] as a child, print
// "status seconds peakKiB floorKiB".
int Measure_Child(char** argv) {
  const long floor = Resident_KiB();
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%d %.6f %ld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, usage.ru_maxrss, floor);
  return 0;
}

ChildRun Run_Decoder(const Recording& recording, const std::vector<std::string>& extra) {
  const fs::path out = recording.dir / "out";
  fs::remove_all(out);
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe").string(), "--measure-child", KIVO_DECODE_PATH,
                                   "--out", out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(recording.wav.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error(std::string("cannot start ") + argv[0]);
  }
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  ChildRun run;
  if (std::sscanf(report.c_str(), "%d %lf %ld %ld", &run.status, &run.seconds, &run.peakKiB, &run.floorKiB) != 4) {
    run.status = -1;
  }
  return run;
}

void Decode_Bench(benchmark::State& state, const Recording& recording, const std::vector<std::string>& extra) {
  long peak = 0, floor = 0;
  double total = 0;
  for (auto _ : state) {
    const ChildRun run = Run_Decoder(recording, extra);
    if (run.status != 0) {
      state.SkipWithError("kivo-decode saved no picture");
      return;
    }
    state.SetIterationTime(run.seconds);
    total += run.seconds;
    peak = std::max(peak, run.peakKiB);
    floor = std::max(floor, run.floorKiB);
  }
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["realtime_x"] = kRecordingSeconds / perRun;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["floor_MiB"] = static_cast<double>(floor) / 1024.0;
}

// A standard broadcast with the input tuning, as the demo and most users
// decode.
void BM_Decode20MinStandard(benchmark::State& state) { Decode_Bench(state, Standard_Recording(), {"--standard"}); }
// The same picture sent in the discriminator's own tones, without tuning.
void BM_Decode20MinNative(benchmark::State& state) { Decode_Bench(state, Native_Recording(), {"--native"}); }
// A standard broadcast at 44.1 kHz, 16 bits.
void BM_Decode20MinStandard44k(benchmark::State& state) {
  Decode_Bench(state, Cd_Rate_Recording(), {"--standard"});
}

BENCHMARK(BM_Decode20MinStandard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode20MinNative)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode20MinStandard44k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure-child") return Measure_Child(argv + 2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
