// kivo-siggen: writes a generated weather-fax transmission as a WAV file or
// as what one of the serial converters would deliver.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "resources/licence.h"
#include "tools/cli_words.h"
#include "tools/siggen.h"

namespace {

// The defaults, ranges and exit statuses quoted here are typed by hand. They have to follow the
// initialisers of Options, the limits in Parse, Default_Rate and the chart sizes in main whenever
// one of those changes.
const char* const kUsage =
    "Usage: kivo-siggen [options] -o FILE\n"
    "Writes a generated weather-fax transmission: optional silence, start signal\n"
    "(5 s), phasing lines, the picture, stop signal (450 Hz, 5 s), 10 s of black.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE      file to write (required)\n"
    "  --kind KIND            wav (default): audio as from the receiver\n"
    "                         levels: converter samples, one byte each, line by line\n"
    "                         status: modem-status polls of a JV-Fax style converter\n"
    "                         comparator: DSR polls of a comparator (n - 100 per\n"
    "                         line)\n"
    "                         serial: characters of a serial-data converter\n"
    "\n"
    "Transmission:\n"
    "  --lpm N                lines per minute, 60 to 360 (default 120)\n"
    "  --ioc 576|288          index of cooperation: start signal 300 or 675 Hz (576)\n"
    "  --image FILE           the picture, a PBM or PGM file (default: the built-in\n"
    "                         chart)\n"
    "  --chart-lines N        lines of the built-in chart (default 600 at IOC 576,\n"
    "                         300 at IOC 288); its width suits the IOC\n"
    "  --chart KIND           the built-in chart's content: drawn (default), text,\n"
    "                         table, coast, band (a black title band) or satellite\n"
    "  --phasing-lines N      number of phasing lines (default 30)\n"
    "  --phasing normal|inverse   white pulse on black (default) or the reverse\n"
    "  --lead SECONDS         silence before the start signal (default 0)\n"
    "  --no-start             leave out the start signal (a recording that begins\n"
    "                         after it: the phasing lines come first)\n"
    "  --demo                 the built-in demo instead: the chart in 150 lines,\n"
    "                         120 lines per minute, IOC 576, after 1 s of silence\n"
    "\n"
    "Audio (--kind wav):\n"
    "  --rate N               samples per second (default 8000)\n"
    "  --bits 8|16            bits per sample (default 8)\n"
    "  --channels 1|2         (default 1)\n"
    "  --black-hz F           FM frequency of black (default 1500)\n"
    "  --white-hz F           FM frequency of white (default 2300)\n"
    "  --am                   amplitude modulation of a 2400 Hz carrier instead of FM\n"
    "  --snr DB               add white noise at this signal-to-noise ratio\n"
    "  --seed N               noise and fading seed (default 1)\n"
    "  --offset HZ            mistuning: every tone lies HZ off (-1000 to 1000)\n"
    "  --clock-ppm PPM        sound-card clock error: the recording takes\n"
    "                         (1 + PPM/10^6) times the rate it names (a slanted\n"
    "                         picture)\n"
    "  --fading HZ            Rayleigh fading of the signal at this rate (0.5: slow\n"
    "                         short-wave fading; the SNR is then the mean SNR)\n"
    "  --carrier HZ           a steady interfering carrier at this frequency\n"
    "  --carrier-db DB        its power against the signal's (default 0: as strong)\n"
    "  --carrier-from SECONDS when it comes on (default 0: from the start)\n"
    "\n"
    "Converter samples (levels, status, comparator, serial):\n"
    "  --rate N               samples per second; samples per line = N * 60 / lpm\n"
    "                         (defaults: levels and comparator 1810, status 2300,\n"
    "                         serial 960 = 9600 baud 8N1)\n"
    "  --grey                 levels, serial: grey values instead of two levels\n"
    "  --negative             exchange the values of black and white\n"
    "  --pgm                  levels: write a PGM picture of the lines instead\n"
    "  --data-bits N          serial: 5 to 8 (default 8)\n"
    "  --start-flag-bit K     serial: set bit K (1 to 8) in the start signal's\n"
    "                         characters\n"
    "  --stop-flag-bit K      serial: set bit K (1 to 8) in the stop signal's\n"
    "                         characters\n"
    "\n"
    "  --version              the version and the licence\n"
    "  -h, --help             this text\n"
    "\n"
    "Levels use the receiver's scale: black 255 and white 0 (two levels: bit 0\n"
    "set = black). Status polls toggle CTS at white (the high tone); comparator\n"
    "polls raise DSR at black. Exit status: 0 done, 1 writing failed, 2 bad usage\n"
    "or unreadable picture.\n";

// The initialisers are the defaults: an option that is not given leaves its field alone. In
// chartLines, rate, startFlagBit and stopFlagBit a 0 means "not given". That works because the
// ranges Parse accepts for them start above 0, so a user cannot type the marker value.
struct Options {
  std::string output;
  std::string kind = "wav";
  int lpm = 120;
  int ioc = 576;
  std::string image;
  int chartLines = 0;
  ChartContent chart = ChartContent::Drawn;
  int phasingLines = 30;
  Polarity phasing = Polarity::Normal;
  double lead = 0;
  bool demo = false;
  bool noStart = false;
  bool shaped = false;  // an option that describes the transmission was given
  int rate = 0;
  int bits = 8;
  int channels = 1;
  double blackHz = 1500, whiteHz = 2300;
  bool am = false;
  // Kept apart from snr because 0 dB is a ratio a user may ask for, so snr == 0 cannot mean "no
  // noise".
  bool noise = false;
  double snr = 0;
  std::uint64_t seed = 1;
  double offsetHz = 0, clockPpm = 0, fadingHz = 0, carrierHz = 0, carrierDb = 0, carrierFrom = 0;
  bool grey = false, negative = false, pgm = false;
  int dataBits = 8;
  int startFlagBit = 0, stopFlagBit = 0;
};

// Ends the process with status 2, so callers need no error path of their own: the checks in Parse
// and main simply go on to the next line when they pass. std::exit does not unwind the stack, so
// destructors of the callers' local objects do not run.
[[noreturn]] void Usage_Error(const std::string& what) {
  std::fprintf(stderr, "kivo-siggen: %s\nTry 'kivo-siggen --help'.\n", what.c_str());
  std::exit(2);
}

// Takes the text only if all of it is a decimal number within lo to hi. "12x" stops at the x and
// "" consumes nothing, so both are refused. With base 10, "010" is ten and "0x10" is refused at
// the x.
long Int_Arg(const char* opt, const char* text, long lo, long hi) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number look out of range.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
    Usage_Error(std::string(opt) + " needs a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not '" + text + "'");
  return v;
}

// Works like Int_Arg, but strtod also reads forms such as "1e3", "inf" and "nan". The isfinite
// test is needed for NaN: comparisons with it are false, so v < lo and v > hi would both let it
// through.
double Real_Arg(const char* opt, const char* text, double lo, double hi) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
    Usage_Error(std::string(opt) + " needs a number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not '" + text + "'");
  return v;
}

// The command line through CLI11. Values are checked by our own functions
// so that every message stays as users and scripts know it; CLI11's own
// refusals (an unknown option, a missing value) are put in the same words.
Options Parse(int argc, char** argv) {
  // The callbacks registered below write into o through references, so o has to stay in place
  // until the parse is over.
  Options o;
  CLI::App app{"kivo-siggen"};
  // Called without arguments, this removes CLI11's own help flag. The names -h and --help are then
  // free to be registered below as an ordinary flag that prints kUsage; otherwise the two would
  // clash.
  app.set_help_flag();
  app.allow_extras(false);
  bool help = false, version = false;
  // Registers the option as a string, so that CLI11 converts nothing and Int_Arg words the
  // refusal. The inner lambda outlives this call: it keeps a reference to the field and a copy of
  // the name pointer, which must therefore point to a literal. The cast to int loses nothing as
  // long as the limits passed in fit an int.
  const auto integer = [&](const char* name, int& target, long lo, long hi) {
    app.add_option_function<std::string>(name, [&target, name, lo, hi](const std::string& v) {
      target = static_cast<int>(Int_Arg(name, v.c_str(), lo, hi));
    });
  };
  const auto real = [&](const char* name, double& target, double lo, double hi) {
    app.add_option_function<std::string>(name, [&target, name, lo, hi](const std::string& v) {
      target = Real_Arg(name, v.c_str(), lo, hi);
    });
  };
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("-o,--output", o.output);
  app.add_option("--kind", o.kind);
  integer("--lpm", o.lpm, 60, 360);
  // The range is only a first sieve. A number such as 500 passes here and gets the message naming
  // 576 and 288 further down; --bits is handled the same way, with 12 as an example.
  integer("--ioc", o.ioc, 1, 100000);
  app.add_option("--image", o.image);
  integer("--chart-lines", o.chartLines, 16, 20000);
  integer("--phasing-lines", o.phasingLines, 0, 10000);
  // Compares with the names from Chart_Content_Name, so the spelling is kept in one place. A new
  // kind of chart still has to be added to this list, to the message below and to kUsage.
  app.add_option_function<std::string>("--chart", [&o](const std::string& k) {
    for (const ChartContent c : {ChartContent::Drawn, ChartContent::Text, ChartContent::Table, ChartContent::Coast,
                                 ChartContent::Band, ChartContent::Satellite})
      if (k == Chart_Content_Name(c)) {
        o.chart = c;
        return;
      }
    Usage_Error("--chart takes drawn, text, table, coast, band or satellite, not '" + k + "'");
  });
  app.add_option_function<std::string>("--phasing", [&o](const std::string& p) {
    if (p == "normal") o.phasing = Polarity::Normal;
    else if (p == "inverse") o.phasing = Polarity::Inverse;
    else Usage_Error("--phasing takes normal or inverse, not '" + p + "'");
  });
  real("--lead", o.lead, 0, 3600);
  app.add_flag("--demo", o.demo);
  app.add_flag("--no-start", o.noStart);
  integer("--rate", o.rate, 100, 384000);
  integer("--bits", o.bits, 8, 16);
  integer("--channels", o.channels, 1, 2);
  real("--black-hz", o.blackHz, 1, 192000);
  real("--white-hz", o.whiteHz, 1, 192000);
  app.add_flag("--am", o.am);
  app.add_option_function<std::string>("--snr", [&o](const std::string& v) {
    o.noise = true;
    o.snr = Real_Arg("--snr", v.c_str(), -60, 200);
  });
  // The limit is 2^31 - 1, which fits a long even on platforms where long has 32 bits.
  app.add_option_function<std::string>("--seed", [&o](const std::string& v) {
    o.seed = static_cast<std::uint64_t>(Int_Arg("--seed", v.c_str(), 0, 2147483647));
  });
  real("--offset", o.offsetHz, -1000, 1000);
  real("--clock-ppm", o.clockPpm, -10000, 10000);
  real("--fading", o.fadingHz, 0, 50);
  real("--carrier", o.carrierHz, 1, 192000);
  real("--carrier-db", o.carrierDb, -100, 40);
  real("--carrier-from", o.carrierFrom, 0, 86400);
  app.add_flag("--grey", o.grey);
  app.add_flag("--negative", o.negative);
  app.add_flag("--pgm", o.pgm);
  integer("--data-bits", o.dataBits, 5, 8);
  integer("--start-flag-bit", o.startFlagBit, 1, 8);
  integer("--stop-flag-bit", o.stopFlagBit, 1, 8);

  // An empty string means the parse succeeded. Help and version are looked at only afterwards, so
  // a refused option next to --help still ends as a usage error. They come before the check for
  // -o, so neither needs an output file.
  if (const std::string refusal = Parse_InOurWords(app, argc, argv); !refusal.empty()) Usage_Error(refusal);
  if (help) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  if (version) {
    std::printf("kivo-siggen %s\n%s", KIVO_VERSION_TEXT, kLicenceNotice);
    std::exit(0);
  }
  // Counts whether the option was given, not whether it changed anything: --demo --lpm 120 is
  // refused although 120 is the default.
  for (const char* shaping :
       {"--lpm", "--ioc", "--image", "--chart-lines", "--chart", "--phasing-lines", "--phasing", "--lead", "--no-start"})
    if (app.count(shaping) > 0) o.shaped = true;
  if (o.output.empty()) Usage_Error("no output file (-o FILE)");
  if (o.kind != "wav" && o.kind != "levels" && o.kind != "status" && o.kind != "comparator" &&
      o.kind != "serial")
    Usage_Error("--kind takes wav, levels, status, comparator or serial, not '" + o.kind + "'");
  if (o.ioc != 576 && o.ioc != 288) Usage_Error("--ioc takes 576 or 288");
  if (o.bits != 8 && o.bits != 16) Usage_Error("--bits takes 8 or 16");
  // Converter_Bytes tests pgm without looking at the kind and relies on this check.
  if (o.pgm && o.kind != "levels") Usage_Error("--pgm goes with --kind levels only");
  if (o.demo && o.shaped)
    Usage_Error("--demo is a fixed transmission: leave out --lpm, --ioc, --image, --chart-lines, --chart, "
                "--phasing-lines, --phasing, --lead and --no-start");
  return o;
}

// Expects a kind that Parse has accepted; levels and comparator share the last return. At 120
// lines per minute the defaults give 905 samples per line for levels, 1150 for status and 480 for
// serial.
int Default_Rate(const std::string& kind) {
  if (kind == "wav") return 8000;
  if (kind == "status") return 2300;
  if (kind == "serial") return Serial_Chars_Per_Second(9600, 8, false);
  return 1810;
}

// The exchange for --negative is made here alone, so callers pass the values of the normal picture
// and each converter kind obeys the option in the same way.
LevelFormat Two_Values(std::uint8_t black, std::uint8_t white, const Options& o) {
  LevelFormat f;
  f.black = o.negative ? white : black;
  f.white = o.negative ? black : white;
  f.grey = o.grey;
  f.seed = o.seed;
  return f;
}

// Returns false if opening, writing or closing fails. After a failed write a partial file may
// remain at the path. Binary mode keeps bytes equal to a newline from being translated on some
// platforms.
bool Write_Bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fwrite may only have filled the buffer, so a full disk can show up as late as the flush in
  // fclose.
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

// Renders the converter kinds into memory: the files are a few MB at most.
std::vector<std::uint8_t> Converter_Bytes(const Options& o, const FaxTransmission& tx, int n) {
  const std::int64_t lines = Level_Line_Count(tx, n);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(n));
  // Lives outside the loop because the poll state is handed on from each line to the next. The
  // lines must therefore be rendered in ascending order, and a new state per line would break the
  // sequence of polls at every line start.
  StatusPollState status;
  SerialFormat serial;
  // With --grey, black is the largest value the data bits can hold: 255 for 8 bits, 31 for 5.
  // Without it the two levels are 1 and 0.
  serial.levels = Two_Values(o.grey ? static_cast<std::uint8_t>((1u << o.dataBits) - 1) : 1, 0, o);
  serial.dataBits = o.dataBits;
  // Bits are counted from 1 on the command line, so bit 1 gives the mask 1 and bit 8 gives 128. A
  // 0 sets no flag.
  serial.startFlag = o.startFlagBit ? static_cast<std::uint8_t>(1u << (o.startFlagBit - 1)) : 0;
  serial.stopFlag = o.stopFlagBit ? static_cast<std::uint8_t>(1u << (o.stopFlagBit - 1)) : 0;
  for (std::int64_t k = 0; k < lines; ++k) {
    if (o.kind == "levels") {
      // In a PGM 0 is black, the reverse of the receiver's scale, so the pair is turned round to
      // make the picture look right in a viewer. --negative then exchanges it once more.
      Render_Level_Line(tx, n, o.pgm ? Two_Values(0, 255, o) : Two_Values(255, 0, o), k, line.data());
      out.insert(out.end(), line.begin(), line.end());
    } else if (o.kind == "status") {
      std::vector<std::uint8_t> polls(line.size());
      // White is the 1 here, since CTS toggles at white. The comparator branch below makes black
      // the 1, since it raises DSR at black.
      Render_Level_Line(tx, n, Two_Values(0, 1, o), k, line.data());
      Status_Polls_From_Levels(status, line.data(), line.size(), polls.data());
      out.insert(out.end(), polls.begin(), polls.end());
    } else if (o.kind == "comparator") {
      // With 905 samples per line this leaves 805 polls. The subtraction is done in int before the
      // cast, so an n below 100 would turn into a huge size. The line itself is still rendered
      // with all n samples.
      std::vector<std::uint8_t> polls(static_cast<std::size_t>(n - 100));
      Render_Level_Line(tx, n, Two_Values(1, 0, o), k, line.data());
      Comparator_Polls_From_Levels(line.data(), polls.size(), polls.data());
      out.insert(out.end(), polls.begin(), polls.end());
    } else {
      Render_Serial_Line(tx, n, serial, k, line.data());
      out.insert(out.end(), line.begin(), line.end());
    }
  }
  // Each levels line appended exactly n bytes, so out already is the pixel array of a picture n
  // wide and one row per line. It is moved rather than copied, so only the encoded picture may be
  // returned from here.
  if (o.pgm) {
    GreyImage img;
    img.width = n;
    img.height = static_cast<int>(lines);
    img.pixels = std::move(out);
    return Encode_Pnm(img, PnmKind::PgmRaw);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);

  // Stays an empty picture with --demo, where it is not passed on.
  auto image = std::make_shared<GreyImage>();
  if (o.demo) {
    // Demo_Transmission draws its own chart.
  } else if (!o.image.empty()) {
    std::string error;
    if (!Read_Pnm(o.image, *image, error)) {
      std::fprintf(stderr, "kivo-siggen: %s\n", error.c_str());
      return 2;
    }
  } else {
    // About pi * IOC pixels make a line of square pixels; 95 % of it is picture.
    const int width = o.ioc == 576 ? 1720 : 860;
    *image = Draw_Chart_Content(o.chart, width, o.chartLines ? o.chartLines : (o.ioc == 576 ? 600 : 300));
  }
  FaxTransmission tx = o.demo ? Demo_Transmission()
                              : Standard_Transmission(image, o.lpm, o.ioc, o.phasingLines, o.phasing, o.lead);
  // Done before Check_Transmission, so that the check sees the segments that will really be
  // rendered. Parse has already refused --no-start together with --demo.
  if (o.noStart) {
    std::erase_if(tx.segments, [](const SignalSegment& s) { return s.kind == SegmentKind::Start; });
  }
  // Runs before the output is opened, so a refused transmission leaves an existing file untouched.
  if (const std::string fault = Check_Transmission(tx); !fault.empty()) Usage_Error(fault);

  const int rate = o.rate ? o.rate : Default_Rate(o.kind);
  if (o.kind == "wav") {
    AudioFormat f;
    f.samplesPerSecond = rate;
    f.bitsPerSample = o.bits;
    f.channels = o.channels;
    f.modulation = o.am ? Modulation::AM : Modulation::FM;
    f.blackHz = o.blackHz;
    f.whiteHz = o.whiteHz;
    f.noise = o.noise;
    f.snrDb = o.snr;
    f.seed = o.seed;
    f.offsetHz = o.offsetHz;
    f.clockPpm = o.clockPpm;
    f.fadingHz = o.fadingHz;
    f.carrierHz = o.carrierHz;
    f.carrierDb = o.carrierDb;
    f.carrierFrom = o.carrierFrom;
    // A refused format counts as bad usage and exits with 2, whereas a failure in Write_Wav below
    // exits with 1.
    if (const std::string fault = Check_Audio_Format(f); !fault.empty()) Usage_Error(fault);
    std::string error;
    if (!Write_Wav(o.output, tx, f, error)) {
      std::fprintf(stderr, "kivo-siggen: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  // Whole samples only, the fraction is dropped: 1000 samples per second at 77 lines per minute is
  // 779.2 and gives 779. The product cannot overflow, as the highest rate of 384000 makes
  // 23040000. With --demo, lpm still holds its default of 120, because Parse refuses --lpm there.
  const int n = rate * 60 / o.lpm;
  if (n < 2) Usage_Error("--rate gives fewer than 2 samples per line");
  // A rate of 200 at 120 lines per minute gives exactly 100 samples and is refused, as no poll
  // would be left.
  if (o.kind == "comparator" && n <= 100)
    Usage_Error("--rate gives 100 samples per line or fewer, of which the comparator samples none");
  // The bytes are complete in memory before Write_Bytes opens the file.
  if (!Write_Bytes(o.output, Converter_Bytes(o, tx, n))) {
    std::fprintf(stderr, "kivo-siggen: %s: cannot write the file\n", o.output.c_str());
    return 1;
  }
  return 0;
}
