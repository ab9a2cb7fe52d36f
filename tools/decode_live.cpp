// kivo-decode's live reception (see decode_live.h).
#include "tools/decode_live.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/records.h"
#include "engine/reception_controls.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "output/png_file.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/wave_devices.h"
#include "platform/wave_in.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "tools/demo_signal.h"
#include "tools/headless_setup.h"
#include "tools/headless_ui.h"

namespace {

// What the reception has done, for the lines it prints and its exit status.
struct LiveState {
  LiveOptions options;
  int saved = 0;
  int failed = 0;
  int cut = 0;                   // pictures cut at the full height
};

std::string Clock_Text(const DateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hours, t.minutes, t.seconds);
  return text;
}

std::string Output_Path(const LiveState& s, const std::string& name) {
  if (name.empty() || name[0] == '/' || s.options.outLabel == ".") return name;
  return (std::filesystem::path(s.options.outLabel) / name).string();
}

void Report_SaveFailure(const LiveState& s, const DateTime& start, const std::string& name, int error) {
  std::fprintf(stderr, "kivo-decode: cannot save the picture received from %s as '%s': %s\n",
               Clock_Text(start).c_str(), Output_Path(s, name).c_str(),
               error == EEXIST ? "every name of its minute is taken" : std::strerror(error));
}

// The PNG beside (or instead of) the bitmap: the bitmap's own stem when
// there is one, else the automatic names; never replacing a file.
bool Save_Png(const LiveState& s, std::uint32_t lines, const DateTime& start, const std::string& bitmapName,
              std::string& written) {
  std::vector<std::string> names;
  if (!bitmapName.empty()) names.push_back(std::filesystem::path(bitmapName).replace_extension(".png").string());
  for (const std::string& name : Png_FileNames(start)) names.push_back(name);
  const int err = Save_StorePngNew(names, lines, s.options.ioc, Png_Texts("", start), written);
  if (err == 0) return true;
  Report_SaveFailure(s, start, names.front(), err);
  return false;
}

// Saves the top `lines` lines of the picture under its automatic name(s)
// and prints its line: the files, the lines, when it began and ended.
void Save(LiveState& s, std::uint32_t lines) {
  if (lines == 0) return;
  const DateTime start = Reception_StartTime();
  const DateTime end = Clock_Now();
  const bool full = imageStore.height > 0 && lines >= static_cast<std::uint32_t>(imageStore.height);
  const std::uint32_t shown = std::min(lines, static_cast<std::uint32_t>(imageStore.height));
  std::string files;
  if (!s.options.pngOnly) {
    if (Save_Picture(lines, start) != 1) {
      ++s.failed;
      Report_SaveFailure(s, start, lastSaveFailure.path, lastSaveFailure.error);
      return;
    }
    files = currentFileName;
  }
  if (s.options.png) {
    std::string png;
    if (Save_Png(s, lines, start, s.options.pngOnly ? "" : currentFileName, png)) {
      files += (files.empty() ? "" : ", ") + png;
    } else {
      ++s.failed;
      if (files.empty()) return;
    }
  }
  ++s.saved;
  if (full) ++s.cut;
  std::printf("%s  %u lines  %s - %s%s\n", files.c_str(), shown, Clock_Text(start).c_str(),
              Clock_Text(end).c_str(), full ? "  (cut at the full height)" : "");
  std::fflush(stdout);
}

// Handles what the workers posted; false once the run asked to end (the
// writer or detector of modes mm, ma and h at their picture's end).
bool Take_Commands(LiveState& s) {
  bool goOn = true;
  for (const PostedCommand& c : Headless_TakeCommands()) {
    switch (c.command) {
      case 201: Save(s, static_cast<std::uint32_t>(c.param < 0 ? 0 : c.param)); break;
      case 402: goOn = false; break;
      default: Take_DrumSpeedCommand(c.command, c.param); break;
    }
  }
  return goOn;
}

// The settings a window user would have made for this reception.
bool Set_Up(const LiveOptions& o) {
  Register_DemoSignal(o.lpm);
  soundDevice = o.device;
  soundTuning = o.blackHz;
  // The IOC button of the control bar: double rows from the first line on.
  receptionState.doubleRows = o.ioc == 288 ? 1 : 0;
  if (!Set_UpHeadless(o)) {
    std::fprintf(stderr, "kivo-decode: not enough memory for the picture\n");
    return false;
  }
  return true;
}

}  // namespace

// Before the run, so that a wrong name or a busy card is told in plain
// words (with ALSA's reason) instead of the window's error box.
std::uint32_t Probe_Device(const std::string& name) {
  std::vector<std::uint8_t> raw(2 * kSoundSampleRate);
  std::uint16_t id = 0;
  std::uint32_t rc = Wave_Open(name, raw.data(), static_cast<std::uint32_t>(raw.size()), 1, id);
  if (rc == 0) {
    rc = Wave_SetFormat(id, kSoundSampleRate, 1, 8);
    const std::string detail = Wave_LastErrorDetail();
    Wave_Close(id);
    if (rc != 0) {
      std::fprintf(stderr, "kivo-decode: cannot receive from '%s': %s\n", name.c_str(),
                   detail.empty() ? Wave_ErrorText(rc).c_str() : detail.c_str());
    }
    return rc;
  }
  // The device's own words name the device and the system's reason
  // (ALSA's for a sound card).
  const std::string detail = Wave_LastErrorDetail();
  if (detail.find(name) != std::string::npos) {
    std::fprintf(stderr, "kivo-decode: %s\n", detail.c_str());
  } else {
    std::fprintf(stderr, "kivo-decode: cannot open the capture device '%s': %s\n", name.c_str(),
                 detail.empty() ? Wave_ErrorText(rc).c_str() : detail.c_str());
  }
  std::fprintf(stderr, "kivo-decode: 'kivo-decode --list-devices' shows the capture devices\n");
  return rc;
}

namespace {

int Start_Mode(std::uint8_t mode) {
  switch (mode) {
    case kModeManual: return Start_Manual();
    case kModeManualAuto: return Start_ManualAutoStop();
    case kModeHalfAuto: return Start_HalfAutomatic();
    default: return Start_Automatic();
  }
}

const char* Signal_Name(std::uint32_t signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

// Waits for posted commands and the end signals. Returns the signal that
// ended the reception, or 0 when the run asked to end by itself.
std::uint32_t Receive_Until_End(LiveState& s, int signalFd) {
  const int commandFd = Headless_CommandFd();
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {commandFd, POLLIN, 0}};
    // Without the command descriptor the queue is looked at every 100 ms.
    const int ready = ::poll(fds, commandFd >= 0 ? 2 : 1, commandFd >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "kivo-decode: waiting for the reception failed: %s\n", std::strerror(errno));
      return SIGTERM;
    }
    if (!Take_Commands(s)) return 0;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return info.ssi_signo;
    }
  }
}

// The end of the reception: the run stopped as the stop command stops it
// (every worker joined, the device closed), the pictures the workers
// posted on the way saved, then the picture still being received. Modes mm
// and ma never save by themselves (their one picture is saved here); in
// modes h and v a picture is open only between a start signal and its stop
// (the stop clears pictureActive before it asks for the save).
void End_Reception(LiveState& s) {
  const bool receiving = receptionState.pictureActive.load() == 1;
  Stop_Run();
  Take_Commands(s);
  if (s.options.mode <= kModeManualAuto || receiving) Save(s, imageStore.lineCount.load());
  // The line timer's thread outlives runs in the window program; here
  // nothing follows.
  Timer_Destroy(receptionState.lineTimer);
  Close_RunSemaphores();
}

// Ours in English, as the rest of this tool speaks; ALSA's as ALSA has them.
std::string Device_Description(const std::string& name) {
  if (name == "default") return "the system's default capture device";
  if (name == "demo") return "the built-in demo transmission (a standard broadcast, looping)";
  return Wave_DeviceDescription(name);
}

std::string Minutes_Text(std::chrono::steady_clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

int Receive_Live(const LiveOptions& options) {
  LiveState s;
  s.options = options;

  // Blocked before any thread of the run exists, so every thread inherits
  // the mask and the signals wait in the signalfd for the main loop.
  sigset_t endSignals, previous;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, &previous);
  const int signalFd = ::signalfd(-1, &endSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  const auto Restore_Signals = [&] {
    if (signalFd >= 0) ::close(signalFd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  };
  if (signalFd < 0) {
    std::fprintf(stderr, "kivo-decode: cannot watch for SIGINT and SIGTERM: %s\n", std::strerror(errno));
    Restore_Signals();
    return 2;
  }

  if (!Set_Up(options) || Probe_Device(options.device) != 0) {
    Restore_Signals();
    return 2;
  }
  if (const std::uint32_t rc = Create_RunSemaphores(); rc != 0) {
    std::fprintf(stderr, "kivo-decode: cannot create the reception's semaphores (system code %u)\n", rc);
    Close_RunSemaphores();
    Restore_Signals();
    return 2;
  }
  Headless_TakeCommands();  // nothing of an earlier reception counts
  if (Start_Mode(options.mode) != 1) {
    const std::string detail = Wave_LastErrorDetail();
    std::fprintf(stderr, "kivo-decode: the reception from '%s' could not be started%s%s\n", options.device.c_str(),
                 detail.empty() ? "" : ": ", detail.c_str());
    Take_Commands(s);
    Timer_Destroy(receptionState.lineTimer);
    Close_RunSemaphores();
    Restore_Signals();
    return 2;
  }
  std::fprintf(stderr,
               "kivo-decode: receiving from '%s': %s; %d lines per minute, IOC %d; SIGINT or SIGTERM ends\n",
               options.device.c_str(), Device_Description(options.device).c_str(), options.lpm, options.ioc);

  const auto begin = std::chrono::steady_clock::now();
  const std::uint32_t signal = Receive_Until_End(s, signalFd);
  End_Reception(s);
  Restore_Signals();

  std::string cutNote;
  if (s.cut > 0) {
    cutNote = " (" + std::to_string(s.cut) + " cut at the full height of " + std::to_string(imageStore.height) +
              " lines)";
  }
  std::printf("%d picture%s saved%s in %s of reception (ended by %s)\n", s.saved, s.saved == 1 ? "" : "s",
              cutNote.c_str(), Minutes_Text(std::chrono::steady_clock::now() - begin).c_str(),
              signal != 0 ? Signal_Name(signal) : "the end of the picture");
  std::fflush(stdout);
  Delete_Bitmaps(imageStore);
  return s.failed > 0 ? 2 : 0;
}

int List_CaptureDevices() {
  std::vector<WaveDeviceInfo> devices = Wave_CaptureDevices();
  for (WaveDeviceInfo& d : devices) {
    if (d.name == "default" || d.name == "demo") d.description = Device_Description(d.name);
  }
  std::size_t width = 0;
  for (const WaveDeviceInfo& d : devices) width = std::max(width, d.name.size());
  for (const WaveDeviceInfo& d : devices) {
    std::printf("%-*s  %s\n", static_cast<int>(width), d.name.c_str(), d.description.c_str());
  }
  return 0;
}
