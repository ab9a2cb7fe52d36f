// Test-signal generator: a weather-fax transmission described as a list of
// segments (start signal, phasing, picture, stop signal, constant tone,
// silence, noise) and rendered as what each kind of converter delivers:
// converter-level lines, status-line polls, comparator DSR polls, serial
// data characters, and FM/AM audio with optional noise, to memory, in
// blocks or into WAV files. It also reads and writes PGM/PBM images and
// draws a weather-chart-like picture for the demo.
//
// This library links nothing of KIVO, so the engine tests, kivo-decode and
// the demo backend can all use it.
//
// The time model (everything below follows from it)
// ------------------------------------------------
// A transmission is a timeline in seconds. Each segment lasts either a time
// (start, stop, constant, silence, noise: `seconds`) or a number of
// transmission lines of 60 / lpm seconds each (phasing: `lines`; picture:
// one line per image row). A renderer samples the timeline at r samples per
// second; sample s is taken at time s / r. Segment i begins at sample
// S_i = round(T_i * r), T_i being the sum of the durations before it; line
// k of a phasing or picture segment begins at sample
// round((T_i + k * 60 / lpm) * r), so lines stay on a drift-free grid even
// when r * 60 / lpm is not a whole number.
//
// Converter-level renderers are given the receiver's samples per line n
// instead of a rate: r = n * lpm / 60, so every transmission line is exactly
// n samples and a segment that lasts a whole number of lines starts on a
// receiver line boundary (a leading silence of any length moves it).
//
// Inside a phasing or picture line of L samples (L = the distance to the
// next line start) the first P = round(pulseFraction * r * 60 / lpm)
// samples are the line-start pulse (white; 5 % by default, 25 ms at 120
// lines per minute). The picture content fills the rest: sample j of the
// line (P <= j < L) shows image column x = (j - P) * W / (L - P) (integer
// division, W = image width) of image row k. For n = 905 that is a 45-sample
// pulse followed by 860 content samples; for 8000 samples/s at 120 lines per
// minute a 200-sample pulse and 3800 content samples. Without a leading
// silence, receiver line i of a converter-level rendering is exactly one
// transmission line; a receiver that takes the line start d samples into the
// pulse (0 <= d < P) sees P - d pulse samples, the L - P content samples,
// then the first d samples of the next line's pulse.
//
// Alternation: a start or stop signal "at f Hz" is a square wave of f full
// cycles per second. Each cycle is white for its first half and black for
// its second half (phase counted from the segment's first sample), so every
// cycle holds exactly one white-to-black and one black-to-white change. At
// 120 lines per minute 300 Hz makes 150 cycles per line: a tone detector
// that counts rising edges of bit 0 per line sees 150 (±1 at the line ends,
// depending on where the cycles fall) when black is the level with bit 0
// set, and the same count with the other polarity.
//
// Tone values: the timeline yields a brightness per sample, 0 = black and
// 1 = white (grey in between, from the image); renderers map it.
//
// A pulse of exactly 5 % sits on the receiver's polarity threshold when the
// line length is a multiple of 20 samples (4000: a 200-sample pulse, while an
// inverse phasing line is recognised only with fewer than 200); a test that
// needs a margin there sets pulseFraction a little lower.
//
// Threads: every function here works only on its arguments (no globals), so
// any thread may call it; none blocks except for the file functions' I/O.
// Renderers expect a transmission that Check_Transmission accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- images

// A grey picture, rows top to bottom, one byte per pixel: 0 black, 255 white.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row after row
};

enum class PnmKind { PbmAscii, PgmAscii, PbmRaw, PgmRaw };  // P1, P2, P4, P5

// Reads a PBM (P1, P4) or PGM (P2, P5, maxval up to 65535) file into grey
// values (PBM: 1 = black = 0; PGM: scaled to 0..255). Only the first image of
// a file is read. Returns false and a one-line English message in `error`
// (naming the file and the fault) for a missing or unreadable file, a wrong
// magic number, a bad or missing header value, dimensions of 0 or above
// 65535 or a picture above 256 M pixels, a maxval outside 1..65535, sample
// values above maxval, and data that end early. Any thread; reads the file.
bool Read_Pnm(const std::string& path, GreyImage& out, std::string& error);
// As Read_Pnm, from bytes in memory; `name` is used in messages.
bool Parse_Pnm(const std::uint8_t* data, std::size_t size, const std::string& name,
               GreyImage& out, std::string& error);
// Writes the image as PBM or PGM (maxval 255). PBM pixels are black where the
// grey value is below 128. Returns false with a message when the file cannot
// be written. Any thread; writes the file.
bool Write_Pnm(const std::string& path, const GreyImage& image, PnmKind kind, std::string& error);
// The same file content as bytes.
std::vector<std::uint8_t> Encode_Pnm(const GreyImage& image, PnmKind kind);

// Draws a weather-chart-like picture (frame, latitude/longitude grid,
// coastlines, isobars around highs and lows with their labels, a title block
// and text-like blocks) in black on white, only the values 0 and 255.
// Deterministic: the same size gives the same picture. width and height in
// pixels, each at least 16. Any thread; allocates width * height bytes.
GreyImage Draw_Weather_Chart(int width, int height);

// Charts as stations send them, beside the drawn one: Text, lines of a
// bulletin in letters 8 to 16 pixels high; Table, figures in cells of
// 1-pixel rules; Coast, dense winding coastlines under a thin graticule;
// Band, the drawn chart under a black title band (its first rows all
// black); Satellite, a mostly dark picture with white clouds and grey
// land. Deterministic for a size; width and height at least 16. Any
// thread; allocates width * height bytes.
enum class ChartContent { Drawn, Text, Table, Coast, Band, Satellite };
GreyImage Draw_Chart_Content(ChartContent content, int width, int height);
// Its name in lower case ("text", "band", …).
const char* Chart_Content_Name(ChartContent content);

// A test picture of random black and white blocks four columns wide and
// `blockRows` rows high, about half black: a line slip or a shifted line
// start shows at once when it comes back. Deterministic for a seed. Any
// thread.
std::shared_ptr<GreyImage> Draw_Block_Picture(int width, int height, std::uint32_t seed, int blockRows);

// ---------------------------------------------------------------- transmission

enum class SegmentKind {
  Start,     // alternation at `alternationHz` for `seconds`
  Phasing,   // `lines` phasing lines
  Picture,   // one line per row of `image`
  Stop,      // alternation at `alternationHz` for `seconds`
  Constant,  // the brightness `level` for `seconds` (a black tail: level 0)
  Silence,   // no signal for `seconds`
  Noise,     // noise only, for `seconds` (audio: Gaussian, as strong as a
             // sine of the signal's amplitude)
};

// Normal: white pulse on black (phasing) or the picture as it is; Inverse:
// black and white exchanged in the whole segment, as some stations send.
enum class Polarity { Normal, Inverse };

struct SignalSegment {
  SegmentKind kind = SegmentKind::Silence;
  double seconds = 0;         // Start, Stop, Constant, Silence, Noise
  double alternationHz = 0;   // Start, Stop: full black/white cycles per second
  int lines = 0;              // Phasing
  Polarity polarity = Polarity::Normal;  // Phasing, Picture
  double level = 0;           // Constant: 0 black … 1 white
  std::shared_ptr<const GreyImage> image;  // Picture
};

struct FaxTransmission {
  int linesPerMinute = 120;    // drum speed of the transmission, 60..360
  double pulseFraction = 0.05; // line-start pulse as a part of the line
  std::vector<SignalSegment> segments;
};

// Segment makers. Durations in seconds, frequencies in Hz.
SignalSegment Start_Signal(double alternationHz, double seconds = 5.0);
SignalSegment Phasing_Lines(int lines, Polarity polarity = Polarity::Normal);
SignalSegment Picture_Lines(std::shared_ptr<const GreyImage> image,
                            Polarity polarity = Polarity::Normal);
SignalSegment Stop_Signal(double alternationHz = 450.0, double seconds = 5.0);
SignalSegment Constant_Level(double level, double seconds);  // 0 black, 1 white
SignalSegment Silence(double seconds);
SignalSegment Noise(double seconds);

// The start signal's alternation for an IOC: 300 Hz for 576, 675 Hz for 288,
// 0 for any other value.
double Start_Hz_For_Ioc(int ioc);

// A complete broadcast as the stations send it: `leadSeconds` of silence,
// the start signal of the IOC (5 s), `phasingLines` phasing lines of the
// given polarity, the picture, the stop signal (450 Hz, 5 s) and 10 s of
// black. Any thread.
FaxTransmission Standard_Transmission(std::shared_ptr<const GreyImage> image, int linesPerMinute,
                                      int ioc, int phasingLines = 30,
                                      Polarity phasing = Polarity::Normal,
                                      double leadSeconds = 0.0);

// The built-in demo transmission: the weather chart (1720 pixels wide, the
// width of square pixels at IOC 576, and 150 lines) sent at 120 lines per
// minute with IOC 576 and 30 phasing lines, 1 s of silence before it; 111 s
// in all. Every demo (the sound-card backend, scripts/run-demo) uses this
// one, so that they show the same picture. Any thread; draws the chart.
FaxTransmission Demo_Transmission();

// Checks a transmission before rendering: lpm in 60..360, pulse fraction in
// 0..0.5, durations and frequencies not negative and finite, a picture with
// an image of at least one pixel. Returns "" when usable, else the fault.
std::string Check_Transmission(const FaxTransmission& tx);

// Duration of a segment in seconds, and of the whole transmission.
double Segment_Seconds(const FaxTransmission& tx, const SignalSegment& segment);
double Transmission_Seconds(const FaxTransmission& tx);

// Where segment `index` begins at `samplesPerSecond` (S_i above); index ==
// segments.size() gives the total sample count. And where line k of a
// phasing or picture segment begins (k may equal its line count: the end).
std::int64_t Segment_Start_Sample(const FaxTransmission& tx, std::size_t index,
                                  double samplesPerSecond);
std::int64_t Line_Start_Sample(const FaxTransmission& tx, std::size_t index, int line,
                               double samplesPerSecond);
// The pulse length P in samples at this rate (see the time model).
int Pulse_Samples(const FaxTransmission& tx, double samplesPerSecond);

// What the timeline holds at one sample.
struct ToneSample {
  SegmentKind kind;   // segment the sample falls into (Silence after the end)
  double brightness;  // 0 black … 1 white; 0 for Silence and Noise
  std::size_t segment;  // its index (segments.size() after the end)
};

// The timeline at sample s of a rendering at `samplesPerSecond`. Pure. Cost:
// linear in the number of segments (it lays out the timeline each call).
ToneSample Tone_At(const FaxTransmission& tx, double samplesPerSecond, std::int64_t s);

// ---------------------------------------------------------------- converter levels

// How brightness becomes a converter sample value. Two-level: brightness
// below 0.5 gives `black`, else `white`. Grey: linear from `black` (0) to
// `white` (1), rounded. Silence gives `white`; noise gives black or white at
// random (two-level) or any value between them (grey), from the seed.
// The default matches the receiver's own scale: 255 is black (bit 0 set, a
// set bitmap bit) and 0 white.
struct LevelFormat {
  std::uint8_t black = 255;
  std::uint8_t white = 0;
  bool grey = false;
  std::uint64_t seed = 1;
};

// Number of receiver lines of n samples that the transmission fills (the
// last one may be partly after its end, where it is silence).
std::int64_t Level_Line_Count(const FaxTransmission& tx, int samplesPerLine);
// Renders receiver line `line` (0-based; sample `line * n` on) into out[0 …
// n-1]. Pure: lines can be rendered in any order, on any thread.
void Render_Level_Line(const FaxTransmission& tx, int samplesPerLine, const LevelFormat& format,
                       std::int64_t line, std::uint8_t* out);
// All lines, one after the other (Level_Line_Count * n bytes).
std::vector<std::uint8_t> Render_Levels(const FaxTransmission& tx, int samplesPerLine,
                                        const LevelFormat& format);

// Status-line (JV-Fax style) converter: a high audio frequency makes CTS
// change at every poll, a low one leaves it steady. The polls are modem input
// bytes (CTS 0x10, nothing else set) as the status-line thread reads them,
// one per sample. CTS changes at a poll whose level has bit 0 set and stays
// as it was otherwise; `ctsOn` carries the line's state from one call to the
// next (start with false, as a fresh converter).
//
// What the receiver makes of it: its filter keeps the code at position i when
// more than 4 of the 9 neighbour pairs i … i+9 differ, i.e. when the
// majority of the levels at i+1 … i+9 had bit 0 set. So a line comes out as
// the levels advanced by 5 samples and smoothed by a 9-wide majority (a run
// of 5 or more samples between long runs of the other level keeps its exact
// length, shorter ones vanish), and the kept codes are 0xFF (CTS off) or
// 0xEF (CTS on), both odd. The last 9 positions of a receiver line also see
// whatever its raw buffer holds beyond the line. A renderer for
// the sample-by-sample picture of a standard broadcast (white = high tone)
// therefore uses LevelFormat{black = 0, white = 1}.
struct StatusPollState {
  bool ctsOn = false;
};
void Status_Polls_From_Levels(StatusPollState& state, const std::uint8_t* levels,
                              std::size_t count, std::uint8_t* polls);

// Comparator converter: the modem input byte per poll, DSR (0x20) on where the
// level has bit 0 set and off elsewhere, nothing else set. The comparator
// thread polls only the first n - 100 samples of each line (it leaves the
// rest of the line period to the others), so give it levels[0 … n-101] of
// each line, in line order. Pure.
void Comparator_Polls_From_Levels(const std::uint8_t* levels, std::size_t count,
                                  std::uint8_t* polls);

// Serial-data converter: one character per sample. The value is the level in
// `levels` (use black = 2^b - 1 with grey for b bits of grey, or black = 1
// for two levels), with `startFlag` or'ed into every character of a start
// segment and `stopFlag` into every character of a stop segment (interfaces
// that mark the signals in the data stream; 0 = none), then masked to
// `dataBits`: a flag outside the data bits is not sent.
struct SerialFormat {
  LevelFormat levels{1, 0, false, 1};
  int dataBits = 8;  // 5..8
  std::uint8_t startFlag = 0;
  std::uint8_t stopFlag = 0;
};
// Characters per second of a port: baud / (data bits + 2, one more with two
// stop bits), integer division, as the receiver computes its sample rate.
int Serial_Chars_Per_Second(int baud, int dataBits, bool twoStopBits);
// Renders receiver line `line` of n characters into out[0 … n-1]. Pure.
void Render_Serial_Line(const FaxTransmission& tx, int samplesPerLine, const SerialFormat& format,
                        std::int64_t line, std::uint8_t* out);

// ---------------------------------------------------------------- audio

enum class Modulation {
  FM,        // frequency from blackHz (brightness 0) to whiteHz (1), phase-continuous
  AM,        // carrier at amCarrierHz, amplitude amBlack (black) … 1 (white)
  Baseband,  // the sample is the brightness itself, -1 (black) … +1 (white):
             // an AM converter's demodulated output on the line input
};

struct AudioFormat {
  int samplesPerSecond = 8000;
  int bitsPerSample = 8;  // 8 (unsigned) or 16 (signed) in WAV files
  int channels = 1;       // 1 or 2 in WAV files; both channels carry the same signal
  Modulation modulation = Modulation::FM;
  double blackHz = 1500;
  double whiteHz = 2300;
  double amCarrierHz = 2400;
  double amBlack = 0.1;   // carrier amplitude for black, as a part of white's
  double amplitude = 0.7; // peak of the signal, part of full scale
  bool noise = false;     // add white Gaussian noise at snrDb
  double snrDb = 20;      // power of a sine of `amplitude` peak to the noise power
                          // over the whole band (0 … rate/2)
  std::uint64_t seed = 1; // noise and fading are functions of seed and sample index only
  // What a short-wave path and a receiver do to the audio:
  double offsetHz = 0;    // mistuning: every tone and the AM carrier lie this far off
  double clockPpm = 0;    // the sound card's clock error: it takes (1 + ppm / 10^6) ×
                          // samplesPerSecond samples per second of transmission while
                          // the file says samplesPerSecond (a slanted picture)
  double fadingHz = 0;    // Rayleigh fading of the signal (not of the noise or the
                          // carrier) with this Doppler spread; 0 off, about 0.5 is
                          // the slow fading of short-wave paths. The mean power is
                          // the unfaded one, so snrDb is the mean SNR.
  double carrierHz = 0;   // a steady interfering carrier at this frequency; 0 none
  double carrierDb = 0;   // its power against the signal's (0: just as strong)
  double carrierFrom = 0; // seconds into the recording the carrier comes on (0: from the start)
};

// Checks an audio format: rate 1000..384000, bits 8 or 16, channels 1 or 2,
// frequencies (with the offset) positive and below half the rate, amplitude
// in (0, 1], amBlack in [0, 1], a finite SNR, a clock error within ±10000
// ppm, fading of 0 to 50 Hz, an interfering carrier of 0 (none) or below
// half the rate at a finite level. Returns "" when usable, else the fault.
std::string Check_Audio_Format(const AudioFormat& format);

// The renderer's state: renders the next samples on demand and keeps nothing
// of the transmission's samples (only the oscillator phase and its position),
// so a demo can pull audio in real time for as long as it likes.
struct AudioStream {
  FaxTransmission tx;
  AudioFormat format;
  std::int64_t nextSample = 0;
  std::int64_t totalSamples = 0;
  double phase = 0;  // oscillator phase in cycles, 0 … 1
};

// Prepares a stream at sample 0. Check the transmission and format first.
AudioStream Open_Audio_Stream(const FaxTransmission& tx, const AudioFormat& format);
// Renders up to `count` mono samples (-1 … +1, noise may reach beyond and is
// clipped only when encoded) into out; returns how many, 0 at the end.
// Splitting a rendering into blocks of any sizes gives exactly the samples of
// one rendering at once. One thread per stream; never blocks.
std::size_t Render_Audio(AudioStream& stream, float* out, std::size_t count);
// The whole transmission at once (totalSamples mono samples).
std::vector<float> Render_Audio_All(const FaxTransmission& tx, const AudioFormat& format);

// Encodes mono samples as WAV sample data of the format's bits and channels
// (8-bit: 128 + 127 x, 16-bit: 32767 x, rounded and clipped), appending to
// `out`.
void Encode_Audio(const float* samples, std::size_t count, const AudioFormat& format,
                  std::vector<std::uint8_t>& out);
// The 44-byte RIFF/WAVE header (PCM) for `frames` frames of the format.
std::vector<std::uint8_t> Wav_Header(const AudioFormat& format, std::int64_t frames);
// Renders the transmission into a WAV file in blocks (memory stays small for
// any length). Returns false with a message when the file cannot be written
// or the data would exceed the format's 4 GB limit. Any thread; writes the
// file (seconds for long recordings).
bool Write_Wav(const std::string& path, const FaxTransmission& tx, const AudioFormat& format,
               std::string& error);
