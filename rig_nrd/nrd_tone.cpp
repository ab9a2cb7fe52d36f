#include "rig_nrd/nrd_tone.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>

namespace {

constexpr unsigned kRate = 16000;           // samples per second
constexpr unsigned kLatencyUs = 50000;      // requested output latency
constexpr std::uint32_t kGraceMs = 250;     // longest time beyond the tone itself
constexpr float kAmplitude = 8000.0f;       // a quarter of full scale: a beep, not a blast
constexpr unsigned kFadeFrames = kRate / 200;  // 5 ms ramps keep the edges from clicking

// The few ALSA calls the tone needs, typed from ALSA's own declarations.
struct AlsaCalls {
  bool loaded;
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_set_params) setParams;
  decltype(&snd_pcm_writei) writei;
  decltype(&snd_pcm_wait) wait;
  decltype(&snd_pcm_recover) recover;
  decltype(&snd_pcm_delay) delay;
  decltype(&snd_pcm_drop) drop;
  decltype(&snd_pcm_close) close;
};

template <typename F>
bool Alsa_Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

const AlsaCalls* Alsa_Calls() {
  // Loaded once and never unloaded: ALSA keeps process-wide state (its
  // configuration cache) that must outlive this library.
  static const AlsaCalls calls = [] {
    AlsaCalls c{};
    void* library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return c;
    c.loaded = Alsa_Bind(library, "snd_pcm_open", c.open) &&
               Alsa_Bind(library, "snd_pcm_set_params", c.setParams) &&
               Alsa_Bind(library, "snd_pcm_writei", c.writei) &&
               Alsa_Bind(library, "snd_pcm_wait", c.wait) &&
               Alsa_Bind(library, "snd_pcm_recover", c.recover) &&
               Alsa_Bind(library, "snd_pcm_delay", c.delay) &&
               Alsa_Bind(library, "snd_pcm_drop", c.drop) &&
               Alsa_Bind(library, "snd_pcm_close", c.close);
    return c;
  }();
  return calls.loaded ? &calls : nullptr;
}

std::int16_t Tone_Sample(std::uint32_t frequencyHz, std::size_t frame, std::size_t frames) {
  float gain = 1.0f;
  if (frame < kFadeFrames) gain = static_cast<float>(frame) / kFadeFrames;
  if (frames - frame < kFadeFrames) gain = static_cast<float>(frames - frame) / kFadeFrames;
  double phase = 2.0 * M_PI * frequencyHz * static_cast<double>(frame) / kRate;
  return static_cast<std::int16_t>(std::lround(kAmplitude * gain * std::sin(phase)));
}

}  // namespace

void Tone_Sound(std::uint32_t frequencyHz, std::uint32_t durationMs) {
  const AlsaCalls* alsa = Alsa_Calls();
  if (alsa == nullptr || durationMs == 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(durationMs + kGraceMs);
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(left.count() > 0 ? left.count() : 0);
  };

  // Non-blocking throughout: a busy or stuck device costs at most the grace
  // time, never a hang of the caller.
  snd_pcm_t* pcm = nullptr;
  if (alsa->open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
  if (alsa->setParams(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                      kLatencyUs) < 0) {
    alsa->close(pcm);
    return;
  }

  const std::size_t frames = static_cast<std::size_t>(kRate) * durationMs / 1000;
  std::int16_t chunk[256];
  std::size_t next = 0;
  while (next < frames && remainingMs() > 0) {
    std::size_t count = frames - next < 256 ? frames - next : 256;
    for (std::size_t i = 0; i < count; ++i) chunk[i] = Tone_Sample(frequencyHz, next + i, frames);
    snd_pcm_sframes_t written = alsa->writei(pcm, chunk, count);
    if (written == -EAGAIN) {
      alsa->wait(pcm, remainingMs());
      continue;
    }
    if (written < 0) {
      if (alsa->recover(pcm, static_cast<int>(written), 1) < 0) break;
      continue;
    }
    next += static_cast<std::size_t>(written);
  }

  // Let the device play what it holds, then cut off whatever is left.
  for (;;) {
    snd_pcm_sframes_t pending = 0;
    if (alsa->delay(pcm, &pending) < 0 || pending <= 0) break;
    int waitMs = static_cast<int>(pending * 1000 / kRate) + 1;
    int left = remainingMs();
    if (left == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs < left ? waitMs : left));
  }
  alsa->drop(pcm);
  alsa->close(pcm);
}
