// Transmission timeline and the converter-level renderers.
#include "tools/siggen.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/siggen_timeline.h"

namespace {

constexpr std::uint8_t kModemCts = 0x10;
constexpr std::uint8_t kModemDsr = 0x20;

// Seeds of the separate noise streams, so that level noise, audio noise
// segments and added audio noise never repeat each other's values.
constexpr std::uint64_t kLevelNoiseStream = 0x6c6576656c6e6f69ULL;

bool Is_Lined(SegmentKind kind) {
  return kind == SegmentKind::Phasing || kind == SegmentKind::Picture;
}

// A missing image or a negative count gives 0 lines, so durations can be computed without a crash
// before the transmission is checked.
int Segment_Lines(const SignalSegment& seg) {
  if (seg.kind == SegmentKind::Phasing) return std::max(seg.lines, 0);
  if (seg.kind == SegmentKind::Picture) return seg.image ? seg.image->height : 0;
  return 0;
}

// Line of a lined segment that holds sample s (start[i] <= s < start[i+1]).
std::int64_t Line_Of(const SignalTimeline& tl, std::size_t i, std::int64_t s, int lines) {
  // Dividing by the nominal line length gives a first guess without a search; the loops below then
  // settle it against the rounded line starts.
  const double rel = static_cast<double>(s - tl.startSample[i]);
  std::int64_t k = tl.lineSamples > 0 ? static_cast<std::int64_t>(rel / tl.lineSamples) : 0;
  // lines must be at least 1 or the bounds would cross. That holds because Timeline_Tone does not
  // select an empty segment.
  k = std::clamp<std::int64_t>(k, 0, lines - 1);
  // The float guess can miss by one where a line start was rounded.
  while (k > 0 && Timeline_Line_Start(tl, i, k) > s) --k;
  while (k + 1 < lines && Timeline_Line_Start(tl, i, k + 1) <= s) ++k;
  return k;
}

// At 300 Hz and 8000 samples per second each sample advances 0.075 half-cycles: sample 13 (0.975)
// is still white, sample 14 (1.05) is black. At 0 Hz the count stays 0, so the segment is steady
// white.
double Alternation(const SignalTimeline& tl, std::size_t i, std::int64_t s, double hz) {
  // Half-cycles since the segment began; even ones are white.
  const double halves = 2.0 * hz * static_cast<double>(s - tl.startSample[i]) / tl.samplesPerSecond;
  const auto half = static_cast<std::int64_t>(std::floor(halves));
  return (half % 2 == 0) ? 1.0 : 0.0;
}

double Lined_Brightness(const SignalTimeline& tl, std::size_t i, std::int64_t s,
                        const SignalSegment& seg) {
  const int lines = Segment_Lines(seg);
  const std::int64_t k = Line_Of(tl, i, s, lines);
  const std::int64_t begin = Timeline_Line_Start(tl, i, k);
  // Measured between rounded starts, because lines may differ by one sample: at 100.4 samples per
  // line the starts are 0, 100, 201 and 301, so the lengths are 100, 101 and 100.
  const std::int64_t length = Timeline_Line_Start(tl, i, k + 1) - begin;
  const std::int64_t o = s - begin;
  double b;
  if (o < tl.pulse) {
    b = 1.0;  // the white line-start pulse
  } else if (seg.kind == SegmentKind::Phasing) {
    b = 0.0;
  } else {
    const GreyImage& img = *seg.image;
    const std::int64_t content = length - tl.pulse;
    // Multiplying before dividing keeps the fraction. With 905 samples, a pulse of 45 and 1720
    // columns, offset 50 gives 5 * 1720 / 860 = column 10. No blending is done, so here every
    // second column is shown.
    std::int64_t x = content > 0 ? (o - tl.pulse) * img.width / content : 0;
    x = std::clamp<std::int64_t>(x, 0, img.width - 1);
    b = img.pixels[static_cast<std::size_t>(k * img.width + x)] / 255.0;
  }
  // Applied last, so the pulse is exchanged as well: an inverse phasing line is a black pulse
  // followed by white.
  return seg.polarity == Polarity::Inverse ? 1.0 - b : b;
}

std::uint8_t Level_Value(const LevelFormat& f, const ToneSample& t, std::int64_t s) {
  switch (t.kind) {
    case SegmentKind::Silence:
      // Silence carries brightness 0, which the default branch would turn into black, so it needs
      // its own case.
      return f.white;
    case SegmentKind::Noise: {
      // The value depends only on the seed and the absolute sample number, so a line gets the same
      // noise whether it is rendered alone or with the others.
      const double u = Noise_Uniform(f.seed ^ kLevelNoiseStream, static_cast<std::uint64_t>(s));
      if (!f.grey) return u < 0.5 ? f.black : f.white;
      return static_cast<std::uint8_t>(std::lround(f.black + (f.white - f.black) * u));
    }
    default:
      if (!f.grey) return t.brightness < 0.5 ? f.black : f.white;
      // The difference is a signed int, so black may lie above white: with black 255 and white 0,
      // brightness 0.25 gives 255 - 63.75, rounded to 191.
      return static_cast<std::uint8_t>(std::lround(f.black + (f.white - f.black) * t.brightness));
  }
}

double Level_Rate(const FaxTransmission& tx, int samplesPerLine) {
  // 905 samples per line at 120 lines per minute give 1810 samples per second.
  return samplesPerLine * tx.linesPerMinute / 60.0;
}

}  // namespace

// ---------------------------------------------------------------- noise

std::uint64_t Noise_Bits(std::uint64_t seed, std::uint64_t index) {
  // splitmix64 of a mix of both: cheap, well spread, no state.
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + index + 0x632BE59BD9B4E019ULL;
  // The shifts bring high bits down before each multiplication, which only carries upwards.
  // Overflow is intended: unsigned arithmetic wraps modulo 2^64.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // A second round keeps neighbouring seeds from giving shifted copies.
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double Noise_Uniform(std::uint64_t seed, std::uint64_t index) {
  // The top 53 bits are as many as a double holds exactly, so the result is a multiple of 2^-53 in
  // [0, 1) and cannot round up to 1.
  return static_cast<double>(Noise_Bits(seed, index) >> 11) * 0x1.0p-53;
}

double Noise_Gaussian(std::uint64_t seed, std::uint64_t index) {
  // Box-Muller on two uniforms of this index; u1 in (0, 1] keeps log finite.
  const double u1 = 1.0 - Noise_Uniform(seed, 2 * index);
  // Index n uses draws 2n and 2n + 1, so no two samples share one: index 3 takes 6 and 7.
  const double u2 = Noise_Uniform(seed, 2 * index + 1);
  // The sine partner of the pair is dropped, which keeps each value independent of call order. u1
  // is at least 2^-53, so the magnitude stays below about 8.6.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// ---------------------------------------------------------------- segments

SignalSegment Start_Signal(double alternationHz, double seconds) {
  SignalSegment s;
  s.kind = SegmentKind::Start;
  s.alternationHz = alternationHz;
  s.seconds = seconds;
  return s;
}

SignalSegment Phasing_Lines(int lines, Polarity polarity) {
  SignalSegment s;
  s.kind = SegmentKind::Phasing;
  s.lines = lines;
  s.polarity = polarity;
  return s;
}

SignalSegment Picture_Lines(std::shared_ptr<const GreyImage> image, Polarity polarity) {
  SignalSegment s;
  s.kind = SegmentKind::Picture;
  // The segment shares ownership of the image, so copies of a transmission point to the same
  // pixels.
  s.image = std::move(image);
  s.polarity = polarity;
  return s;
}

SignalSegment Stop_Signal(double alternationHz, double seconds) {
  // Same waveform as a start signal, but the kind must differ: Render_Serial_Line picks the flag
  // by it.
  SignalSegment s = Start_Signal(alternationHz, seconds);
  s.kind = SegmentKind::Stop;
  return s;
}

SignalSegment Constant_Level(double level, double seconds) {
  SignalSegment s;
  s.kind = SegmentKind::Constant;
  s.level = level;
  s.seconds = seconds;
  return s;
}

SignalSegment Silence(double seconds) {
  SignalSegment s;
  s.kind = SegmentKind::Silence;
  s.seconds = seconds;
  return s;
}

SignalSegment Noise(double seconds) {
  SignalSegment s = Silence(seconds);
  s.kind = SegmentKind::Noise;
  return s;
}

double Start_Hz_For_Ioc(int ioc) {
  if (ioc == 576) return 300.0;
  if (ioc == 288) return 675.0;
  // Not an error by itself: Check_Transmission accepts 0 Hz, and the signal then renders as steady
  // white.
  return 0.0;
}

FaxTransmission Standard_Transmission(std::shared_ptr<const GreyImage> image, int linesPerMinute,
                                      int ioc, int phasingLines, Polarity phasing,
                                      double leadSeconds) {
  FaxTransmission tx;
  tx.linesPerMinute = linesPerMinute;
  // The lead segment is left out when it would be empty, which shifts the indexes: the picture is
  // segment 3 with a lead and 2 without, counted from 0.
  if (leadSeconds > 0) tx.segments.push_back(Silence(leadSeconds));
  tx.segments.push_back(Start_Signal(Start_Hz_For_Ioc(ioc), 5.0));
  tx.segments.push_back(Phasing_Lines(phasingLines, phasing));
  tx.segments.push_back(Picture_Lines(std::move(image)));
  tx.segments.push_back(Stop_Signal(450.0, 5.0));
  tx.segments.push_back(Constant_Level(0.0, 10.0));
  return tx;
}

FaxTransmission Demo_Transmission() {
  auto chart = std::make_shared<const GreyImage>(Draw_Weather_Chart(1720, 150));
  // The 111 seconds are 1 of silence, 5 of start signal, 15 of phasing, 75 of picture, 5 of stop
  // signal and 10 of black.
  return Standard_Transmission(std::move(chart), 120, 576, 30, Polarity::Normal, 1.0);
}

std::string Check_Transmission(const FaxTransmission& tx) {
  if (tx.linesPerMinute < 60 || tx.linesPerMinute > 360)
    return "lines per minute must be 60 to 360, not " + std::to_string(tx.linesPerMinute);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // level test below does the same.
  if (!(tx.pulseFraction >= 0 && tx.pulseFraction <= 0.5))
    return "the line-start pulse must be 0 to 0.5 of a line";
  for (std::size_t i = 0; i < tx.segments.size(); ++i) {
    const SignalSegment& s = tx.segments[i];
    const std::string where = "segment " + std::to_string(i + 1) + ": ";
    // Applies to all kinds, even lined ones that ignore seconds. Messages number the segments from
    // 1.
    if (!std::isfinite(s.seconds) || s.seconds < 0) return where + "duration must be 0 or more seconds";
    if (!std::isfinite(s.alternationHz) || s.alternationHz < 0)
      return where + "alternation must be 0 Hz or more";
    if (s.kind == SegmentKind::Phasing && s.lines < 0) return where + "negative number of lines";
    if (s.kind == SegmentKind::Constant && !(s.level >= 0 && s.level <= 1))
      return where + "level must be 0 (black) to 1 (white)";
    // Lined_Brightness indexes the pixels without a bounds test, so their count must match width *
    // height exactly.
    if (s.kind == SegmentKind::Picture &&
        (!s.image || s.image->width < 1 || s.image->height < 1 ||
         s.image->pixels.size() != static_cast<std::size_t>(s.image->width) * s.image->height))
      return where + "picture without a usable image";
  }
  return "";
}

double Segment_Seconds(const FaxTransmission& tx, const SignalSegment& segment) {
  // A lined segment's own seconds field is ignored: 30 phasing lines at 120 per minute last 15
  // seconds.
  if (Is_Lined(segment.kind)) return Segment_Lines(segment) * 60.0 / tx.linesPerMinute;
  return segment.seconds;
}

double Transmission_Seconds(const FaxTransmission& tx) {
  double t = 0;
  for (const SignalSegment& s : tx.segments) t += Segment_Seconds(tx, s);
  return t;
}

// ---------------------------------------------------------------- timeline

SignalTimeline Make_Timeline(const FaxTransmission& tx, double samplesPerSecond) {
  SignalTimeline tl;
  // Only a pointer is kept, so tx must outlive the timeline and its segments must not change
  // meanwhile.
  tl.tx = &tx;
  tl.samplesPerSecond = samplesPerSecond;
  tl.lineSeconds = 60.0 / tx.linesPerMinute;
  tl.lineSamples = samplesPerSecond * tl.lineSeconds;
  // Taken from the nominal line length, so the pulse is equally long on all lines even where
  // rounding makes a line one sample longer.
  tl.pulse = static_cast<int>(std::lround(tx.pulseFraction * tl.lineSamples));
  double t = 0;
  for (const SignalSegment& s : tx.segments) {
    tl.startSeconds.push_back(t);
    // Each start is rounded from the unrounded running time, so rounding errors do not add up over
    // the segments.
    tl.startSample.push_back(std::llround(t * samplesPerSecond));
    // Lined segments add their lines one at a time in Timeline_Line_Start;
    // the same sum here keeps a segment's end equal to its last line's end.
    if (Is_Lined(s.kind))
      t = t + Segment_Lines(s) * tl.lineSeconds;
    else
      t = t + s.seconds;
  }
  // One entry more than there are segments: the end of the transmission, which also serves as the
  // total sample count and closes the last segment.
  tl.startSeconds.push_back(t);
  tl.startSample.push_back(std::llround(t * samplesPerSecond));
  return tl;
}

std::int64_t Timeline_Line_Start(const SignalTimeline& tl, std::size_t i, std::int64_t k) {
  return std::llround((tl.startSeconds[i] + static_cast<double>(k) * tl.lineSeconds) *
                      tl.samplesPerSecond);
}

ToneSample Timeline_Tone(const SignalTimeline& tl, std::int64_t s) {
  const std::size_t count = tl.tx->segments.size();
  // Past this test s lies inside the timeline, so the search below must find a real segment.
  if (s < 0 || s >= tl.startSample[count]) return {SegmentKind::Silence, 0.0, count};
  // Last segment that begins at or before s; empty segments are skipped
  // because the next one begins at the same sample.
  const auto it = std::upper_bound(tl.startSample.begin(), tl.startSample.end(), s);
  // The first start is 0 and s is not negative, so at least one entry precedes the found one and
  // the subtraction cannot wrap. With starts 0, 0, 500, sample 0 yields index 1, passing over the
  // empty segment 0.
  const std::size_t i = static_cast<std::size_t>(it - tl.startSample.begin()) - 1;
  const SignalSegment& seg = tl.tx->segments[i];
  switch (seg.kind) {
    case SegmentKind::Start:
    case SegmentKind::Stop:
      return {seg.kind, Alternation(tl, i, s, seg.alternationHz), i};
    case SegmentKind::Phasing:
    case SegmentKind::Picture:
      return {seg.kind, Lined_Brightness(tl, i, s, seg), i};
    case SegmentKind::Constant:
      return {seg.kind, seg.level, i};
    case SegmentKind::Silence:
    case SegmentKind::Noise:
      break;
  }
  // The 0.0 is only a filler for silence and noise; Level_Value chooses their output from the
  // kind.
  return {seg.kind, 0.0, i};
}

std::int64_t Segment_Start_Sample(const FaxTransmission& tx, std::size_t index,
                                  double samplesPerSecond) {
  const SignalTimeline tl = Make_Timeline(tx, samplesPerSecond);
  return tl.startSample[std::min(index, tx.segments.size())];
}

std::int64_t Line_Start_Sample(const FaxTransmission& tx, std::size_t index, int line,
                               double samplesPerSecond) {
  const SignalTimeline tl = Make_Timeline(tx, samplesPerSecond);
  // line is not checked against the segment's count; a larger one simply continues the grid past
  // its end.
  return Timeline_Line_Start(tl, std::min(index, tx.segments.size()), line);
}

int Pulse_Samples(const FaxTransmission& tx, double samplesPerSecond) {
  return Make_Timeline(tx, samplesPerSecond).pulse;
}

ToneSample Tone_At(const FaxTransmission& tx, double samplesPerSecond, std::int64_t s) {
  // The temporary timeline lives until the call returns, and the result is a plain value that does
  // not refer to it.
  return Timeline_Tone(Make_Timeline(tx, samplesPerSecond), s);
}

// ---------------------------------------------------------------- converter levels

std::int64_t Level_Line_Count(const FaxTransmission& tx, int samplesPerLine) {
  // Also keeps the division below from dividing by zero.
  if (samplesPerLine < 1) return 0;
  const std::int64_t total =
      Make_Timeline(tx, Level_Rate(tx, samplesPerLine)).startSample.back();
  // Rounds up: 1000 samples at 300 per line need 4 lines.
  return (total + samplesPerLine - 1) / samplesPerLine;
}

void Render_Level_Line(const FaxTransmission& tx, int samplesPerLine, const LevelFormat& format,
                       std::int64_t line, std::uint8_t* out) {
  const SignalTimeline tl = Make_Timeline(tx, Level_Rate(tx, samplesPerLine));
  // Tone and noise both use the sample number within the whole transmission, which is why a single
  // line equals the same part of Render_Levels. Beyond the end the tone is silence, so the rest is
  // white.
  const std::int64_t first = line * samplesPerLine;
  for (int j = 0; j < samplesPerLine; ++j)
    out[j] = Level_Value(format, Timeline_Tone(tl, first + j), first + j);
}

std::vector<std::uint8_t> Render_Levels(const FaxTransmission& tx, int samplesPerLine,
                                        const LevelFormat& format) {
  const std::int64_t lines = Level_Line_Count(tx, samplesPerLine);
  // A samplesPerLine below 1 gives 0 lines, thus an empty result.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(lines * samplesPerLine));
  // Laid out once for all samples; calling Tone_At in the loop would rebuild it for each one.
  const SignalTimeline tl = Make_Timeline(tx, Level_Rate(tx, samplesPerLine));
  for (std::int64_t s = 0; s < static_cast<std::int64_t>(out.size()); ++s)
    out[static_cast<std::size_t>(s)] = Level_Value(format, Timeline_Tone(tl, s), s);
  return out;
}

void Status_Polls_From_Levels(StatusPollState& state, const std::uint8_t* levels,
                              std::size_t count, std::uint8_t* polls) {
  for (std::size_t i = 0; i < count; ++i) {
    // Starting with CTS off, levels 1, 1, 0, 1 give on, off, off, on. The state is updated in
    // place, so blocks must be passed in order.
    if (levels[i] & 1) state.ctsOn = !state.ctsOn;
    polls[i] = state.ctsOn ? kModemCts : 0;
  }
}

void Comparator_Polls_From_Levels(const std::uint8_t* levels, std::size_t count,
                                  std::uint8_t* polls) {
  // Unlike the status-line polls, each result depends on its own level alone, so no state is
  // carried.
  for (std::size_t i = 0; i < count; ++i) polls[i] = (levels[i] & 1) ? kModemDsr : 0;
}

int Serial_Chars_Per_Second(int baud, int dataBits, bool twoStopBits) {
  // The 2 stands for the start bit and one stop bit: 9600 baud with 8 data bits gives 960
  // characters per second, and with two stop bits 9600 / 11 = 872.
  const int bitsPerChar = dataBits + 2 + (twoStopBits ? 1 : 0);
  return bitsPerChar > 0 ? baud / bitsPerChar : 0;
}

void Render_Serial_Line(const FaxTransmission& tx, int samplesPerLine, const SerialFormat& format,
                        std::int64_t line, std::uint8_t* out) {
  const SignalTimeline tl = Make_Timeline(tx, Level_Rate(tx, samplesPerLine));
  // Keeps the mask within one byte whatever the format holds: 5 bits give 31, 8 give 255.
  const int bits = std::clamp(format.dataBits, 5, 8);
  const auto mask = static_cast<std::uint8_t>((1u << bits) - 1);
  const std::int64_t first = line * samplesPerLine;
  for (int j = 0; j < samplesPerLine; ++j) {
    const ToneSample t = Timeline_Tone(tl, first + j);
    std::uint8_t c = Level_Value(format.levels, t, first + j);
    // Set before masking, so with 7 data bits a flag of 0x80 disappears while 0x40 is kept.
    if (t.kind == SegmentKind::Start) c |= format.startFlag;
    if (t.kind == SegmentKind::Stop) c |= format.stopFlag;
    out[j] = c & mask;
  }
}
