// kivo-decode: decodes a recording of a weather-fax broadcast (a file in
// any format libsndfile reads, or a pipe on standard input) as the sound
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

#include <csignal>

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
#include "engine/reception_controls.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "output/png_file.h"
#include <CLI/CLI.hpp>

#include "platform/audio_reader.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/wave_in.h"
#include "resources/licence.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "tools/cli_words.h"
#include "tools/decode_live.h"
#include "tools/demo_signal.h"
#include "tools/headless_setup.h"
#include "tools/headless_ui.h"

namespace {

// From here on a measured mistuning is named beside the picture: at 0 dB
// one start signal's measurements scatter by some 10 to 20 Hz.
constexpr std::int32_t kMistuningShownHz = 25;

const char* const kUsage =
    "Usage: kivo-decode [options] RECORDING\n"
    "       kivo-decode [options] -          (the recording on standard input)\n"
    "       kivo-decode [options] --device NAME\n"
    "       kivo-decode --list-devices\n"
    "Decodes a weather-fax recording as KIVO's sound-card reception would and\n"
    "saves every picture as MET-DDMMYY-HHMM.BMP (the time of its start signal).\n"
    "\n"
    "  --mode mm|ma|h|v     start mode (default v):\n"
    "                         mm  manual: the whole recording is one picture\n"
    "                         ma  manual start, the stop signal ends it\n"
    "                         h   the start signal begins the picture, the stop\n"
    "                             ends all\n"
    "                         v   automatic: every start signal begins a new picture\n"
    "  --lpm N              lines per minute: 60, 90, 120, 180, 240 or 360 (default\n"
    "                       120); with --demod quad in modes h and v only the first\n"
    "                       guess: each picture takes the drum speed its phasing\n"
    "                       lines show\n"
    "  --ioc 576|288        index of cooperation (default 576); 288 doubles every\n"
    "                       line from the first one on (with --demod quad a 675 Hz\n"
    "                       start signal sets IOC 288 by itself; zc cannot see it)\n"
    "  --colours N          a black-and-white bitmap instead of the grey one: 2\n"
    "                       the two-level picture, 16, 64 or 256 levels dithered\n"
    "  --grey               256 true grey levels in an 8-bit bitmap (the default\n"
    "                       with --demod quad; zc gives two levels: --colours 2)\n"
    "  --am                 amplitude modulation (default: FM): the carrier's\n"
    "                       envelope, wherever the carrier lies (usually 2400 Hz),\n"
    "                       in grey levels; with --demod zc the raw samples instead\n"
    "  --slew N             slew-rate limit 0 to 255 (default 0: off)\n"
    "  --start YYYY-MM-DDTHH:MM\n"
    "                       local time at which the recording begins (default: the\n"
    "                       file's modification time less its length; for a pipe the\n"
    "                       time decoding began)\n"
    "  --standard           a standard broadcast received in USB: black 1500 Hz,\n"
    "                       white 2300 Hz (the default)\n"
    "  --black-hz F         input tuning: the recording's black tone is F Hz\n"
    "                       (200 to 3000), white F + 800 Hz\n"
    "  --native             no input tuning: the tones as the sound card receives\n"
    "                       them untuned (black 1900 Hz, white 1100 Hz)\n"
    "  --raw s16le|f32le    standard input (or the file) holds raw samples: 16-bit\n"
    "                       integers or 32-bit floats, little-endian, one channel\n"
    "  --rate N             samples per second of the raw samples (1000 to 384000)\n"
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
    "  --progress           a progress bar on standard error for a file that takes\n"
    "                       more than two seconds (only when it is a terminal)\n"
    "  --device NAME        receive live from a capture device instead of a\n"
    "                       recording: an ALSA name (default, hw:1,0, plughw:1,0,\n"
    "                       ...) or demo (the built-in demo transmission, sent at the\n"
    "                       drum speed of --lpm); saves every picture as it ends\n"
    "                       until SIGINT or SIGTERM, then saves the picture being\n"
    "                       received and exits 0\n"
    "  --list-devices       list the capture devices --device takes\n"
    "  --version            the version and the licence\n"
    "  -h, --help           this text\n"
    "\n"
    "RECORDING: any format libsndfile reads (WAV, WAV64, RF64, FLAC, Ogg Vorbis,\n"
    "Opus, AIFF, AU, MP3, ...), any number of channels (averaged), any rate from\n"
    "1000 to 384000 samples per second (converted to 8000). A pipe on standard\n"
    "input (WAV, FLAC, Ogg, or --raw) is decoded as its data arrives: each\n"
    "picture is saved when its stop signal comes. SIGINT or SIGTERM ends such a\n"
    "stream as its end would: the picture being received is saved (a second\n"
    "signal ends the program at once).\n"
    "\n"
    "In mode v a picture that fills the 2700 lines of the bitmap is saved and\n"
    "decoding goes on with the next start signal; the other modes end there.\n"
    "A recording that ends before its header says is decoded as far as it goes.\n"
    "Prints one line per saved picture and a summary. Exit status: 0 a picture was\n"
    "saved, 1 nothing was decoded, 2 bad usage, unreadable input or a picture that\n"
    "could not be written.\n";

// Everything the command line chooses; the decoding reads nothing else.
// What the reception itself takes (drum speed, IOC, depth, modulation,
// slew rate, demodulator) comes from HeadlessReception.
struct Options : HeadlessReception {
  std::uint8_t mode = kModeAuto;
  bool startGiven = false;
  std::int64_t startUnix = 0;
  std::uint32_t blackHz = 1500;  // input tuning; 0 = none (--native)
  RawFormat raw;                  // header-less samples (--raw, --rate)
  bool progress = false;          // a progress bar on a terminal
  std::string out = ".";
  bool png = false;      // also a PNG at the chart's true aspect
  bool pngOnly = false;  // only the PNG
  std::string input;              // a path, or "-" for standard input
  std::string device;             // live reception from this capture device
  bool listDevices = false;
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

long Choice_Arg(const std::string& opt, const std::string& text, const std::vector<long>& allowed) {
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

// The command line through CLI11. Values are checked by our own functions
// so that every message stays as users and scripts know it; CLI11's own
// refusals (an unknown option, a missing value) are put in the same words.
Options Parse(int argc, char** argv) {
  Options o;
  CLI::App app{"kivo-decode"};
  app.set_help_flag();
  app.allow_extras(false);
  // A flag with a value ("--am=1") is a mistake, as it always was.
  app.option_defaults()->disable_flag_override();
  bool help = false, version = false, standard = false, native = false, pngOnly = false;
  std::vector<std::string> inputs;
  const auto choice = [&](const char* name, int& target, std::vector<long> allowed) {
    app.add_option_function<std::string>(name, [&target, name, allowed = std::move(allowed)](const std::string& v) {
      target = static_cast<int>(Choice_Arg(name, v, allowed));
    });
  };
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option_function<std::string>("--mode", [&o](const std::string& v) { o.mode = Mode_Arg(v); });
  choice("--lpm", o.lpm, {60, 90, 120, 180, 240, 360});
  choice("--ioc", o.ioc, {576, 288});
  choice("--colours", o.colours, {2, 16, 64, 256});
  app.add_flag("--grey", o.grey);
  app.add_flag("--am", o.am);
  app.add_option_function<std::string>(
      "--slew", [&o](const std::string& v) { o.slew = static_cast<int>(Int_Arg("--slew", v, 0, 255)); });
  app.add_option_function<std::string>("--start", [&o](const std::string& v) {
    o.startUnix = Start_Arg(v);
    o.startGiven = true;
  });
  app.add_option_function<std::string>("--black-hz", [&o](const std::string& v) {
    o.blackHz = static_cast<std::uint32_t>(Int_Arg("--black-hz", v, 200, 3000));
  });
  app.add_flag("--standard", standard);
  app.add_flag("--native", native);
  app.add_option_function<std::string>("--raw", [&o](const std::string& v) {
    if (v == "s16le") o.raw.coding = RawCoding::S16LE;
    else if (v == "f32le") o.raw.coding = RawCoding::F32LE;
    else Usage_Error("--raw takes s16le or f32le, not '" + v + "'");
  });
  app.add_option_function<std::string>("--rate", [&o](const std::string& v) {
    o.raw.samplesPerSecond = static_cast<std::uint32_t>(Int_Arg("--rate", v, 1000, 384000));
  });
  app.add_option_function<std::string>("--demod", [&o](const std::string& v) {
    if (v == "zc") o.demodulator = 0;
    else if (v == "quad") o.demodulator = 1;
    else Usage_Error("--demod takes zc or quad, not '" + v + "'");
  });
  app.add_flag("--png", o.png);
  app.add_flag("--png-only", pngOnly);
  app.add_flag("--progress", o.progress);
  app.add_option_function<std::string>("--out", [&o](const std::string& v) {
    if (v.empty()) Usage_Error("--out needs a directory");
    o.out = v;
  });
  app.add_option_function<std::string>("--device", [&o](const std::string& v) {
    if (v.empty()) Usage_Error("--device needs a capture device name (--list-devices shows them)");
    o.device = v;
  });
  app.add_flag("--list-devices", o.listDevices);
  app.add_option("recording", inputs);

  if (const std::string refusal = Parse_InOurWords(app, argc, argv); !refusal.empty()) Usage_Error(refusal);
  if (help) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  if (version) {
    std::printf("kivo-decode %s\n%s", KIVO_VERSION_TEXT, kLicenceNotice);
    std::exit(0);
  }
  for (const std::string& input : inputs) {
    // CLI11 hands over words it took for options of its own only as
    // extras; a word like "--bogus" after "--" still reaches us here.
    if (input.size() > 1 && input[0] == '-') Usage_Error("unknown option '" + input + "'");
  }
  const bool blackHz = app.count("--black-hz") > 0;
  if (standard && blackHz) Usage_Error("--standard and --black-hz exclude each other");
  if (native && (standard || blackHz)) Usage_Error("--native excludes --standard and --black-hz");
  if (native) o.blackHz = 0;
  if (pngOnly) o.png = o.pngOnly = true;
  // The quadrature demodulator's grey levels are kept unless a depth was
  // asked for; the zero-crossing discriminator knows only two levels.
  if (!o.grey && app.count("--colours") == 0) o.grey = o.demodulator == 1;
  if (app.count("--rate") > 0 && o.raw.coding == RawCoding::None) Usage_Error("--rate goes with --raw only");
  if (o.raw.coding != RawCoding::None && app.count("--rate") == 0) Usage_Error("--raw needs --rate N");
  if (inputs.size() > 1) Usage_Error("only one recording at a time ('" + inputs[0] + "' and '" + inputs[1] + "')");
  if (!o.device.empty() && !inputs.empty()) {
    Usage_Error("--device receives live: no recording with it ('" + inputs[0] + "')");
  }
  if (inputs.empty() && o.device.empty() && !o.listDevices) Usage_Error("no recording given");
  if (!inputs.empty()) o.input = inputs[0];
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

// Progress on stderr (--progress) once decoding has taken two seconds, when
// stderr is a terminal: a bar in a pipe's log would be noise. A short file
// ends before the bar would mean anything. KIVO_PROGRESS_DELAY (seconds)
// replaces the two seconds, so that a test sees the bar however fast the
// machine decodes.
std::chrono::milliseconds Progress_Delay() {
  const char* text = std::getenv("KIVO_PROGRESS_DELAY");
  if (text == nullptr || *text == '\0') return std::chrono::seconds(2);
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !(seconds >= 0.0) || seconds > 3600.0) return std::chrono::seconds(2);
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000.0));
}

struct Progress {
  bool terminal = false;
  bool shown = false;
  std::chrono::milliseconds delay = Progress_Delay();
  std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last{};

  void Update(std::uint64_t done, std::uint64_t total) {
    if (!terminal || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - begin < delay || now - last < std::chrono::milliseconds(100)) return;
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

// What the recording sounded like, for the hint when nothing was found:
// every span of four periods between upward crossings of the midpoint
// (their positions interpolated; over a single period the interpolation's
// error splits a 2300 Hz tone into two) is one vote, counted in 25 Hz bins of the
// frequency the recording itself holds. A picture switches between its
// tones within a few samples, so an average over longer spans would report
// neither. Periods quieter than a whisper do not vote.
struct ToneSurvey {
  static constexpr int kBinHz = 25;
  std::uint32_t blackHz = 0;          // the tuning the samples went through
  std::vector<long> bins = std::vector<long>(4000 / kBinHz + 1, 0);
  long blocks = 0;                    // periods counted
  std::uint64_t index = 0;            // of the next sample
  int previous = 128;
  static constexpr int kPeriods = 4;
  double crossings[kPeriods + 1] = {-1, -1, -1, -1, -1};  // positions of the last upward crossings, newest last
  int quiet = kPeriods;               // of the spanned periods, how many were below a whisper
  int lo = 255, hi = 0;               // since the last crossing

  void Add(const std::uint8_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++index) {
      const int v = samples[i];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      if (previous < 128 && v >= 128) {
        const double a = previous - 128.0, b = v - 128.0;
        const double at = static_cast<double>(index) - 1 + a / (a - b);
        // Count the periods too quiet to vote while they are in the span.
        if (hi - lo < 16) quiet = kPeriods;
        for (int k = 0; k < kPeriods; ++k) crossings[k] = crossings[k + 1];
        crossings[kPeriods] = at;
        if (quiet > 0) --quiet;
        else if (crossings[0] >= 0 && at > crossings[0]) Vote(kPeriods * 8000.0 / (at - crossings[0]));
        lo = 255;
        hi = 0;
      }
      previous = v;
    }
  }
  void Vote(double heard) {
    // Back through the tuning (it mirrors a tone f to blackHz + 1900 - f).
    const double hz = blackHz == 0 ? heard : blackHz + 1900.0 - heard;
    if (hz < 0 || hz > 4000) return;
    ++bins[static_cast<std::size_t>(std::lround(hz / kBinHz))];
    ++blocks;
  }
  // The centres of up to two tones that each held a tenth of the periods,
  // strongest first.
  std::vector<int> Tones() const {
    std::vector<int> found;
    std::vector<long> left = bins;
    for (int k = 0; k < 2 && blocks > 0; ++k) {
      std::size_t best = 0;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] > left[best]) best = i;
      }
      // A tone's votes spread over a few neighbouring bins, and not evenly:
      // a short period at a change of tone reads high. Its place is the
      // top of the peak (a parabola through the best bin and its
      // neighbours), its weight everything within 100 Hz.
      const double l = best > 0 ? static_cast<double>(left[best - 1]) : 0.0;
      const double c = static_cast<double>(left[best]);
      const double r = best + 1 < left.size() ? static_cast<double>(left[best + 1]) : 0.0;
      const double bend = l - 2 * c + r;
      const double top = static_cast<double>(best) + (bend < 0 ? 0.5 * (l - r) / bend : 0.0);
      long sum = 0;
      for (std::size_t i = best > 4 ? best - 4 : 0; i < std::min(left.size(), best + 5); ++i) {
        sum += left[i];
        left[i] = 0;
      }
      if (sum * 10 < blocks) break;
      found.push_back(static_cast<int>(std::lround(top * kBinHz / 50.0) * 50));
    }
    return found;
  }
};

// The decoding of one recording.
struct Decoder {
  Options options;
  AudioReader reader;
  std::uint64_t totalSamples = 0;   // 8000 Hz samples of the recording (UINT64_MAX for a pipe)
  ToneSurvey tones;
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
  // A drum speed read off the phasing lines other than --lpm is named.
  std::string remarks = std::string(full ? "  (cut at the full height)" : "") +
                        (foundDrumSpeed.lpm > 0
                             ? "  (" + std::to_string(foundDrumSpeed.lpm) + " lines per minute, from its phasing lines)"
                             : "");
  // A mistuned receiver is worth knowing about (the chain followed it);
  // a few hertz are the measurement's own scatter in noise.
  if (std::int32_t hz = 0; Sound_Mistuning(d.options.blackHz, hz) && std::abs(hz) >= kMistuningShownHz) {
    remarks += "  (tones " + std::string(hz > 0 ? "+" : "") + std::to_string(hz) + " Hz off, followed)";
  }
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
                Position(endSample).c_str(), remarks.c_str());
    std::fflush(stdout);
    return;
  }
  if (Save_Picture(lines, Reception_StartTime()) == 1) {
    ++d.saved;
    if (full) ++d.cut;
    std::string png;
    if (d.options.png && !Save_Png(d, lines, currentFileName, png)) ++d.failed;
    std::printf("%s%s%s  %u lines  %s - %s%s\n", currentFileName.c_str(), png.empty() ? "" : ", ", png.c_str(),
                shown, Position(d.pictureStart).c_str(), Position(endSample).c_str(), remarks.c_str());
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
      default: Take_DrumSpeedCommand(c.command, c.param); break;
    }
  }
  return goOn;
}

void Set_Up(const Options& o) {
  if (!Set_UpHeadless(o)) Input_Error("not enough memory for the picture");
}

int Decode(Decoder& d) {
  const Options& o = d.options;
  SteppedRun stepped;
  d.passes.read = [&d](std::uint8_t* out, std::size_t count) {
    const std::size_t got = Audio_ReadSamples(d.reader, out, count, d.readError);
    d.tones.Add(out, got);
    return got;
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
  while (running && d.passes.consumed < d.totalSamples && !d.passes.ended && !Audio_AtEnd(d.reader)) {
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

// The advice when no start signal was found: what the recording held, and
// the options that fit it.
void Explain_Nothing_Found(const Decoder& d) {
  const Options& o = d.options;
  const std::vector<int> tones = d.tones.Tones();
  std::string heard = "no steady tones (silence or noise?)";
  if (tones.size() == 1) heard = "one tone at " + std::to_string(tones[0]) + " Hz";
  if (tones.size() == 2) {
    heard = "tones at " + std::to_string(std::min(tones[0], tones[1])) + " and " +
            std::to_string(std::max(tones[0], tones[1])) + " Hz";
  }
  std::string advice = "try --mode mm to write the whole recording as one picture";
  if (tones.size() == 2) {
    const int low = std::min(tones[0], tones[1]), high = std::max(tones[0], tones[1]);
    const auto near = [](int a, int b) { return std::abs(a - b) <= 60; };
    // The tones the tuning expects: black and white 800 Hz apart.
    const int expectLow = o.blackHz == 0 ? 1100 : static_cast<int>(o.blackHz);
    if (near(low, expectLow) && near(high, expectLow + 800)) {
      advice = "the tones fit the tuning, so the recording may hold no start signal: " + advice;
    } else if (near(low, 1100) && near(high, 1900)) {
      advice = "try --native (black 1900 Hz, white 1100 Hz, as the sound card receives them untuned)";
    } else if (high - low >= 600 && high - low <= 1000) {
      advice = low >= 200 && low <= 3000 ? "try --black-hz " + std::to_string(low) + " (black the lower tone, as received in USB)"
                                         : advice;
      if (near(low, 1500) && o.blackHz == 0) advice = "try without --native (black 1500 Hz, white 2300 Hz)";
    }
  }
  std::fprintf(stderr, "kivo-decode: no start signal found; heard %s; %s\n", heard.c_str(), advice.c_str());
}

// "YYYY-MM-DD HH:MM:SS" of a local time.
std::string Local_Text(std::int64_t unix) {
  const auto t = static_cast<std::time_t>(unix);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Opens the recording the options name; exits with status 2 when it is
// refused. Returns how the start time was found.
std::string Open_Source(Decoder& d) {
  Options& o = d.options;
  std::string error;
  const bool fromStdin = o.input == "-";
  const std::uint32_t rc = fromStdin ? Audio_OpenDescriptor(STDIN_FILENO, "standard input", o.blackHz, d.reader, error, o.raw)
                                     : Audio_OpenReader(o.input, o.blackHz, d.reader, error, o.raw);
  if (rc != 0) Input_Error(error);
  const AudioInfo& info = d.reader.info;
  d.totalSamples = info.outputSamples;
  if (info.cutShort && info.samplesPerSecond > 0) {
    const std::uint64_t promised = info.promisedFrames * kSoundSampleRate / info.samplesPerSecond;
    std::fprintf(stderr, "kivo-decode: %s is shorter than its header says (%s of %s); decoding what is there\n",
                 o.input.c_str(), Position(d.totalSamples).c_str(), Position(promised).c_str());
  }
  if (o.startGiven) return "given by --start";
  if (info.stream) {
    // A pipe carries the audio as it is received.
    o.startUnix = static_cast<std::int64_t>(std::time(nullptr));
    return "the time decoding began";
  }
  // A recorder writes its file until the end: the modification time is the
  // end of the recording.
  struct stat st {};
  const int statted = fromStdin ? ::fstat(STDIN_FILENO, &st) : ::stat(o.input.c_str(), &st);
  if (statted != 0) {
    o.startUnix = static_cast<std::int64_t>(std::time(nullptr));
    return "the time decoding began (the file's modification time is unknown)";
  }
  const auto seconds = static_cast<std::int64_t>(d.totalSamples / kSoundSampleRate);
  o.startUnix = static_cast<std::int64_t>(st.st_mtime) - seconds;
  return "the file's modification time less its length of " + Position(d.totalSamples);
}

// Creates and enters the output directory and makes sure pictures can be
// written there: before a long decode, not after it.
void Enter_OutputDirectory(const Options& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (ec) Input_Error("cannot create the output directory '" + o.out + "': " + ec.message());
  if (!std::filesystem::is_directory(o.out, ec)) Input_Error("cannot use '" + o.out + "' as the output directory");
  if (::chdir(o.out.c_str()) != 0) {
    Input_Error("cannot enter the output directory '" + o.out + "': " + std::strerror(errno));
  }
  if (const int err = Probe_Writable(); err != 0) {
    Input_Error("cannot write pictures to '" + o.out + "': " + std::strerror(err));
  }
  Remove_StaleSaveFiles(".");
}

// A stream (a pipe from a receiver) has no end of its own: SIGINT or
// SIGTERM ends it as the writer's end would, so the picture being received
// is saved as after --device. A second signal ends the program at once.
volatile std::sig_atomic_t streamStopSignal = 0;

extern "C" void On_StreamStopSignal(int signal) {
  if (streamStopSignal != 0) _exit(128 + signal);
  streamStopSignal = signal;
  Audio_InterruptStreams();
}

void Stop_StreamOnSignals() {
  struct sigaction action {};
  action.sa_handler = On_StreamStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// --device: live reception until SIGINT or SIGTERM.
int Receive_FromDevice(const Options& o) {
  // A device that cannot be received from leaves no output directory
  // behind. (The demo device is there once its signal is registered.)
  Register_DemoSignal(o.lpm);
  if (Probe_Device(o.device) != 0) return 2;
  Enter_OutputDirectory(o);
  LiveOptions live;
  static_cast<HeadlessReception&>(live) = o;
  live.device = o.device;
  live.mode = o.mode;
  live.blackHz = o.blackHz;
  live.png = o.png;
  live.pngOnly = o.pngOnly;
  live.outLabel = o.out;
  return Receive_Live(live);
}

}  // namespace

int main(int argc, char** argv) {
  Decoder d;
  d.options = Parse(argc, argv);
  Options& o = d.options;
  if (o.listDevices) return List_CaptureDevices();
  if (!o.device.empty()) return Receive_FromDevice(o);
  d.tones.blackHz = o.blackHz;
  const std::string startSource = Open_Source(d);
  if (d.reader.info.stream) Stop_StreamOnSignals();

  Enter_OutputDirectory(o);

  Set_Up(o);
  d.progress.terminal = o.progress && !d.reader.info.stream && ::isatty(STDERR_FILENO) == 1;
  const auto begin = std::chrono::steady_clock::now();
  const int status = Decode(d);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  if (streamStopSignal != 0) {
    std::fprintf(stderr, "kivo-decode: %s ended the input\n", streamStopSignal == SIGINT ? "SIGINT" : "SIGTERM");
  }
  if (d.saved == 0 && d.failed == 0 && status == 0 && o.mode >= kModeHalfAuto && streamStopSignal == 0) {
    Explain_Nothing_Found(d);
  }
  const double audio = static_cast<double>(d.passes.consumed) / kSoundSampleRate;
  std::string cutNote;
  if (d.cut > 0) {
    cutNote = " (" + std::to_string(d.cut) + " cut at the full height of " + std::to_string(imageStore.height) +
              " lines)";
  }
  std::printf("%d picture%s saved%s from %s of audio in %.2f s (%.0f times real time)\n", d.saved,
              d.saved == 1 ? "" : "s", cutNote.c_str(), Position(d.passes.consumed).c_str(), took,
              took > 0 ? audio / took : 0.0);
  std::printf("recording began %s (%s)\n", Local_Text(o.startUnix).c_str(), startSource.c_str());
  if (status != 0 || d.failed != 0) return 2;
  return d.saved > 0 ? 0 : 1;
}
