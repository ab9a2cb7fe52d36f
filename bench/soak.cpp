// The soak: does a long-running station leak? Live reception runs started
// and stopped again and again on the demo sound device and on a simulated
// serial converter, then hours of continuous reception of the demo
// broadcast in automatic mode at 360 lines per minute, saving every
// picture. Threads, open descriptors and resident memory are taken after a
// warm-up and at the end of each phase; any growth fails the soak (exit 1)
// with a report that says what grew.
//
//   bench_soak                               1000 + 1000 cycles, then 60 minutes
//   bench_soak --cycles 50 --minutes 2       a short soak
//   bench_soak --dir DIR                     where the pictures go (default: a
//                                            fresh directory under /tmp, removed)
//   bench_soak --keep                        keep the saved pictures
//
// This is a benchmark, not a test: it runs the real threads, the real line
// timer and the real device in real time.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "config/records.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "platform/beep.h"
#include "platform/serial_sim.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "tools/demo_signal.h"
#include "tools/headless_ui.h"

namespace {

using namespace std::chrono_literals;

struct Options {
  int cycles = 1000;
  int minutes = 60;
  std::string dir;
  bool keep = false;
};

// What the process holds at one moment.
struct Footprint {
  int threads = 0;
  int descriptors = 0;
  long rssKiB = 0;
};

int Count_Entries(const char* path) {
  DIR* d = ::opendir(path);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  }
  ::closedir(d);
  return n;
}

Footprint Take_Footprint() {
  // Memory the allocator keeps for reuse is not a leak: give it back first.
  ::malloc_trim(0);
  Footprint f;
  f.threads = Count_Entries("/proc/self/task");
  f.descriptors = Count_Entries("/proc/self/fd") - 1;  // less the one reading the directory
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) f.rssKiB = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
  }
  return f;
}

void Print_Footprint(const char* when, const Footprint& f) {
  std::printf("%-34s threads %3d  descriptors %3d  RSS %7.1f MiB\n", when, f.threads, f.descriptors,
              static_cast<double>(f.rssKiB) / 1024.0);
  std::fflush(stdout);
}

// Resident memory may rise a little as the allocator settles; a leak of a
// line buffer per run (16 KB … 32 KB) over a thousand runs, or of a picture
// per hour, is far beyond this.
constexpr long kRssSlackKiB = 4096;

bool Grew(const char* phase, const Footprint& before, const Footprint& after, bool memory) {
  bool grew = false;
  if (after.threads > before.threads) {
    std::fprintf(stderr, "SOAK FAILED: %s: threads grew from %d to %d\n", phase, before.threads, after.threads);
    grew = true;
  }
  if (after.descriptors > before.descriptors) {
    std::fprintf(stderr, "SOAK FAILED: %s: open descriptors grew from %d to %d\n", phase, before.descriptors,
                 after.descriptors);
    grew = true;
  }
  if (memory && after.rssKiB > before.rssKiB + kRssSlackKiB) {
    std::fprintf(stderr, "SOAK FAILED: %s: resident memory grew from %ld KiB to %ld KiB (more than %ld KiB)\n",
                 phase, before.rssKiB, after.rssKiB, kRssSlackKiB);
    grew = true;
  }
  return grew;
}

// The main thread's part: the commands the workers posted. 201 saves the
// picture (as the window does at automatic saving); 402 ends the run.
struct MainLoop {
  int saved = 0;
  int failedSaves = 0;
  bool keep = false;
  bool endRequested = false;

  void Take_Commands() {
    Beep_ClearHistory();  // kept for tests; a station running for months has no use for it
    for (const PostedCommand& c : Headless_TakeCommands()) {
      switch (c.command) {
        case 201: Save_Posted(static_cast<std::uint32_t>(c.param)); break;
        case 402: endRequested = true; break;
        default: break;
      }
    }
  }
  void Save_Posted(std::uint32_t lines) {
    if (lines == 0) return;
    if (Save_Picture(lines, Reception_StartTime()) != 1) {
      ++failedSaves;
      return;
    }
    ++saved;
    std::printf("  picture %d: %s, %u lines\n", saved, currentFileName.c_str(), lines);
    std::fflush(stdout);
    if (!keep) std::filesystem::remove(currentFileName);
  }
};

void Set_Up_Store(std::uint32_t width) {
  Delete_Bitmaps(imageStore);
  imageStore.width = width;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = 2;
  imageStore.lineBlitPoints = 3;
  if (Init_Bitmaps(imageStore) != 1) {
    std::fprintf(stderr, "SOAK FAILED: no memory for the picture\n");
    std::exit(1);
  }
}

// The demo broadcast through the sound card, received at 360 lines per
// minute in automatic mode.
void Use_DemoDevice() {
  converterType = 4;
  soundDevice = "demo";
  soundTuning = 1500;  // the demo sends black at 1500 Hz
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
  currentStation.fm = 1;
  Set_SoundModulation(1);
}

// A status-line converter on a simulated port.
void Use_SimulatedPort() {
  converterType = 2;
  std::snprintf(serialPortSettings.portName, sizeof serialPortSettings.portName, "COM3");
  serialPortSettings.baudRate = 9600;
  serialPortSettings.dataBits = 8;
  serialPortSettings.deviceControl.readTimeout = 10;
  serialPortSettings.deviceControl.writeTimeout = 10;
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
}

bool Cycle(MainLoop& loop, int i) {
  if (Start_Automatic() != 1) {
    std::fprintf(stderr, "SOAK FAILED: start %d refused (%d error reports)\n", i, Headless_ErrorCount());
    return false;
  }
  // Long enough for every worker to pass its start gate and take a line.
  std::this_thread::sleep_for(i % 10 == 0 ? 200ms : 20ms);
  Stop_Run();
  loop.Take_Commands();
  return true;
}

bool Cycles(MainLoop& loop, const char* name, int count) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!Cycle(loop, i)) return false;
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%d start/stop cycles on %s in %.1f s\n", count, name, took);
  return true;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_soak: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--cycles") {
      o.cycles = std::atoi(value().c_str());
    } else if (a == "--minutes") {
      o.minutes = std::atoi(value().c_str());
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      std::fprintf(stderr, "usage: bench_soak [--cycles N] [--minutes M] [--dir DIR] [--keep]\n");
      std::exit(2);
    }
  }
  if (o.cycles < 0 || o.minutes < 0) {
    std::fprintf(stderr, "bench_soak: counts must not be negative\n");
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Register_DemoSignal();
  const Options o = Parse(argc, argv);
  for (int n = 1; n <= 8; ++n) ::setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
  std::string dir = o.dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/kivo-soak-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  if (::chdir(dir.c_str()) != 0) {
    std::perror(dir.c_str());
    return 1;
  }
  Beep_SetAudible(false);
  if (Create_RunSemaphores() != 0) return 1;
  workerTable = Default_WorkerTable();
  commandSettings = CommandSettings{};
  startStopSettings = StartStopSettings{};
  startStopSettings.decoder = 2;  // the program decodes start and stop itself
  autoSave = 1;
  for (auto& row : correctionTable)
    for (auto& entry : row) entry = 0;
  auto sim = SimPort_Register("COM3");
  MainLoop loop;
  loop.keep = o.keep;

  // Each phase is measured against its own start, after a warm-up: the
  // first runs of each kind create what lives as long as the process (lazy
  // statics, the allocator's arenas), and the two kinds keep bitmaps of
  // different widths.
  Use_DemoDevice();
  Set_Up_Store(kSoundSampleRate);
  bool ok = Cycles(loop, "the demo device (warm-up)", 5);
  const Footprint demoStart = Take_Footprint();
  Print_Footprint("demo device, after the warm-up", demoStart);
  ok = ok && Cycles(loop, "the demo device", o.cycles);
  const Footprint demoEnd = Take_Footprint();
  Print_Footprint("demo device, after the cycles", demoEnd);

  Use_SimulatedPort();
  Set_Up_Store(1810);
  ok = ok && Cycles(loop, "a simulated serial port (warm-up)", 5);
  const Footprint serialStart = Take_Footprint();
  Print_Footprint("serial port, after the warm-up", serialStart);
  ok = ok && Cycles(loop, "a simulated serial port", o.cycles);
  const Footprint serialEnd = Take_Footprint();
  Print_Footprint("serial port, after the cycles", serialEnd);

  Use_DemoDevice();
  Set_Up_Store(kSoundSampleRate);
  Footprint receiveStart = serialEnd, receiveEnd = serialEnd;
  if (ok && o.minutes > 0) {
    std::printf("continuous reception of the demo broadcast at 360 lines per minute for %d min\n", o.minutes);
    std::fflush(stdout);
    // Every stop above ended a detector, which says so with a 402 as it
    // leaves; only a request of the running reception counts from here.
    loop.endRequested = false;
    ok = Start_Automatic() == 1;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::minutes(o.minutes);
    bool measured = false;
    while (ok && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      loop.Take_Commands();
      if (!measured && std::chrono::steady_clock::now() - begin >= 10s) {
        // The running run's own threads and buffers are all there by now.
        receiveStart = Take_Footprint();
        Print_Footprint("receiving, after 10 s", receiveStart);
        measured = true;
      }
      if (loop.endRequested) {
        std::fprintf(stderr, "SOAK FAILED: the run asked to end during continuous reception\n");
        ok = false;
      }
    }
    receiveEnd = Take_Footprint();
    Print_Footprint("receiving, at the end", receiveEnd);
    if (!measured) receiveStart = receiveEnd;
    Stop_Run();
    loop.Take_Commands();
    std::printf("%d pictures saved during continuous reception\n", loop.saved);
  }
  const Footprint finish = Take_Footprint();
  Print_Footprint("at the end", finish);

  SimPort_Unregister("COM3");
  sim.reset();
  Close_RunSemaphores();
  Delete_Bitmaps(imageStore);
  if (o.dir.empty() && !o.keep) std::filesystem::remove_all(dir);

  bool grew = Grew("demo device cycles", demoStart, demoEnd, true);
  grew = Grew("serial port cycles", serialStart, serialEnd, true) || grew;
  grew = Grew("continuous reception", receiveStart, receiveEnd, true) || grew;
  // Idle before and after everything (the bitmaps differ, the memory is
  // compared phase by phase above).
  grew = Grew("whole soak", demoStart, finish, false) || grew;
  if (loop.failedSaves > 0) std::fprintf(stderr, "SOAK FAILED: %d saves failed\n", loop.failedSaves);
  if (Headless_ErrorCount() > 0) std::fprintf(stderr, "SOAK FAILED: %d error reports\n", Headless_ErrorCount());
  if (!ok || grew || loop.failedSaves > 0 || Headless_ErrorCount() > 0) {
    std::fprintf(stderr, "SOAK FAILED\n");
    return 1;
  }
  std::printf("soak passed: nothing grew\n");
  return 0;
}
