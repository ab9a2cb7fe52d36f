// Audio rendering (FM, AM, baseband, noise) and WAV files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/siggen.h"
#include "tools/siggen_timeline.h"

namespace {

// Turns a fax transmission into audio samples and these into the bytes of a PCM WAV file.
// Open_Audio_Stream fixes the length, Render_Audio fills one block of floats after another, and
// Encode_Audio makes 8- or 16-bit integers of them, which Write_Wav puts behind the header. The
// oscillator phase and the next sample index live in AudioStream and carry over from block to
// block; noise and fading follow from the seed and the sample index. The rendering does not check
// its format, so Check_Audio_Format has to come first.
constexpr double kTwoPi = 6.283185307179586;
// Separate noise streams for noise segments and for the added noise.
constexpr std::uint64_t kSegmentNoiseStream = 0x7365676e6f697365ULL;
constexpr std::uint64_t kAddedNoiseStream = 0x6164646e6f697365ULL;
constexpr std::uint64_t kFadingStream = 0x666164696e677321ULL;
// Samples rendered per pass of Write_Wav, so its buffers do not grow with the length of the
// recording.
constexpr std::size_t kWavBlock = 16384;

// Fading: the sum of kFadingPaths equally strong paths, each with its own
// Doppler shift fadingHz × cos(angle) and phase, drawn from the seed (the
// classic sum-of-sinusoids model of a Rayleigh channel). It changes slowly,
// so it is computed every kFadingStep samples and interpolated between:
// still a function of the sample index alone, so blocks of any size give
// the same audio.
constexpr int kFadingPaths = 16;
constexpr std::int64_t kFadingStep = 64;

// Complex gain of the channel. The default, 1 + 0i, leaves the signal as it is; Fading::At returns
// it when fading is off.
struct Gain {
  double re = 1;
  double im = 0;
};

// The paths of a fading channel and the last two grid points evaluated
// (the grid values are functions of the sample index, so keeping them
// changes nothing but the cost).
class Fading {
 public:
  // Path k gets its angle from the k-th sixteenth of the circle, which spreads the Doppler shifts.
  // Even draws give angles and odd ones phases, so no number serves twice: path 3 takes draws 6
  // and 7.
  Fading(const AudioFormat& f, double rate) : on_(f.fadingHz > 0), rate_(rate) {
    for (int k = 0; k < kFadingPaths; ++k) {
      const auto index = static_cast<std::uint64_t>(k);
      const double angle = kTwoPi * (k + Noise_Uniform(f.seed ^ kFadingStream, 2 * index)) / kFadingPaths;
      doppler_[k] = kTwoPi * f.fadingHz * std::cos(angle);
      phase_[k] = kTwoPi * Noise_Uniform(f.seed ^ kFadingStream, 2 * index + 1);
    }
  }
  Gain At(std::int64_t s) {
    if (!on_) return {};
    // Rounds down to the grid, for negative indices too, where a plain % would round towards zero:
    // 130 gives 128, and -1 gives -64.
    const std::int64_t before = s - (s % kFadingStep + kFadingStep) % kFadingStep;
    if (before != grid_) {
      // Going on to the next grid interval reuses the old right end as the new left end, so
      // samples taken in order cost one Grid call per 64. A jump elsewhere computes both ends.
      a_ = before == grid_ + kFadingStep ? b_ : Grid(before);
      b_ = Grid(before + kFadingStep);
      grid_ = before;
    }
    const double w = static_cast<double>(s - before) / kFadingStep;
    return {a_.re + w * (b_.re - a_.re), a_.im + w * (b_.im - a_.im)};
  }

 private:
  Gain Grid(std::int64_t s) const {
    Gain g{0, 0};
    const double t = static_cast<double>(s) / rate_;
    for (int k = 0; k < kFadingPaths; ++k) {
      const double arg = doppler_[k] * t + phase_[k];
      g.re += std::cos(arg);
      g.im += std::sin(arg);
    }
    // The powers of 16 unit paths add up to 16 on average, so dividing by 4 gives a mean power
    // gain of 1 and fading keeps the mean level. When the paths align, the gain can still reach 4,
    // and Encode_Audio then clips.
    const double norm = 1.0 / std::sqrt(static_cast<double>(kFadingPaths));
    return {g.re * norm, g.im * norm};
  }
  bool on_;
  double rate_;
  double doppler_[kFadingPaths] = {};
  double phase_[kFadingPaths] = {};
  // Matches no grid point of a real recording, so the first call of At computes both ends.
  std::int64_t grid_ = std::numeric_limits<std::int64_t>::min();
  Gain a_, b_;
};

// Samples the sound card takes per second of transmission.
double Stream_Rate(const AudioFormat& f) { return f.samplesPerSecond * (1.0 + f.clockPpm * 1e-6); }

// Low byte first whatever the host's byte order, as WAV wants it: 0x1234 becomes 34 12. Bits above
// the lower 16 are dropped.
void Put_U16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put_U32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put_U16(out, v & 0xFFFF);
  Put_U16(out, v >> 16);
}

void Put_Tag(std::vector<std::uint8_t>& out, const char* tag) {
  // Byte by byte: GCC 12's overflow check misreads a ranged insert into a
  // vector that is still empty.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The product starts from the 64-bit frame count, so it does not wrap at 4 GB before Write_Wav
// compares it with the limit.
std::int64_t Data_Bytes(const AudioFormat& format, std::int64_t frames) {
  return frames * format.channels * (format.bitsPerSample / 8);
}

}  // namespace

// Returns the first fault as text, or an empty string when the format will do. The sample rate is
// tested first because the frequency tests rest on half of it.
std::string Check_Audio_Format(const AudioFormat& f) {
  if (f.samplesPerSecond < 1000 || f.samplesPerSecond > 384000)
    return "sample rate must be 1000 to 384000 samples/s, not " + std::to_string(f.samplesPerSecond);
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16)
    return "bits per sample must be 8 or 16, not " + std::to_string(f.bitsPerSample);
  if (f.channels != 1 && f.channels != 2)
    return "channels must be 1 or 2, not " + std::to_string(f.channels);
  const double nyquist = f.samplesPerSecond / 2.0;
  const auto audible = [nyquist](double hz) { return std::isfinite(hz) && hz > 0 && hz < nyquist; };
  if (f.modulation == Modulation::FM && (!audible(f.blackHz) || !audible(f.whiteHz)))
    return "black and white frequencies must lie between 0 Hz and half the sample rate";
  if (f.modulation == Modulation::AM && !audible(f.amCarrierHz))
    return "the AM carrier must lie between 0 Hz and half the sample rate";
  // The ranges are written as negated conditions so that NaN, for which every comparison is false,
  // is refused too.
  if (!(f.amplitude > 0 && f.amplitude <= 1)) return "amplitude must be above 0 and at most 1";
  if (!(f.amBlack >= 0 && f.amBlack <= 1)) return "AM black amplitude must be 0 to 1";
  if (f.noise && !std::isfinite(f.snrDb)) return "the signal-to-noise ratio must be a number";
  if (!std::isfinite(f.offsetHz)) return "the frequency offset must be a number";
  // The grey tones lie between black and white, so testing the two ends covers them. At 8000
  // samples/s a white of 3800 Hz passes by itself but fails with an offset of 300 Hz.
  if (f.modulation == Modulation::FM && (!audible(f.blackHz + f.offsetHz) || !audible(f.whiteHz + f.offsetHz)))
    return "black and white frequencies with the offset must lie between 0 Hz and half the sample rate";
  if (f.modulation == Modulation::AM && !audible(f.amCarrierHz + f.offsetHz))
    return "the AM carrier with the offset must lie between 0 Hz and half the sample rate";
  if (!(std::fabs(f.clockPpm) <= 10000)) return "the clock error must be -10000 to 10000 ppm";
  if (!(f.fadingHz >= 0 && f.fadingHz <= 50)) return "the fading rate must be 0 to 50 Hz";
  if (!(f.carrierHz == 0 || audible(f.carrierHz)))
    return "the interfering carrier must lie between 0 Hz and half the sample rate";
  if (!std::isfinite(f.carrierDb)) return "the interfering carrier's level must be a number";
  if (!(f.carrierFrom >= 0 && std::isfinite(f.carrierFrom)))
    return "the interfering carrier must come on at 0 seconds or later";
  return "";
}

AudioStream Open_Audio_Stream(const FaxTransmission& tx, const AudioFormat& format) {
  AudioStream st;
  st.tx = tx;
  st.format = format;
  // Counted at the rate the sound card really takes: with 100 ppm at 8000 samples/s, 600 s give
  // 4,800,480 samples instead of 4,800,000.
  st.totalSamples = Make_Timeline(st.tx, Stream_Rate(format)).startSample.back();
  return st;
}

// Renders up to count samples from st.nextSample on and returns how many were written, 0 at the
// end. Blocks must be taken in order, because the phase is a running sum that cannot be had from
// the index.
std::size_t Render_Audio(AudioStream& st, float* out, std::size_t count) {
  const AudioFormat& f = st.format;
  const double rate = Stream_Rate(f);
  const SignalTimeline tl = Make_Timeline(st.tx, rate);
  const std::int64_t end =
      std::min<std::int64_t>(st.totalSamples, st.nextSample + static_cast<std::int64_t>(count));
  // Reference power: a sine of the signal's peak amplitude.
  const double signalRms = f.amplitude / std::sqrt(2.0);
  // Decibels of power become a ratio of amplitudes, hence the 20: at 20 dB the noise gets a tenth
  // of the signal's RMS value.
  const double noiseRms = f.noise ? signalRms / std::pow(10.0, f.snrDb / 20.0) : 0.0;
  const double carrierAmplitude = f.amplitude * std::pow(10.0, f.carrierDb / 20.0);
  Fading fading(f, rate);
  std::size_t n = 0;
  for (std::int64_t s = st.nextSample; s < end; ++s, ++n) {
    const ToneSample t = Timeline_Tone(tl, s);
    double x = 0;
    switch (t.kind) {
      case SegmentKind::Silence:
        break;
      case SegmentKind::Noise:
        x = signalRms * Noise_Gaussian(f.seed ^ kSegmentNoiseStream, static_cast<std::uint64_t>(s));
        break;
      default: {
        // A flat fade multiplies the analytic signal by the path's complex
        // gain: amplitude and phase both wander.
        const Gain g = fading.At(s);
        const double sine = std::sin(kTwoPi * st.phase);
        const double cosine = f.fadingHz > 0 ? std::cos(kTwoPi * st.phase) : 0.0;
        // The imaginary part of (re + i·im)·(cos + i·sin). Without fading im is 0, which is why
        // the cosine need not be computed then.
        const double carried = g.re * sine + g.im * cosine;
        switch (f.modulation) {
          case Modulation::FM:
            x = f.amplitude * carried;
            // The phase counts cycles. Mid-grey between 1500 and 2300 Hz is 1900 Hz, or 0.2375
            // cycles per sample at 8000 samples/s. Summing the steps keeps the wave continuous
            // when the brightness changes; frequency times time would jump.
            st.phase += (f.blackHz + f.offsetHz + (f.whiteHz - f.blackHz) * t.brightness) / rate;
            break;
          case Modulation::AM:
            x = f.amplitude * (f.amBlack + (1.0 - f.amBlack) * t.brightness) * carried;
            st.phase += (f.amCarrierHz + f.offsetHz) / rate;
            break;
          case Modulation::Baseband:
            // There is no carrier whose phase could turn, so the fade acts through its magnitude
            // alone. Brightness 0 gives -amplitude and 1 gives +amplitude.
            x = f.amplitude * (2.0 * t.brightness - 1.0) * std::hypot(g.re, g.im);
            break;
        }
        // Whole cycles do not change the sine; dropping them keeps the phase in a small range and
        // its precision steady in long recordings.
        st.phase -= std::floor(st.phase);
        break;
      }
    }
    if (f.noise) x += noiseRms * Noise_Gaussian(f.seed ^ kAddedNoiseStream, static_cast<std::uint64_t>(s));
    // Comes after the switch, so the carrier also sounds in silence and is neither faded nor
    // shifted by offsetHz. Its phase comes from the absolute index and thus runs on across blocks.
    if (f.carrierHz > 0 && static_cast<double>(s) >= f.carrierFrom * rate) {
      const double cycles = f.carrierHz * static_cast<double>(s) / rate;
      x += carrierAmplitude * std::sin(kTwoPi * (cycles - std::floor(cycles)));
    }
    out[n] = static_cast<float>(x);
  }
  st.nextSample = end;
  return n;
}

std::vector<float> Render_Audio_All(const FaxTransmission& tx, const AudioFormat& format) {
  AudioStream st = Open_Audio_Stream(tx, format);
  std::vector<float> out(static_cast<std::size_t>(st.totalSamples));
  Render_Audio(st, out.data(), out.size());
  return out;
}

// Appends to out, and repeats the one rendered sample for each channel.
void Encode_Audio(const float* samples, std::size_t count, const AudioFormat& format,
                  std::vector<std::uint8_t>& out) {
  const int bytes = format.bitsPerSample / 8;
  out.reserve(out.size() + count * format.channels * bytes);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    if (format.bitsPerSample == 8) {
      // 8-bit WAV samples are unsigned around 128: 0 becomes 128, 1 becomes 255 and -1 becomes 1.
      // Clamping keeps noise or fading peaks beyond that from wrapping round.
      const auto v = static_cast<std::uint8_t>(std::clamp<long>(std::lround(128.0 + 127.0 * x), 0, 255));
      for (int c = 0; c < format.channels; ++c) out.push_back(v);
    } else {
      const auto v = static_cast<std::int16_t>(std::clamp<long>(std::lround(32767.0 * x), -32768, 32767));
      for (int c = 0; c < format.channels; ++c) Put_U16(out, static_cast<std::uint16_t>(v));
    }
  }
}

std::vector<std::uint8_t> Wav_Header(const AudioFormat& format, std::int64_t frames) {
  const auto dataBytes = static_cast<std::uint32_t>(Data_Bytes(format, frames));
  const std::uint32_t blockAlign = format.channels * (format.bitsPerSample / 8);
  std::vector<std::uint8_t> h;
  h.reserve(44);
  Put_Tag(h, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the data.
  // 8000 frames of 8-bit mono give 8036.
  Put_U32(h, 36 + dataBytes);
  Put_Tag(h, "WAVE");
  Put_Tag(h, "fmt ");
  Put_U32(h, 16);
  Put_U16(h, 1);  // PCM
  Put_U16(h, format.channels);
  // The nominal rate, not Stream_Rate: the difference between the two is what makes the clock
  // error show on playback.
  Put_U32(h, format.samplesPerSecond);
  Put_U32(h, format.samplesPerSecond * blockAlign);
  Put_U16(h, blockAlign);
  Put_U16(h, format.bitsPerSample);
  Put_Tag(h, "data");
  Put_U32(h, dataBytes);
  return h;
}

bool Write_Wav(const std::string& path, const FaxTransmission& tx, const AudioFormat& format,
               std::string& error) {
  AudioStream st = Open_Audio_Stream(tx, format);
  // Tested before the file is opened, so a refused recording does not overwrite an existing file.
  // The 36 leaves room for the header bytes in the RIFF size.
  if (Data_Bytes(format, st.totalSamples) > std::numeric_limits<std::uint32_t>::max() - 36) {
    error = path + ": the recording would exceed the 4 GB limit of a WAV file";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": cannot create the file";
    return false;
  }
  bool ok = true;
  std::vector<std::uint8_t> bytes = Wav_Header(format, st.totalSamples);
  std::vector<float> block(kWavBlock);
  // Writes what the pass before prepared, the header first. 20000 samples give the header, 16384
  // samples, 3616 samples, and then an empty block that ends the loop.
  do {
    ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    bytes.clear();
    const std::size_t n = Render_Audio(st, block.data(), block.size());
    Encode_Audio(block.data(), n, format, bytes);
  } while (ok && !bytes.empty());
  // Buffered data may reach the disk only on closing, so a failure here counts as a failed write.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) error = path + ": writing failed (disk full?)";
  return ok;
}
