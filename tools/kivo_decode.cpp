// kivo-decode: decodes a recording of a weather-fax broadcast as the sound
// card would receive it, through the very per-line functions of a reception
// run (sound-card acquisition, start/stop detector, phasing, writer, display
// feed), driven line by line by the line-step driver as fast as the CPU
// allows, and saves every picture under its automatic name.
//
// The virtual line clock: the sound card's own acquisition (Acquire_SoundLine)
// runs with the recording as its source of passes: each line takes the next
// n + k samples (n pixels per line, k the line's correction) from its start,
// as a pass of the looping device that lasts exactly one line period would
// deliver them. The correction row of the chosen
// drum speed is set so that nine lines take exactly nine line periods of
// the recording's 8000 samples per second (90, 180 and 360 lines per minute
// do not give a whole number of samples per line); the time stamps follow
// the samples taken, counted from --start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "config/records.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "output/png_file.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/wave_in.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "tools/headless_ui.h"

namespace {

const char* const kUsage =
    "Usage: kivo-decode [options] INPUT.wav\n"
    "Decodes a weather-fax recording as KIVO's sound-card reception would and\n"
    "saves every picture as MET-DDMMYY-HHMM.BMP (the time of its start signal).\n"
    "\n"
    "  --mode mm|ma|h|v     start mode (default v):\n"
    "                         mm  manual: the whole recording is one picture\n"
    "                         ma  manual start, the stop signal ends it\n"
    "                         h   the start signal begins the picture, the stop ends all\n"
    "                         v   automatic: every start signal begins a new picture\n"
    "  --lpm N              lines per minute: 60, 90, 120, 180, 240 or 360 (default 120)\n"
    "  --ioc 576|288        index of cooperation (default 576); 288 doubles every\n"
    "                       line from the first one on (the sound card cannot see the\n"
    "                       675 Hz start signal of IOC 288)\n"
    "  --colours N          grey levels: 2, 16, 64 or 256 (default 2)\n"
    "  --am                 amplitude modulation (default: FM)\n"
    "  --slew N             slew-rate limit 0 to 255 (default 0: off)\n"
    "  --start YYYY-MM-DDTHH:MM\n"
    "                       local time at which the recording begins (default: the\n"
    "                       file's modification time)\n"
    "  --black-hz F         input tuning: the recording's black tone is F Hz\n"
    "                       (200 to 3000); it is moved to 1900 Hz and white to 1100 Hz\n"
    "  --standard           the same as --black-hz 1500: a standard broadcast received\n"
    "                       in USB (black 1500 Hz, white 2300 Hz)\n"
    "  --out DIR            where the pictures go (default: the current directory;\n"
    "                       created when missing)\n"
    "  --demod zc|quad      FM demodulator: quad the quadrature demodulator (the\n"
    "                       default: grey levels, far steadier in noise, tunes itself\n"
    "                       to a mistuned receiver, phases on the pulse's edge), zc\n"
    "                       the zero-crossing discriminator (two levels)\n"
    "  --png                also save each picture as PNG at the chart's true aspect\n"
    "                       (IOC x pi pixels per line, grey or black-and-white, the\n"
    "                       start time in its text), MET-DDMMYY-HHMM.png\n"
    "  --png-only           save the PNG only, no bitmap\n"
    "  --version            the version\n"
    "  -h, --help           this text\n"
    "\n"
    "INPUT.wav: PCM 8, 16, 24 or 32 bits or 32-bit float, mono or more channels,\n"
    "any common rate (converted to 8000 samples per second).\n"
    "Without tuning the discriminator takes tones from about 1600 Hz on as black.\n"
    "\n"
    "In mode v a picture that fills the 2700 lines of the bitmap is saved and\n"
    "decoding goes on with the next start signal; the other modes end there.\n"
    "A recording that ends before its header says is decoded as far as it goes.\n"
    "Prints one line per saved picture and a summary. Exit status: 0 a picture was\n"
    "saved, 1 nothing was decoded, 2 bad usage, unreadable input or a picture that\n"
    "could not be written.\n";

struct Options {
  std::uint8_t mode = kModeAuto;
  int lpm = 120;
  int ioc = 576;
  int colours = 2;
  bool am = false;
  int slew = 0;
  bool startGiven = false;
  std::int64_t startUnix = 0;
  std::uint32_t blackHz = 0;
  std::string out = ".";
  int demodulator = 1;   // 0 zero-crossing, 1 quadrature
  bool png = false;      // also a PNG at the chart's true aspect
  bool pngOnly = false;  // only the PNG
  std::string input;
};

[[noreturn]] void Usage_Error(const std::string& what) {
  std::fprintf(stderr, "kivo-decode: %s\nTry 'kivo-decode --help'.\n", what.c_str());
  std::exit(2);
}

[[noreturn]] void Input_Error(const std::string& what) {
  std::fprintf(stderr, "kivo-decode: %s\n", what.c_str());
  std::exit(2);
}

long Int_Arg(const std::string& opt, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || text.empty() || *end != '\0' || v < lo || v > hi) {
    Usage_Error(opt + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                ", not '" + text + "'");
  }
  return v;
}

long Choice_Arg(const std::string& opt, const std::string& text, std::initializer_list<long> allowed) {
  std::string list;
  for (long a : allowed) list += (list.empty() ? "" : ", ") + std::to_string(a);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno == 0 && !text.empty() && *end == '\0') {
    for (long a : allowed)
      if (a == v) return v;
  }
  Usage_Error(opt + " must be one of " + list + ", not '" + text + "'");
}

// "YYYY-MM-DDTHH:MM" in local time, as seconds since 1970.
std::int64_t Start_Arg(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, used = 0;
  const bool parsed = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &year, &month, &day, &hour,
                                  &minute, &used) == 5 &&
                      static_cast<std::size_t>(used) == text.size() && text.size() == 16;
  if (!parsed || year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59) {
    Usage_Error("--start needs a local time as YYYY-MM-DDTHH:MM, not '" + text + "'");
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) {
    Usage_Error("--start names no existing time: '" + text + "'");
  }
  return static_cast<std::int64_t>(t);
}

std::uint8_t Mode_Arg(const std::string& text) {
  if (text == "mm") return kModeManual;
  if (text == "ma") return kModeManualAuto;
  if (text == "h") return kModeHalfAuto;
  if (text == "v") return kModeAuto;
  Usage_Error("--mode must be mm, ma, h or v, not '" + text + "'");
}

Options Parse(int argc, char** argv) {
  Options o;
  bool standard = false, blackHz = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool inlineValue = false;
    if (a.rfind("--", 0) == 0) {
      const auto eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a.resize(eq);
        inlineValue = true;
      }
    }
    const auto Value = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) Usage_Error(a + " needs a value");
      return argv[++i];
    };
    const auto Flag = [&] {
      if (inlineValue) Usage_Error(a + " takes no value");
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("kivo-decode %s\n", KIVO_VERSION_TEXT);
      std::exit(0);
    } else if (a == "--mode") {
      o.mode = Mode_Arg(Value());
    } else if (a == "--lpm") {
      o.lpm = static_cast<int>(Choice_Arg(a, Value(), {60, 90, 120, 180, 240, 360}));
    } else if (a == "--ioc") {
      o.ioc = static_cast<int>(Choice_Arg(a, Value(), {576, 288}));
    } else if (a == "--colours") {
      o.colours = static_cast<int>(Choice_Arg("--colours", Value(), {2, 16, 64, 256}));
    } else if (a == "--am") {
      Flag();
      o.am = true;
    } else if (a == "--slew") {
      o.slew = static_cast<int>(Int_Arg(a, Value(), 0, 255));
    } else if (a == "--start") {
      o.startUnix = Start_Arg(Value());
      o.startGiven = true;
    } else if (a == "--black-hz") {
      o.blackHz = static_cast<std::uint32_t>(Int_Arg(a, Value(), 200, 3000));
      blackHz = true;
    } else if (a == "--standard") {
      Flag();
      o.blackHz = 1500;
      standard = true;
    } else if (a == "--demod") {
      const std::string v = Value();
      if (v == "zc") o.demodulator = 0;
      else if (v == "quad") o.demodulator = 1;
      else Usage_Error("--demod takes zc or quad, not '" + v + "'");
    } else if (a == "--png") {
      Flag();
      o.png = true;
    } else if (a == "--png-only") {
      Flag();
      o.png = o.pngOnly = true;
    } else if (a == "--out") {
      o.out = Value();
      if (o.out.empty()) Usage_Error("--out needs a directory");
    } else if (a.size() > 1 && a[0] == '-') {
      Usage_Error("unknown option '" + a + "'");
    } else {
      if (!o.input.empty()) Usage_Error("only one recording at a time ('" + o.input + "' and '" + a + "')");
      o.input = a;
    }
  }
  if (standard && blackHz) Usage_Error("--standard and --black-hz exclude each other");
  if (o.input.empty()) Usage_Error("no recording given");
  return o;
}

// mm:ss.s of a sample position at 8000 samples per second.
std::string Position(std::uint64_t sample) {
  const double seconds = static_cast<double>(sample) / kSoundSampleRate;
  const auto minutes = static_cast<long>(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%04.1f", minutes, seconds - 60.0 * static_cast<double>(minutes));
  return text;
}

// The correction row that makes nine lines of n samples take exactly nine
// line periods of 480000 ÷ lpm samples: the missing samples spread evenly.
void Set_ExactCorrections(int drumSpeedIndex, int lpm) {
  const std::int64_t n = 480000 / lpm;
  const std::int64_t extra = 9 * 480000 / lpm - 9 * n;
  for (int i = 0; i < 10; ++i) correctionTable[drumSpeedIndex][i] = 0;
  for (int i = 0; i < 9; ++i) {
    correctionTable[drumSpeedIndex][i] = static_cast<std::int16_t>((i + 1) * extra / 9 - i * extra / 9);
  }
}

int Drum_Index(int lpm) {
  for (int i = 0; i < 6; ++i)
    if (kDrumSpeeds[i] == lpm) return i;
  return 2;
}

// Progress on stderr once decoding has taken a second, when stderr is a
// terminal.
struct Progress {
  bool terminal = false;
  bool shown = false;
  std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last{};

  void Update(std::uint64_t done, std::uint64_t total) {
    if (!terminal || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - begin < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(100)) return;
    last = now;
    constexpr int kWidth = 40;
    const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(part * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %s / %s", bar.c_str(), static_cast<int>(part * 100),
                 Position(done).c_str(), Position(total).c_str());
    std::fflush(stderr);
    shown = true;
  }
  void Clear() {
    if (shown) std::fputs("\r\033[K", stderr);
    shown = false;
  }
};

// The decoding of one recording.
struct Decoder {
  Options options;
  WavReader reader;
  std::uint64_t totalSamples = 0;
  RecordingPasses passes;           // the recording as the sound card's source
  std::uint64_t lineStart = 0;      // where the line being stepped began
  std::uint64_t pictureStart = 0;   // where the current picture began
  bool currentSaved = false;        // the current picture has been saved
  int saved = 0;
  int failed = 0;
  int cut = 0;                      // pictures cut at the full height
  bool endedFull = false;           // a full picture ended the run (modes mm, ma, h)
  std::string readError;
  Progress progress;
};

DateTime Time_At(const Decoder& d, std::uint64_t sample) {
  return Clock_FromUnix(d.options.startUnix + static_cast<std::int64_t>(sample / kSoundSampleRate));
}

// A file of the output directory as the user named it.
std::string Output_Path(const Decoder& d, const std::string& name) {
  if (name.empty() || name[0] == '/' || d.options.out == ".") return name;
  return (std::filesystem::path(d.options.out) / name).string();
}

// The PNG beside (or instead of) the bitmap: the bitmap's own stem when
// there is one, else the automatic names; never replacing a file.
bool Save_Png(Decoder& d, std::uint32_t lines, const std::string& bitmapName, std::string& written) {
  std::vector<std::string> names;
  if (!bitmapName.empty()) names.push_back(std::filesystem::path(bitmapName).replace_extension(".png").string());
  for (const std::string& name : Png_FileNames(Reception_StartTime())) names.push_back(name);
  const int err = Save_StorePngNew(names, lines, d.options.ioc, Png_Texts("", Reception_StartTime()), written);
  if (err == 0) return true;
  std::fprintf(stderr, "kivo-decode: cannot save the picture received %s - %s as '%s': %s\n",
               Position(d.pictureStart).c_str(), Position(d.passes.consumed).c_str(),
               Output_Path(d, names.front()).c_str(),
               err == EEXIST ? "every name of its minute is taken" : std::strerror(err));
  return false;
}

void Save(Decoder& d, std::uint32_t lines, std::uint64_t endSample) {
  if (lines == 0) return;
  d.progress.Clear();
  const bool full = imageStore.height > 0 && lines >= static_cast<std::uint32_t>(imageStore.height);
  const std::uint32_t shown = std::min(lines, static_cast<std::uint32_t>(imageStore.height));
  const char* cutText = full ? "  (cut at the full height)" : "";
  d.currentSaved = true;
  if (d.options.pngOnly) {
    std::string png;
    if (!Save_Png(d, lines, "", png)) {
      ++d.failed;
      return;
    }
    ++d.saved;
    if (full) ++d.cut;
    std::printf("%s  %u lines  %s - %s%s\n", png.c_str(), shown, Position(d.pictureStart).c_str(),
                Position(endSample).c_str(), cutText);
    std::fflush(stdout);
    return;
  }
  if (Save_Picture(lines, Reception_StartTime()) == 1) {
    ++d.saved;
    if (full) ++d.cut;
    std::string png;
    if (d.options.png && !Save_Png(d, lines, currentFileName, png)) ++d.failed;
    std::printf("%s%s%s  %u lines  %s - %s%s\n", currentFileName.c_str(), png.empty() ? "" : ", ", png.c_str(),
                shown, Position(d.pictureStart).c_str(), Position(endSample).c_str(), cutText);
    std::fflush(stdout);
  } else {
    ++d.failed;
    // The window's box names no file; here the user learns which, and why.
    std::fprintf(stderr, "kivo-decode: cannot save the picture received %s - %s as '%s': %s\n",
                 Position(d.pictureStart).c_str(), Position(endSample).c_str(),
                 Output_Path(d, lastSaveFailure.path).c_str(), std::strerror(lastSaveFailure.error));
  }
}

// Handles what the workers posted during a line; false once the run has
// been asked to end.
bool Take_Commands(Decoder& d) {
  bool goOn = true;
  for (const PostedCommand& c : Headless_TakeCommands()) {
    switch (c.command) {
      case 201: Save(d, static_cast<std::uint32_t>(c.param), d.passes.consumed); break;
      case 402:
        goOn = false;
        // The writer asks for the end when the picture is full (modes mm,
        // ma and h; mode v goes on by itself).
        d.endedFull = imageStore.height > 0 &&
                      receptionState.rowCounter.load() >= static_cast<std::uint32_t>(imageStore.height);
        break;
      default: break;
    }
  }
  return goOn;
}

void Set_Up(const Options& o) {
  Beep_SetAudible(false);
  converterType = 4;
  currentStation.drumSpeed = static_cast<std::int16_t>(o.lpm);
  currentStation.drumSpeedIndex = static_cast<std::int16_t>(Drum_Index(o.lpm));
  currentStation.ioc = static_cast<std::int16_t>(o.ioc);
  currentStation.iocIndex = o.ioc == 288 ? 1 : 0;
  currentStation.fm = o.am ? 0 : 1;
  Set_SoundModulation(currentStation.fm);
  Set_SoundDemodulator(o.demodulator);
  Set_SlewRate(static_cast<std::int16_t>(o.slew));
  startStopSettings = StartStopSettings{};
  startStopSettings.decoder = 2;  // the program decodes start and stop itself
  autoSave = 1;
  for (auto& row : correctionTable)
    for (auto& entry : row) entry = 0;
  Set_ExactCorrections(currentStation.drumSpeedIndex, o.lpm);

  imageStore.width = kSoundSampleRate;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = o.colours;
  imageStore.lineBlitPoints = 3;
  Load_DitherMatrix(o.colours);
  if (Init_Bitmaps(imageStore) != 1) Input_Error("not enough memory for the picture");
}

int Decode(Decoder& d) {
  const Options& o = d.options;
  SteppedRun stepped;
  d.passes.read = [&d](std::uint8_t* out, std::size_t count) {
    return Wav_ReadSamples(d.reader, out, count, d.readError);
  };
  LineStages stages = Default_LineStages(o.mode);  // the sound card's: converterType is 4
  stages.acquisition->sound.source = Recording_PassSource(d.passes);
  Clock_Set(Time_At(d, 0));
  if (Prepare_SteppedRun(stepped, o.mode, SerialPortSettings{}, std::move(stages)) != 1) {
    Input_Error("the decoding could not be started");
  }
  // The IOC button of the control bar: double rows from the first line on.
  if (o.ioc == 288) receptionState.doubleRows = 1;

  bool running = true;
  while (running && d.passes.consumed < d.totalSamples && !d.passes.ended) {
    d.lineStart = d.passes.consumed;
    Clock_Set(Time_At(d, d.lineStart));
    const std::uint32_t activeBefore = receptionState.pictureActive.load();
    if (!Step_Line(stepped).ran) break;
    if (activeBefore == 0 && receptionState.pictureActive.load() == 1) {
      d.pictureStart = d.lineStart;
      d.currentSaved = false;
    }
    running = Take_Commands(d);
    d.progress.Update(d.passes.consumed, d.totalSamples);
  }

  // What the user would do after stopping: save a picture that was still
  // being received (modes h and v) or the one picture of modes mm and ma.
  const bool receiving = receptionState.pictureActive.load() == 1;
  Finish_SteppedRun(stepped);
  Take_Commands(d);
  if (!d.currentSaved && (o.mode <= kModeManualAuto || receiving)) {
    Save(d, imageStore.lineCount.load(), d.passes.consumed);
  }
  d.progress.Clear();
  if (d.endedFull && d.passes.consumed < d.totalSamples) {
    std::fprintf(stderr,
                 "kivo-decode: the picture filled all %d lines at %s; the rest of the recording (%s) was not "
                 "decoded (--mode v goes on with the next start signal)\n",
                 imageStore.height, Position(d.passes.consumed).c_str(), Position(d.totalSamples - d.passes.consumed).c_str());
  }
  if (!d.readError.empty()) {
    std::fprintf(stderr, "kivo-decode: %s\n", d.readError.c_str());
    return 2;
  }
  return 0;
}

// Whether a file can be created in the current directory (permissions, a
// read-only mount): a probe is created and removed. 0 or the errno.
int Probe_Writable() {
  char name[] = ".kivo-decode-probe-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Decoder d;
  d.options = Parse(argc, argv);
  Options& o = d.options;

  std::string error;
  if (Wav_OpenReader(o.input, o.blackHz, d.reader, error) != 0) Input_Error(error);
  d.totalSamples = d.reader.info.outputSamples;
  const WavInfo& info = d.reader.info;
  if (info.cutShort && info.samplesPerSecond > 0) {
    const std::uint64_t promised = info.promisedFrames * kSoundSampleRate / info.samplesPerSecond;
    std::fprintf(stderr, "kivo-decode: %s is shorter than its header says (%s of %s); decoding what is there\n",
                 o.input.c_str(), Position(d.totalSamples).c_str(), Position(promised).c_str());
  }
  if (!o.startGiven) {
    struct stat st {};
    o.startUnix = ::stat(o.input.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : std::time(nullptr);
  }

  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (ec) Input_Error("cannot create the output directory '" + o.out + "': " + ec.message());
  if (!std::filesystem::is_directory(o.out, ec)) Input_Error("cannot use '" + o.out + "' as the output directory");
  if (::chdir(o.out.c_str()) != 0) {
    Input_Error("cannot enter the output directory '" + o.out + "': " + std::strerror(errno));
  }
  // Before a long decode, not after it: the pictures must have somewhere
  // to go.
  if (const int err = Probe_Writable(); err != 0) {
    Input_Error("cannot write pictures to '" + o.out + "': " + std::strerror(err));
  }
  Remove_StaleSaveFiles(".");

  Set_Up(o);
  d.progress.terminal = ::isatty(STDERR_FILENO) == 1;
  const auto begin = std::chrono::steady_clock::now();
  const int status = Decode(d);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  const double audio = static_cast<double>(d.passes.consumed) / kSoundSampleRate;
  std::string cutNote;
  if (d.cut > 0) {
    cutNote = " (" + std::to_string(d.cut) + " cut at the full height of " + std::to_string(imageStore.height) +
              " lines)";
  }
  std::printf("%d picture%s saved%s from %s of audio in %.2f s (%.0f times real time)\n", d.saved,
              d.saved == 1 ? "" : "s", cutNote.c_str(), Position(d.passes.consumed).c_str(), took,
              took > 0 ? audio / took : 0.0);
  if (status != 0 || d.failed != 0) return 2;
  return d.saved > 0 ? 0 : 1;
}
