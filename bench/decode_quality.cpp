// Decoding quality: a standard broadcast (black 1500 Hz, white 2300 Hz, a
// weather chart at 120 lines per minute, IOC 576) is generated with the
// troubles of a short-wave path — noise over the whole 0 … 4 kHz band,
// mistuning, a sound-card clock error, the inverse phasing convention,
// slow Rayleigh fading, a steady interfering carrier; and as AM, a 2400 Hz
// carrier whose amplitude is the grey value — and decoded the way
// kivo-decode --standard --mode h decodes a recording: the input tuning,
// then the sound card's own acquisition with the recording as its source
// of passes, the tone detector, the phasing and the two-level writer,
// stepped line by line by the line-step driver. The picture is then read
// back out of the image store and judged as a viewer would judge it:
//
//   - the rows and the line start are aligned with the sent chart first (a
//     viewer forgives a picture that begins a few rows late, and the line
//     start is reported on its own), and so is the polarity;
//   - agree: the fraction of chart pixels whose decoded pixel (at the
//     pixel's centre) has the sent colour; balanced: the mean of the hit
//     rates on black and on white pixels (a chart is mostly white, so an
//     empty picture would already agree on most pixels);
//   - line start: where the decoded line starts against the leading edge of
//     the line-start pulse, in pixels of the line (positive: too late, the
//     pulse shows at the right edge), taken at the chart's first row;
//   - slant: how far the line start drifts over the picture, in pixels of
//     the 1810-pixel line a chart is shown in, per 100 lines (from the best
//     line start of each band of rows).
// Missing rows (a picture cut short) count as wrong pixels.
//
// Every case is decoded over several seeds (the noise, the fading and
// nothing else change with the seed): one lucky seed says little, and a
// fault that strikes one chart in seven shows only over many.
//
// The charts: the drawn chart, and charts like the ones stations send
// (bulletin text in letters 8 to 16 pixels high, a table of thin rules,
// dense coastlines, the drawn chart under a black title band, a dark
// satellite picture); and recordings that begin inside the phasing lines
// (no start signal: mode "v" begins the picture from the phasing lines).
//
//   bench_decode_quality            the quick sweep (a short chart, fewer cases)
//   bench_decode_quality --full     the full sweep of every case
//   options: --demod zc|quad|both, --only TEXT (cases whose name holds it),
//            --lines N (chart rows), --lpm N, --seed N (the first seed),
//            --seeds N (how many, at least 1; default 10), --jobs N
//            (decodings at once, each in a process of its own; default 6),
//            --phasing-left N (phasing lines of a recording that begins in
//            them; default 20),
//            --carrier HZ (the carrier cases at this frequency instead; repeatable)
//
// Output: what the recording itself carries at this drum speed (the
// agreement of a decoder that gave every sample its sent tone), then a
// Markdown table, one row per case and demodulator: the median over the
// seeds and, in brackets, the worst seed (the lowest agreement, the line
// start and slant farthest from none); "negative" counts the seeds whose
// picture came out black for white.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "config/records.h"
#include "dsp/tuning.h"
#include "engine/line_period.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "platform/beep.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"
#include "support/recorded_run.h"
#include "tools/siggen.h"

namespace {

constexpr double kRate = 8000.0;
constexpr std::uint32_t kStandardBlackHz = 1500;  // --standard
// The pixels of a line as a chart is shown and printed: slant is told in them.
constexpr double kShownPixels = 1810.0;
// The recording's level: the sum of signal, noise and carrier at this RMS
// (a sensible input level, −12 dBFS), so that nothing clips.
constexpr double kTotalRms = 0.25;

struct Case {
  std::string name;
  double snrDb = 10;
  double offsetHz = 0;
  double clockPpm = 0;
  Polarity phasing = Polarity::Normal;
  double fadingHz = 0;
  double carrierHz = 0;
  bool carrierMidPicture = false;  // the carrier comes on halfway through the chart
  double carrierFrom = 0;          // seconds into the recording it comes on
  bool am = false;  // a 2400 Hz carrier whose amplitude is the grey value (kivo-decode --am)
  ChartContent content = ChartContent::Drawn;
  // The recording begins inside the phasing lines, without the start
  // signal (Options::phasingLeft of them are left): decoded in mode "v",
  // which begins the picture from the phasing lines themselves. false:
  // the whole broadcast, mode "h".
  bool fromPhasing = false;
};

struct Result {
  bool started = false;
  bool stopped = false;
  int decodedRows = 0;
  double agree = 0;
  double balanced = 0;
  bool inverted = false;  // the picture came out black for white
  double lineStart = 0;   // px, at the chart's first row
  double slant = 0;       // px per 100 lines
  double seconds = 0;     // wall time of generating and decoding
  int tunedHz = 0;        // the mistuning automatic tuning found (quadrature chain)
};

struct Options {
  bool full = false;
  std::vector<int> demods{0, 1};
  std::string only;
  int lines = 0;  // 0: the mode's default
  int lpm = 120;
  std::uint64_t seed = 1;  // the first seed
  int seeds = 10;
  int jobs = 6;
  int phasingLeft = 20;  // phasing lines a recording that begins in them holds
  std::vector<double> carriers;  // empty: the sweep's own
};

// ---------------------------------------------------------------- the decoding

// The recording as the sound card would deliver it: rendered, tuned as
// --standard tunes it, 8 bits.
std::vector<std::uint8_t> Recording(const FaxTransmission& tx, const Case& c, std::uint64_t seed) {
  AudioFormat f;
  f.noise = std::isfinite(c.snrDb);
  f.snrDb = f.noise ? c.snrDb : 0;
  f.offsetHz = c.offsetHz;
  f.clockPpm = c.clockPpm;
  f.fadingHz = c.fadingHz;
  f.carrierHz = c.carrierHz;
  f.carrierDb = 0;
  f.carrierFrom = c.carrierFrom;
  f.seed = seed;
  f.modulation = c.am ? Modulation::AM : Modulation::FM;
  const double noise = f.noise ? std::pow(10.0, -c.snrDb / 10.0) : 0.0;
  const double carrier = c.carrierHz > 0 ? 1.0 : 0.0;
  f.amplitude = std::sqrt(2.0) * kTotalRms / std::sqrt(1.0 + noise + carrier);
  std::vector<float> audio = Render_Audio_All(tx, f);
  InputTuning tuning;
  Tuning_Init(tuning, kStandardBlackHz);
  Tuning_Apply(tuning, audio.data(), audio.size());
  std::vector<std::uint8_t> bytes(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) bytes[i] = Sample_ToU8(audio[i]);
  return bytes;
}

// The decoded picture: one row per line, 1 = black.
struct Picture {
  int width = 0;
  std::vector<std::vector<std::uint8_t>> rows;
};

Picture Decode(const std::vector<std::uint8_t>& recording, int lpm, int demod, bool am, std::uint8_t mode,
               Result& result) {
  Picture picture;
  if (!recorded::Set_Up(lpm, demod, am)) return picture;
  Fake_Ui_Reset();
  const bool ran = recorded::Step_Recording(recording, mode, [&] {
    if (receptionState.pictureActive.load() == 1) result.started = true;
    if (receptionState.stopSeen.load() == 1 && result.started) result.stopped = true;
    // Mode "v" goes on after the stop: the first picture is the one judged.
    return !(result.stopped && mode == kModeAuto);
  });
  if (!ran) return picture;
  // The input tuning mirrors the spectrum: the demodulator's centre moved
  // the opposite way of the received tones.
  result.tunedHz = demod == 1 ? -soundAcquisition.tuningShiftHz.load() : 0;

  const int n = static_cast<int>(imageStore.displayWidth.load());
  const int lines = std::min<int>(static_cast<int>(imageStore.lineCount.load()), imageStore.height - 1);
  picture.width = n;
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(Scan_Bytes(1, static_cast<std::uint32_t>(n))));
  for (int line = 1; line <= lines; ++line) {
    Query_BitmapRows(imageStore, imageStore.height - line, 1, static_cast<std::uint32_t>(n), packed.data(),
                     packed.size());
    std::vector<std::uint8_t> row(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = packed[static_cast<std::size_t>(i / 8)] >> (7 - i % 8) & 1;
    picture.rows.push_back(std::move(row));
  }
  result.decodedRows = static_cast<int>(picture.rows.size());
  Fake_Ui_Reset();
  return picture;
}

// ---------------------------------------------------------------- judging

// The sent chart as a line of the transmission shows it: chart column x
// sits at line sample centre[x] (the content follows the pulse of P
// samples, spread over the rest of the line).
struct Sent {
  const GreyImage* chart = nullptr;
  int lineSamples = 0;
  int pulse = 0;
  std::vector<int> centre;
  bool Black(int row, int x) const {
    return chart->pixels[static_cast<std::size_t>(row) * chart->width + static_cast<std::size_t>(x)] < 128;
  }
};

Sent Sent_Chart(const GreyImage& chart, const FaxTransmission& tx, int lpm) {
  Sent sent;
  sent.chart = &chart;
  sent.lineSamples = static_cast<int>(std::lround(kRate * 60.0 / lpm));
  sent.pulse = Pulse_Samples(tx, kRate);
  for (int x = 0; x < chart.width; ++x) {
    const double content = sent.lineSamples - sent.pulse;
    sent.centre.push_back(sent.pulse + static_cast<int>((x + 0.5) * content / chart.width));
  }
  return sent;
}

int Wrap(int v, int n) { return ((v % n) + n) % n; }

// Hits on black and white chart pixels of rows [from, to) for line start c
// (decoded pixel 0 shows line sample c) and first chart row at decoded row
// v, every `rowStep`-th row and `colStep`-th column. A chart row the
// picture does not hold counts in the totals only: wrong in either
// polarity.
struct Hits {
  long blackHit = 0, blackShown = 0, blackTotal = 0;
  long whiteHit = 0, whiteShown = 0, whiteTotal = 0;
  double Balanced(bool inverted) const {
    if (blackTotal == 0 || whiteTotal == 0) return 0;
    const long b = inverted ? blackShown - blackHit : blackHit;
    const long w = inverted ? whiteShown - whiteHit : whiteHit;
    return 0.5 * (static_cast<double>(b) / static_cast<double>(blackTotal) +
                  static_cast<double>(w) / static_cast<double>(whiteTotal));
  }
  double Plain(bool inverted) const {
    const long all = blackTotal + whiteTotal;
    if (all == 0) return 0;
    const long hit = inverted ? blackShown - blackHit + whiteShown - whiteHit : blackHit + whiteHit;
    return static_cast<double>(hit) / static_cast<double>(all);
  }
};

Hits Count_Hits(const Picture& p, const Sent& s, int c, int v, int from, int to, int rowStep, int colStep) {
  Hits h;
  const int n = p.width;
  for (int r = from; r < to; r += rowStep) {
    const int d = v + r;
    const bool present = d >= 0 && d < static_cast<int>(p.rows.size());
    const std::uint8_t* row = present ? p.rows[static_cast<std::size_t>(d)].data() : nullptr;
    for (int x = 0; x < s.chart->width; x += colStep) {
      const bool black = s.Black(r, x);
      (black ? h.blackTotal : h.whiteTotal) += 1;
      if (row == nullptr) continue;
      const std::uint8_t got = row[Wrap(s.centre[static_cast<std::size_t>(x)] - c, n)];
      if (black) {
        ++h.blackShown;
        h.blackHit += got;
      } else {
        ++h.whiteShown;
        h.whiteHit += got ^ 1;
      }
    }
  }
  return h;
}

// Pearson correlation of a[i + shift] with b[i] over their overlap.
double Correlation(const std::vector<double>& a, const std::vector<double>& b, int shift) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int count = 0;
  for (int i = 0; i < static_cast<int>(b.size()); ++i) {
    const int j = i + shift;
    if (j < 0 || j >= static_cast<int>(a.size())) continue;
    const double x = a[static_cast<std::size_t>(j)], y = b[static_cast<std::size_t>(i)];
    sa += x; sb += y; saa += x * x; sbb += y * y; sab += x * y;
    ++count;
  }
  if (count < 8) return 0;
  const double cov = sab - sa * sb / count;
  const double va = saa - sa * sa / count, vb = sbb - sb * sb / count;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

void Judge(const Picture& p, const Sent& s, Result& result) {
  const int height = s.chart->height;
  const int n = p.width;
  const int rows = static_cast<int>(p.rows.size());
  if (rows == 0 || n == 0) return;

  // Rows: the darkness of each row does not depend on the line start.
  std::vector<double> decodedRow(static_cast<std::size_t>(rows)), sentRow(static_cast<std::size_t>(height));
  for (int r = 0; r < rows; ++r) {
    long dark = 0;
    for (std::uint8_t b : p.rows[static_cast<std::size_t>(r)]) dark += b;
    decodedRow[static_cast<std::size_t>(r)] = static_cast<double>(dark) / n;
  }
  for (int r = 0; r < height; ++r) {
    long dark = 0;
    for (int x = 0; x < s.chart->width; ++x) dark += s.Black(r, x);
    sentRow[static_cast<std::size_t>(r)] = static_cast<double>(dark) / s.chart->width;
  }
  int bestV = 0;
  double bestRow = -1;
  for (int v = -height / 2; v < rows - height / 2; ++v) {
    const double corr = std::fabs(Correlation(decodedRow, sentRow, v));
    if (corr > bestRow) {
      bestRow = corr;
      bestV = v;
    }
  }

  // Line start: the column darkness over the chart's rows, circularly
  // against the sent one.
  std::vector<double> decodedCol(static_cast<std::size_t>(n), 0.0), sentCol(static_cast<std::size_t>(n), 0.0);
  for (int r = 0; r < height; ++r) {
    const int d = bestV + r;
    if (d < 0 || d >= rows) continue;
    for (int i = 0; i < n; ++i) decodedCol[static_cast<std::size_t>(i)] += p.rows[static_cast<std::size_t>(d)][static_cast<std::size_t>(i)];
  }
  for (int x = 0; x < s.chart->width; ++x) {
    double dark = 0;
    for (int r = 0; r < height; ++r) dark += s.Black(r, x);
    sentCol[static_cast<std::size_t>(s.centre[static_cast<std::size_t>(x)])] = dark;
  }
  const auto centred = [](std::vector<double>& v) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (double& x : v) x -= mean;
  };
  centred(decodedCol);
  centred(sentCol);
  std::vector<std::pair<double, int>> peaks;  // |covariance|, c
  for (int c = 0; c < n; ++c) {
    double cov = 0;
    for (int x = 0; x < s.chart->width; ++x) {
      const int j = s.centre[static_cast<std::size_t>(x)];
      cov += sentCol[static_cast<std::size_t>(j)] * decodedCol[static_cast<std::size_t>(Wrap(j - c, n))];
    }
    peaks.emplace_back(std::fabs(cov), c);
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // The best of the strongest candidates, refined on a coarse grid of
  // pixels, then on all of them.
  struct Fit {
    double score = -1;
    int c = 0, v = 0;
    bool inverted = false;
  } best;
  const auto Try = [&](int c, int v, int rowStep, int colStep) {
    const Hits h = Count_Hits(p, s, Wrap(c, n), v, 0, height, rowStep, colStep);
    for (const bool inv : {false, true}) {
      const double score = h.Balanced(inv);
      if (score > best.score) best = {score, Wrap(c, n), v, inv};
    }
  };
  std::vector<int> tried;
  for (const auto& [cov, c] : peaks) {
    if (tried.size() >= 6) break;
    bool near = false;
    for (int t : tried) near = near || std::abs(Wrap(c - t + n / 2, n) - n / 2) < 20;
    if (near) continue;
    tried.push_back(c);
    for (int dv = -2; dv <= 2; ++dv) Try(c, bestV + dv, 4, 3);
  }
  // The coarse grid can settle a few pixels off the best start (a thin
  // chart at 360 lines per minute has under one sample per pixel): follow
  // the fine grid's improvement until it stops.
  for (int round = 0; round < 20; ++round) {
    const Fit around = best;
    for (int dc = -6; dc <= 6; ++dc)
      for (int dv = -1; dv <= 1; ++dv) Try(around.c + dc, around.v + dv, 2, 1);
    if (best.c == around.c && best.v == around.v && best.inverted == around.inverted) break;
  }
  const Hits all = Count_Hits(p, s, best.c, best.v, 0, height, 1, 1);
  result.agree = all.Plain(best.inverted);
  result.balanced = all.Balanced(best.inverted);
  result.inverted = best.inverted;

  // Slant: the best line start of each band of rows, a straight line
  // through them.
  constexpr int kBand = 30;
  constexpr int kReach = 150;
  std::vector<double> centres, starts;
  for (int from = 0; from + kBand <= height; from += kBand) {
    double bandBest = -1;
    int bandC = best.c;
    for (int dc = -kReach; dc <= kReach; ++dc) {
      const double score = Count_Hits(p, s, Wrap(best.c + dc, n), best.v, from, from + kBand, 1, 2).Balanced(best.inverted);
      if (score > bandBest) {
        bandBest = score;
        bandC = best.c + dc;
      }
    }
    if (bandBest < 0.6) continue;  // nothing recognisable in this band
    centres.push_back(from + kBand / 2.0);
    starts.push_back(bandC);
  }
  double lineStart = best.c;
  if (centres.size() >= 2) {
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      mx += centres[i];
      my += starts[i];
    }
    mx /= static_cast<double>(centres.size());
    my /= static_cast<double>(centres.size());
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      sxy += (centres[i] - mx) * (starts[i] - my);
      sxx += (centres[i] - mx) * (centres[i] - mx);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0;
    result.slant = 100.0 * slope * kShownPixels / n;
    lineStart = my - slope * mx;
  }
  // Positive: the decoded line starts after the pulse's leading edge.
  double wrapped = std::fmod(lineStart, n);
  if (wrapped > n / 2.0) wrapped -= n;
  if (wrapped <= -n / 2.0) wrapped += n;
  result.lineStart = wrapped;
}

// ---------------------------------------------------------------- the sweep

std::vector<Case> Cases(bool full, const std::vector<double>& carriers) {
  std::vector<Case> cases;
  const auto add = [&](Case c) { cases.push_back(std::move(c)); };
  const auto snr = [](double db) {
    char name[32];
    std::snprintf(name, sizeof name, "SNR %+g dB", db);
    Case c;
    c.name = name;
    c.snrDb = db;
    return c;
  };
  for (const double db : full ? std::vector<double>{20, 10, 5, 0, -3, -6} : std::vector<double>{10, 0, -3}) add(snr(db));
  for (const double hz : full ? std::vector<double>{-200, -100, 100, 200} : std::vector<double>{200}) {
    Case c = snr(10);
    c.offsetHz = hz;
    c.name = "offset " + std::string(hz > 0 ? "+" : "") + std::to_string(static_cast<int>(hz)) + " Hz, 10 dB";
    add(c);
  }
  for (const double hz : full ? std::vector<double>{-200, 200} : std::vector<double>{}) {
    Case c = snr(0);
    c.offsetHz = hz;
    c.name = "offset " + std::string(hz > 0 ? "+" : "") + std::to_string(static_cast<int>(hz)) + " Hz, 0 dB";
    add(c);
  }
  for (const double db : full ? std::vector<double>{10, 0} : std::vector<double>{10}) {
    for (const double ppm : {-200.0, -100.0, 100.0, 200.0}) {
      Case c = snr(db);
      c.clockPpm = ppm;
      c.name = "clock " + std::string(ppm > 0 ? "+" : "") + std::to_string(static_cast<int>(ppm)) + " ppm, " +
               std::to_string(static_cast<int>(db)) + " dB";
      add(c);
    }
  }
  for (const double db : full ? std::vector<double>{10, 0} : std::vector<double>{0}) {
    Case c = snr(db);
    c.phasing = Polarity::Inverse;
    c.name = "inverse phasing, " + std::to_string(static_cast<int>(db)) + " dB";
    add(c);
  }
  for (const double db : full ? std::vector<double>{20, 10, 0} : std::vector<double>{10}) {
    Case c = snr(db);
    c.fadingHz = 0.5;
    c.name = "fading 0.5 Hz, " + std::to_string(static_cast<int>(db)) + " dB";
    add(c);
  }
  for (const double hz : !carriers.empty() ? carriers : full ? std::vector<double>{1000, 1800, 2500} : std::vector<double>{1800}) {
    Case c = snr(10);
    c.carrierHz = hz;
    c.name = "carrier " + std::to_string(static_cast<int>(hz)) + " Hz, 10 dB";
    add(c);
  }
  // A carrier that comes on while the chart is being received: the start
  // signal and the phasing saw none.
  for (const double hz : !full ? std::vector<double>{} : !carriers.empty() ? carriers : std::vector<double>{1000, 1800, 2500}) {
    Case c = snr(10);
    c.carrierHz = hz;
    c.carrierMidPicture = true;
    c.name = "carrier " + std::to_string(static_cast<int>(hz)) + " Hz from mid-chart, 10 dB";
    add(c);
  }
  // AM (the envelope with the quadrature demodulator chosen, the raw
  // samples with the zero-crossing one).
  for (const double db : full ? std::vector<double>{20, 10, 5, 0, -3} : std::vector<double>{10, 0}) {
    Case c = snr(db);
    c.am = true;
    c.name = "AM, " + c.name;
    add(c);
  }
  for (const double hz : full ? std::vector<double>{-200, 200} : std::vector<double>{}) {
    Case c = snr(10);
    c.am = true;
    c.offsetHz = hz;
    c.name = "AM, offset " + std::string(hz > 0 ? "+" : "") + std::to_string(static_cast<int>(hz)) + " Hz, 10 dB";
    add(c);
  }
  {
    Case c = snr(10);
    c.am = true;
    c.fadingHz = 0.5;
    c.name = "AM, fading 0.5 Hz, 10 dB";
    add(c);
  }
  // Recordings that begin inside the phasing lines, 20 of them left: no
  // clock error (the picture must stay straight) and the sound card's.
  for (const double ppm : full ? std::vector<double>{0, -200, -100, 100, 200} : std::vector<double>{0, -200, 200}) {
    for (const Polarity phasing : {Polarity::Normal, Polarity::Inverse}) {
      Case c = snr(10);
      c.clockPpm = ppm;
      c.phasing = phasing;
      c.fromPhasing = true;
      c.name = std::string("from the phasing lines, ") + (phasing == Polarity::Inverse ? "inverse, " : "") +
               (ppm == 0 ? std::string() : "clock " + std::string(ppm > 0 ? "+" : "") +
                                               std::to_string(static_cast<int>(ppm)) + " ppm, ") +
               "10 dB";
      add(c);
    }
  }
  // The charts like the ones stations send.
  for (const ChartContent content : {ChartContent::Text, ChartContent::Table, ChartContent::Coast,
                                     ChartContent::Band, ChartContent::Satellite}) {
    const std::string chart = std::string(Chart_Content_Name(content)) + ": ";
    for (const double db : full ? std::vector<double>{10, 0, -3} : std::vector<double>{10, 0}) {
      Case c = snr(db);
      c.content = content;
      c.name = chart + c.name;
      add(c);
    }
    {
      Case c = snr(10);
      c.content = content;
      c.phasing = Polarity::Inverse;
      c.name = chart + "inverse phasing, 10 dB";
      add(c);
    }
    for (const double ppm : full ? std::vector<double>{-200, 200} : std::vector<double>{}) {
      Case c = snr(10);
      c.content = content;
      c.clockPpm = ppm;
      c.name = chart + "clock " + std::string(ppm > 0 ? "+" : "") + std::to_string(static_cast<int>(ppm)) +
               " ppm, 10 dB";
      add(c);
    }
  }
  return cases;
}

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr,
               "bench_decode_quality: %s\n"
               "usage: bench_decode_quality [--full] [--demod zc|quad|both] [--only TEXT] [--lines N] [--lpm N] "
               "[--seed N] [--seeds N] [--jobs N] [--carrier HZ]...\n",
               what);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("an option lacks its value");
      return argv[++i];
    };
    if (a == "--full") {
      o.full = true;
    } else if (a == "--quick") {
      o.full = false;
    } else if (a == "--demod") {
      const std::string v = value();
      if (v == "zc") o.demods = {0};
      else if (v == "quad") o.demods = {1};
      else if (v == "both") o.demods = {0, 1};
      else Usage("--demod takes zc, quad or both");
    } else if (a == "--only") {
      o.only = value();
    } else if (a == "--lines") {
      o.lines = std::atoi(value().c_str());
      if (o.lines < 60 || o.lines > 2000) Usage("--lines takes 60 to 2000");
    } else if (a == "--lpm") {
      o.lpm = std::atoi(value().c_str());
      if (kDrumSpeeds[Drum_Index(o.lpm)] != o.lpm) Usage("--lpm takes 60, 90, 120, 180, 240 or 360");
    } else if (a == "--carrier") {
      const double hz = std::atof(value().c_str());
      if (!(hz > 0 && hz < 4000)) Usage("--carrier takes 1 to 3999 Hz");
      o.carriers.push_back(hz);
    } else if (a == "--seed") {
      o.seed = static_cast<std::uint64_t>(std::atoll(value().c_str()));
    } else if (a == "--seeds") {
      o.seeds = std::atoi(value().c_str());
      if (o.seeds < 1 || o.seeds > 1000) Usage("--seeds takes 1 to 1000");
    } else if (a == "--phasing-left") {
      o.phasingLeft = std::atoi(value().c_str());
      if (o.phasingLeft < 1 || o.phasingLeft > 600) Usage("--phasing-left takes 1 to 600");
    } else if (a == "--jobs") {
      o.jobs = std::atoi(value().c_str());
      if (o.jobs < 1 || o.jobs > 64) Usage("--jobs takes 1 to 64");
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  return o;
}

// What the recording carries: the picture of a decoder that gave each
// sample exactly the tone sent in it. The generator gives a sample the
// chart pixel under it, so once a pixel lasts less than about two samples
// (from 180 lines per minute at 8000 samples a second) thin strokes lose
// pixels in the sending, and from 240 on, where a line has fewer samples
// than the chart has pixels, some pixels are never sent at all. The judge
// counts them against every decoder.
Picture Ideal_Picture(const FaxTransmission& tx, const Sent& s) {
  std::size_t segment = 0;
  while (segment < tx.segments.size() && tx.segments[segment].kind != SegmentKind::Picture) ++segment;
  Picture p;
  p.width = s.lineSamples;
  for (int r = 0; r < s.chart->height; ++r) {
    const std::int64_t first = Line_Start_Sample(tx, segment, r, kRate);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.width));
    for (int j = 0; j < p.width; ++j) row[static_cast<std::size_t>(j)] = Tone_At(tx, kRate, first + j).brightness < 0.5;
    p.rows.push_back(std::move(row));
  }
  return p;
}

// The broadcast of one case: the standard one, or what a recording that
// begins inside its phasing lines holds.
FaxTransmission Case_Transmission(const Case& c, const std::shared_ptr<const GreyImage>& chart, int lpm,
                                  int phasingLeft) {
  if (!c.fromPhasing) return Standard_Transmission(chart, lpm, 576, 30, c.phasing);
  FaxTransmission tx = Standard_Transmission(chart, lpm, 576, phasingLeft, c.phasing);
  std::erase_if(tx.segments, [](const SignalSegment& s) { return s.kind == SegmentKind::Start; });
  return tx;
}

// One case, one demodulator, one seed: rendered, decoded, judged.
Result Run_One(const Case& c, const std::shared_ptr<const GreyImage>& chart, const Options& o, int demod,
               std::uint64_t seed) {
  const FaxTransmission tx = Case_Transmission(c, chart, o.lpm, o.phasingLeft);
  Case rendered = c;
  if (c.carrierMidPicture) rendered.carrierFrom = 5.0 + (30 + chart->height / 2.0) * 60.0 / o.lpm;
  const std::vector<std::uint8_t> recording = Recording(tx, rendered, seed);
  const Sent sent = Sent_Chart(*chart, tx, o.lpm);
  const auto begin = std::chrono::steady_clock::now();
  Result r;
  const std::uint8_t mode = c.fromPhasing ? kModeAuto : kModeHalfAuto;
  const Picture picture = Decode(recording, o.lpm, demod, c.am, mode, r);
  if (r.started) Judge(picture, sent, r);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return r;
}

struct Task {
  std::size_t row = 0;  // the case and demodulator it belongs to
  std::size_t caseIndex = 0;
  int demod = 0;
  std::uint64_t seed = 0;
  pid_t pid = -1;
  int pipe = -1;
};

// The decodings in processes of their own (the engine's state is one per
// process), at most `jobs` at once; each child writes its Result into a pipe.
std::vector<std::vector<Result>> Run_All(const std::vector<Case>& cases,
                                         const std::vector<std::shared_ptr<const GreyImage>>& charts,
                                         const std::vector<std::pair<std::size_t, int>>& rows, const Options& o) {
  std::vector<Task> pending;
  for (std::size_t row = 0; row < rows.size(); ++row)
    for (int k = 0; k < o.seeds; ++k) {
      Task t;
      t.row = row;
      t.caseIndex = rows[row].first;
      t.demod = rows[row].second;
      t.seed = o.seed + static_cast<std::uint64_t>(k);
      pending.push_back(t);
    }
  std::vector<std::vector<Result>> results(rows.size());
  std::vector<Task> running;
  std::size_t next = 0;
  std::fflush(stdout);
  while (next < pending.size() || !running.empty()) {
    while (next < pending.size() && static_cast<int>(running.size()) < o.jobs) {
      Task t = pending[next++];
      int fds[2];
      if (::pipe(fds) != 0) {
        std::perror("bench_decode_quality: pipe");
        std::exit(1);
      }
      t.pid = ::fork();
      if (t.pid < 0) {
        std::perror("bench_decode_quality: fork");
        std::exit(1);
      }
      if (t.pid == 0) {
        ::close(fds[0]);
        const Result r = Run_One(cases[t.caseIndex], charts[t.caseIndex], o, t.demod, t.seed);
        const bool written = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        ::_exit(written ? 0 : 1);
      }
      ::close(fds[1]);
      t.pipe = fds[0];
      running.push_back(t);
    }
    int status = 0;
    const pid_t done = ::wait(&status);
    if (done < 0) break;
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (running[i].pid != done) continue;
      Result r;
      if (::read(running[i].pipe, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
        std::fprintf(stderr, "bench_decode_quality: a decoding (%s, seed %llu) ended without a result\n",
                     cases[running[i].caseIndex].name.c_str(), static_cast<unsigned long long>(running[i].seed));
        r = Result{};
      }
      ::close(running[i].pipe);
      results[running[i].row].push_back(r);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return results;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// The value farthest from none, with its sign.
double Farthest(const std::vector<double>& v) {
  double far = 0;
  for (const double x : v)
    if (std::fabs(x) > std::fabs(far)) far = x;
  return far;
}

// One table row: the median over the seeds and, in brackets, the worst.
void Print_Row(const Case& c, int demod, const std::vector<Result>& results, int width) {
  const char* chain = c.am ? (demod == 0 ? "raw samples" : "envelope") : (demod == 0 ? "zero-crossing" : "quadrature");
  std::vector<double> agree, balanced, start, slant, tuned;
  int started = 0, stopped = 0, negative = 0;
  for (const Result& r : results) {
    stopped += r.stopped;
    // A picture never begun is wholly wrong: it counts as 0 % agreement.
    agree.push_back(r.started ? 100 * r.agree : 0);
    balanced.push_back(r.started ? 100 * r.balanced : 0);
    if (!r.started) continue;
    ++started;
    negative += r.inverted;
    start.push_back(r.lineStart);
    slant.push_back(r.slant);
    tuned.push_back(r.tunedHz);
  }
  const int n = static_cast<int>(results.size());
  std::printf("| %s | %s | %d/%d | %d/%d | %.1f (%.1f) | %.1f (%.1f) | %d/%d |", c.name.c_str(), chain, started, n,
              stopped, n, Median(agree), *std::min_element(agree.begin(), agree.end()), Median(balanced),
              *std::min_element(balanced.begin(), balanced.end()), negative, started);
  if (started == 0) {
    std::printf(" - | - | - |\n");
  } else {
    const double ms = Median(start);
    std::printf(" %+.0f (%+.0f) = %+.2f %% | %+.1f (%+.1f) | %s |\n", ms, Farthest(start), 100.0 * ms / width,
                Median(slant), Farthest(slant),
                demod == 1 && !c.am ? std::to_string(static_cast<int>(std::lround(Median(tuned)))).c_str() : "-");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const int lines = o.lines > 0 ? o.lines : (o.full ? 300 : 120);
  const auto chart = std::make_shared<GreyImage>(Draw_Weather_Chart(1720, lines));

  std::printf("Decoding quality: %d-line chart, %d lines per minute, IOC 576, --standard, seeds %llu to %llu "
              "(%s sweep)\n\n",
              lines, o.lpm, static_cast<unsigned long long>(o.seed),
              static_cast<unsigned long long>(o.seed + static_cast<std::uint64_t>(o.seeds) - 1),
              o.full ? "full" : "quick");
  const int lineSamples = static_cast<int>(std::lround(kRate * 60.0 / o.lpm));
  {
    const FaxTransmission tx = Standard_Transmission(chart, o.lpm, 576, 30, Polarity::Normal);
    const Sent sent = Sent_Chart(*chart, tx, o.lpm);
    const Hits h = Count_Hits(Ideal_Picture(tx, sent), sent, 0, 0, 0, chart->height, 1, 1);
    std::printf("What the recording carries: a line holds %d samples for the chart's %d pixels, and a decoder\n"
                "that gave each sample exactly the tone sent in it would agree on %.1f %% (balanced %.1f %%).\n\n",
                sent.lineSamples - sent.pulse, chart->width, 100 * h.Plain(false), 100 * h.Balanced(false));
  }
  const auto begin = std::chrono::steady_clock::now();
  const std::vector<Case> all = Cases(o.full, o.carriers);
  std::vector<Case> cases;
  std::vector<std::shared_ptr<const GreyImage>> charts;
  std::vector<std::shared_ptr<const GreyImage>> drawn(6);
  for (const Case& c : all) {
    if (!o.only.empty() && c.name.find(o.only) == std::string::npos) continue;
    auto& kept = drawn[static_cast<std::size_t>(c.content)];
    if (!kept) {
      kept = c.content == ChartContent::Drawn ? chart
                                              : std::make_shared<GreyImage>(Draw_Chart_Content(c.content, 1720, lines));
    }
    cases.push_back(c);
    charts.push_back(kept);
  }
  // What the recording carries of each other chart of the cases.
  for (std::size_t k = 1; k < drawn.size(); ++k) {
    if (!drawn[k]) continue;
    const FaxTransmission tx = Standard_Transmission(drawn[k], o.lpm, 576, 30, Polarity::Normal);
    const Sent sent = Sent_Chart(*drawn[k], tx, o.lpm);
    const Hits h = Count_Hits(Ideal_Picture(tx, sent), sent, 0, 0, 0, drawn[k]->height, 1, 1);
    std::printf("The %s chart: the recording carries %.1f %% (balanced %.1f %%).\n",
                Chart_Content_Name(static_cast<ChartContent>(k)), 100 * h.Plain(false), 100 * h.Balanced(false));
  }
  std::printf("\n");
  std::printf("Median over the seeds (worst seed in brackets).\n\n");
  std::printf("| case | demodulator | start | stop | agree %% | balanced %% | negative | line start px | "
              "slant px of 1810 per 100 lines | tuning Hz |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<std::pair<std::size_t, int>> rows;
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const int demod : o.demods) rows.emplace_back(i, demod);
  const std::vector<std::vector<Result>> results = Run_All(cases, charts, rows, o);
  for (std::size_t row = 0; row < rows.size(); ++row)
    Print_Row(cases[rows[row].first], rows[row].second, results[row], lineSamples);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("\n(%.1f s)\n", took);
  return 0;
}
