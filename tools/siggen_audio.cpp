// Audio rendering (FM, AM, baseband, noise) and WAV files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/siggen.h"
#include "tools/siggen_timeline.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Separate noise streams for noise segments and for the added noise.
constexpr std::uint64_t kSegmentNoiseStream = 0x7365676e6f697365ULL;
constexpr std::uint64_t kAddedNoiseStream = 0x6164646e6f697365ULL;
constexpr std::size_t kWavBlock = 16384;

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

std::int64_t Data_Bytes(const AudioFormat& format, std::int64_t frames) {
  return frames * format.channels * (format.bitsPerSample / 8);
}

}  // namespace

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
  if (!(f.amplitude > 0 && f.amplitude <= 1)) return "amplitude must be above 0 and at most 1";
  if (!(f.amBlack >= 0 && f.amBlack <= 1)) return "AM black amplitude must be 0 to 1";
  if (f.noise && !std::isfinite(f.snrDb)) return "the signal-to-noise ratio must be a number";
  return "";
}

AudioStream Open_Audio_Stream(const FaxTransmission& tx, const AudioFormat& format) {
  AudioStream st;
  st.tx = tx;
  st.format = format;
  st.totalSamples = Make_Timeline(st.tx, format.samplesPerSecond).startSample.back();
  return st;
}

std::size_t Render_Audio(AudioStream& st, float* out, std::size_t count) {
  const AudioFormat& f = st.format;
  const double rate = f.samplesPerSecond;
  const SignalTimeline tl = Make_Timeline(st.tx, rate);
  const std::int64_t end =
      std::min<std::int64_t>(st.totalSamples, st.nextSample + static_cast<std::int64_t>(count));
  // Reference power: a sine of the signal's peak amplitude.
  const double signalRms = f.amplitude / std::sqrt(2.0);
  const double noiseRms = f.noise ? signalRms / std::pow(10.0, f.snrDb / 20.0) : 0.0;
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
      default:
        switch (f.modulation) {
          case Modulation::FM:
            x = f.amplitude * std::sin(kTwoPi * st.phase);
            st.phase += (f.blackHz + (f.whiteHz - f.blackHz) * t.brightness) / rate;
            break;
          case Modulation::AM:
            x = f.amplitude * (f.amBlack + (1.0 - f.amBlack) * t.brightness) *
                std::sin(kTwoPi * st.phase);
            st.phase += f.amCarrierHz / rate;
            break;
          case Modulation::Baseband:
            x = f.amplitude * (2.0 * t.brightness - 1.0);
            break;
        }
        st.phase -= std::floor(st.phase);
        break;
    }
    if (f.noise) x += noiseRms * Noise_Gaussian(f.seed ^ kAddedNoiseStream, static_cast<std::uint64_t>(s));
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

void Encode_Audio(const float* samples, std::size_t count, const AudioFormat& format,
                  std::vector<std::uint8_t>& out) {
  const int bytes = format.bitsPerSample / 8;
  out.reserve(out.size() + count * format.channels * bytes);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    if (format.bitsPerSample == 8) {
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
  Put_U32(h, 36 + dataBytes);
  Put_Tag(h, "WAVE");
  Put_Tag(h, "fmt ");
  Put_U32(h, 16);
  Put_U16(h, 1);  // PCM
  Put_U16(h, format.channels);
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
  do {
    ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    bytes.clear();
    const std::size_t n = Render_Audio(st, block.data(), block.size());
    Encode_Audio(block.data(), n, format, bytes);
  } while (ok && !bytes.empty());
  if (std::fclose(file) != 0) ok = false;
  if (!ok) error = path + ": writing failed (disk full?)";
  return ok;
}
