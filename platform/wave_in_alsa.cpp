// The ALSA backend of the waveform input device: a capture PCM read one
// period at a time by the device's thread, converted to 8000 Hz 8-bit mono.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/wave_in_internal.h"
#include "platform/alsa_quiet.h"

struct AlsaCapture {
  snd_pcm_t* pcm = nullptr;
  std::string name;
  SampleCoding coding = SampleCoding::U8;
  unsigned channels = 1;
  unsigned rate = kWaveRate;
  snd_pcm_uframes_t period = 160;  // frames per read
  Resampler resampler;
  std::vector<std::uint8_t> frames;
  std::vector<float> mono;
  std::vector<float> out;
};

void Alsa_Free(AlsaCapture* capture) {
  if (capture == nullptr) return;
  if (capture->pcm != nullptr) snd_pcm_close(capture->pcm);
  delete capture;
}

namespace {

constexpr unsigned kPeriodMicroseconds = 20000;   // 160 samples at 8000 Hz
constexpr unsigned kBufferMicroseconds = 500000;  // room for a busy moment of the machine
constexpr int kWaitMilliseconds = 100;            // longest wait before the thread looks at its flags

std::uint32_t Open_Error(int err) {
  switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return WAVERR_UNKNOWN_DEVICE;
    case EBUSY:
    case EAGAIN: return WAVERR_DEVICE_IN_USE;
    case ENOMEM: return WAVERR_OUT_OF_MEMORY;
    default: return WAVERR_DEVICE_OPEN_FAILED;
  }
}

std::string Describe(const AlsaCapture& c, const char* what, int err) {
  return "ALSA capture device \"" + c.name + "\": " + what + " (" + snd_strerror(err) + ")";
}

// Hardware formats we can convert, in the order we prefer them when the
// device does not offer 8-bit unsigned mono at 8000 Hz itself.
struct FormatChoice {
  snd_pcm_format_t format;
  SampleCoding coding;
};
constexpr FormatChoice kFormats[] = {
    {SND_PCM_FORMAT_S16_LE, SampleCoding::S16},   {SND_PCM_FORMAT_S32_LE, SampleCoding::S32},
    {SND_PCM_FORMAT_FLOAT_LE, SampleCoding::F32}, {SND_PCM_FORMAT_S24_LE, SampleCoding::S24In32},
    {SND_PCM_FORMAT_S24_3LE, SampleCoding::S24Packed}, {SND_PCM_FORMAT_U8, SampleCoding::U8},
    {SND_PCM_FORMAT_S8, SampleCoding::S8},
};

// Chooses format, channels and rate on `hw`; 0 or WAVERR_DEVICE_FORMAT.
std::uint32_t Choose_Format(AlsaCapture& c, snd_pcm_hw_params_t* hw, std::string& detail) {
  snd_pcm_t* pcm = c.pcm;
  if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_U8) == 0 &&
      snd_pcm_hw_params_test_channels(pcm, hw, 1) == 0 &&
      snd_pcm_hw_params_test_rate(pcm, hw, kWaveRate, 0) == 0) {
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_U8);
    snd_pcm_hw_params_set_channels(pcm, hw, 1);
    snd_pcm_hw_params_set_rate(pcm, hw, kWaveRate, 0);
    c.coding = SampleCoding::U8;
    c.channels = 1;
    c.rate = kWaveRate;
    return 0;
  }
  const FormatChoice* chosen = nullptr;
  for (const FormatChoice& f : kFormats)
    if (snd_pcm_hw_params_test_format(pcm, hw, f.format) == 0) {
      chosen = &f;
      break;
    }
  if (chosen == nullptr) {
    detail = "ALSA capture device \"" + c.name + "\": no linear PCM sample format offered";
    return WAVERR_DEVICE_FORMAT;
  }
  int err = snd_pcm_hw_params_set_format(pcm, hw, chosen->format);
  unsigned channels = 1;
  if (err == 0 && snd_pcm_hw_params_test_channels(pcm, hw, 1) == 0)
    err = snd_pcm_hw_params_set_channels(pcm, hw, 1);
  else if (err == 0)
    err = snd_pcm_hw_params_set_channels_first(pcm, hw, &channels);
  unsigned rate = kWaveRate;
  int dir = 0;
  if (err == 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir);
  if (err < 0) {
    detail = Describe(c, "cannot set format, channels or rate", err);
    return WAVERR_DEVICE_FORMAT;
  }
  if (channels < 1 || channels > 64 || rate < 1000 || rate > 384000) {
    detail = "ALSA capture device \"" + c.name + "\": offers " + std::to_string(channels) +
             " channels at " + std::to_string(rate) + " Hz, which we cannot convert";
    return WAVERR_DEVICE_FORMAT;
  }
  c.coding = chosen->coding;
  c.channels = channels;
  c.rate = rate;
  return 0;
}

// Brings the PCM (back) into the running state after an overrun, a
// suspend or a pause. False when it will not run.
bool Restart(AlsaCapture& c) {
  if (snd_pcm_prepare(c.pcm) < 0) return false;
  const int err = snd_pcm_start(c.pcm);
  return err == 0 || err == -EBADFD;  // some plugins start on the first read
}

}  // namespace

std::uint32_t Alsa_Open(WaveDevice& dev, const std::string& pcmName, std::string& detail) {
  Alsa_Quiet();
  auto capture = std::make_unique<AlsaCapture>();
  capture->name = pcmName;
  // Non-blocking: a busy card must not stall the main thread, and every
  // wait of the capture thread is bounded so that a stop is never held up.
  const int err = snd_pcm_open(&capture->pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    capture->pcm = nullptr;
    detail = Describe(*capture, "cannot open", err);
    return Open_Error(err);
  }
  dev.alsa.reset(capture.release());
  return 0;
}

std::uint32_t Alsa_SetFormat(WaveDevice& dev, std::string& detail) {
  AlsaCapture& c = *dev.alsa;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(c.pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(c.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) {
    detail = Describe(c, "no interleaved read access", err);
    return WAVERR_DEVICE_FORMAT;
  }
  const std::uint32_t rc = Choose_Format(c, hw, detail);
  if (rc != 0) return rc;
  unsigned periodTime = kPeriodMicroseconds, bufferTime = kBufferMicroseconds;
  int dir = 0;
  snd_pcm_hw_params_set_period_time_near(c.pcm, hw, &periodTime, &dir);
  dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(c.pcm, hw, &bufferTime, &dir);
  err = snd_pcm_hw_params(c.pcm, hw);
  if (err < 0) {
    detail = Describe(c, "refuses the hardware parameters", err);
    return WAVERR_DEVICE_FORMAT;
  }
  snd_pcm_uframes_t period = 0;
  dir = 0;
  if (snd_pcm_hw_params_get_period_size(hw, &period, &dir) < 0 || period == 0) period = c.rate / 50;
  c.period = std::max<snd_pcm_uframes_t>(1, period);
  c.frames.resize(c.period * c.channels * Coding_Bytes(c.coding));
  c.mono.resize(c.period);
  Resampler_Init(c.resampler, c.rate);
  dev.sourceRate.store(c.rate, std::memory_order_relaxed);
  return 0;
}

void Alsa_Capture(WaveDevice& dev) {
  using Clock = std::chrono::steady_clock;
  AlsaCapture& c = *dev.alsa;
  bool running = false;
  Clock::time_point start;
  std::uint64_t frames = 0;
  for (;;) {
    {
      LockGuard guard(dev.lock);
      if (dev.quit) break;
      if (dev.state != WaveState::Recording) {
        if (running) snd_pcm_drop(c.pcm);  // a paused card records nothing
        running = false;
        while (!dev.quit && dev.state != WaveState::Recording) dev.wake.Wait(dev.lock);
        if (dev.quit) break;
      }
    }
    if (!running) {
      if (!Restart(c)) {
        // The card went away or will not run: look again a little later.
        const auto retry = Clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
        LockGuard guard(dev.lock);
        while (!dev.quit)
          if (!dev.wake.WaitUntil(dev.lock, retry)) break;
        continue;
      }
      running = true;
      start = Clock::now();
      frames = 0;
    }
    const int ready = snd_pcm_wait(c.pcm, kWaitMilliseconds);
    if (ready < 0) {
      if (snd_pcm_recover(c.pcm, ready, 1) < 0 || !Restart(c)) running = false;
      continue;
    }
    if (ready == 0) continue;
    // One period per read: the file plugin hands out wrong data, without an
    // error, when a read asks for more than its buffer.
    const snd_pcm_sframes_t n = snd_pcm_readi(c.pcm, c.frames.data(), c.period);
    if (n == -EAGAIN || n == 0) continue;
    if (n < 0) {
      // An overrun loses samples; the raw buffer keeps the older ones.
      if (snd_pcm_recover(c.pcm, static_cast<int>(n), 1) < 0 || !Restart(c)) running = false;
      continue;
    }
    const auto got = static_cast<std::size_t>(n);
    Frames_ToMono(c.frames.data(), got, c.coding, c.channels, c.mono.data());
    c.out.clear();
    Resampler_Push(c.resampler, c.mono.data(), got, c.out);
    if (!c.out.empty()) Wave_Deliver(dev, c.out.data(), c.out.size());
    // A sound card cannot run ahead of its clock; a PCM without one (the
    // null and file plugins) can, and is held back to its nominal rate.
    frames += got;
    const auto ahead = start + std::chrono::microseconds(frames * 1000000 / c.rate) -
                       std::chrono::milliseconds(50);
    if (ahead > Clock::now()) {
      LockGuard guard(dev.lock);
      while (!dev.quit && dev.state == WaveState::Recording)
        if (!dev.wake.WaitUntil(dev.lock, ahead)) break;
    }
  }
  if (running) snd_pcm_drop(c.pcm);
}

bool Alsa_IsCaptureName(const char* name, const char* ioid) {
  if (name == nullptr || (ioid != nullptr && std::string(ioid) != "Input")) return false;
  const std::string text(name);
  const std::string plugin = text.substr(0, text.find(':'));
  static constexpr const char* kWrappers[] = {"null",  "lavrate", "samplerate", "speexrate", "speex",
                                              "upmix", "vdownmix", "usbstream", "a52",       "vdpau"};
  return std::none_of(std::begin(kWrappers), std::end(kWrappers), [&](const char* w) { return plugin == w; });
}

std::vector<std::string> Alsa_CaptureNames() {
  Alsa_Quiet();
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return names;
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    if (Alsa_IsCaptureName(name, ioid)) names.emplace_back(name);
    std::free(name);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  return names;
}
