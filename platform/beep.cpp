#include "platform/beep.h"
#include "platform/alsa_quiet.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/mutex.h"

namespace {

constexpr unsigned kRate = 48000;
// A caller that beeps in a loop must not build a backlog of seconds of
// sound, and exit must not wait long for the player: a few tones wait,
// the rest are dropped, and a single tone is clipped.
constexpr std::size_t kMaxPending = 4;
constexpr std::uint32_t kMaxToneMs = 2000;
// The history is for tests; a program that beeps for weeks keeps the last ones.
constexpr std::size_t kMaxHistory = 10000;

struct BeepState {
  Mutex lock;
  CondVar changed;
  std::vector<BeepRecord> history GUARDED_BY(lock);
  std::deque<BeepRecord> pending GUARDED_BY(lock);  // tones waiting for the player
  bool audible GUARDED_BY(lock) = true;
  bool playing GUARDED_BY(lock) = false;  // the player is sounding a tone
  bool quit GUARDED_BY(lock) = false;     // set at exit; no tone is queued after it
  // Started under the lock at the first audible beep, never after quit is
  // set; so the exit handler may join it without the lock once it set quit.
  std::thread player;
};

void StopPlayer();

// Created once and never destroyed, so a beep from another static object's
// destructor still finds it; the player thread is ended and joined by an
// exit handler instead.
BeepState& State() {
  static BeepState* state = [] {
    auto* s = new BeepState;
    const char* silent = std::getenv("KIVO_SILENT");
    LockGuard guard(s->lock);
    s->audible = !(silent && std::strcmp(silent, "1") == 0);
    std::atexit(StopPlayer);
    return s;
  }();
  return *state;
}

void StopPlayer() {
  BeepState& s = State();
  {
    LockGuard guard(s.lock);
    s.quit = true;
    s.pending.clear();
  }
  s.changed.NotifyAll();
  if (s.player.joinable()) s.player.join();
}

// ALSA reports a missing card on stderr from deep inside the library; a beep
// that cannot sound is not worth a message. Only the player thread is muted.
void SilentAlsa(const char*, int, const char*, int, const char*, va_list) {}

// alsa-lib 1.2.8 declares snd_lib_error_set_local outside its extern "C"
// block, so a direct call links against a C++ name that does not exist.
void MuteAlsaOnThisThread() {
  using SetLocal = snd_local_error_handler_t (*)(snd_local_error_handler_t);
  if (void* sym = ::dlsym(RTLD_DEFAULT, "snd_lib_error_set_local"))
    reinterpret_cast<SetLocal>(sym)(SilentAlsa);
}

std::vector<std::int16_t> Tone(const BeepRecord& tone) {
  const std::size_t frames = static_cast<std::size_t>(kRate) * tone.durationMs / 1000;
  const std::size_t ramp = std::min<std::size_t>(kRate / 200, frames / 2);  // 5 ms against clicks
  std::vector<std::int16_t> samples(frames);
  const double step = 2.0 * M_PI * tone.frequencyHz / kRate;
  for (std::size_t i = 0; i < frames; ++i) {
    double gain = 0.3;
    if (i < ramp) gain *= static_cast<double>(i) / ramp;
    if (frames - i <= ramp) gain *= static_cast<double>(frames - i - 1) / ramp;
    samples[i] = static_cast<std::int16_t>(std::lround(gain * 32767.0 * std::sin(step * i)));
  }
  return samples;
}

// Sounds one tone on the default output; any failure silently ends it. The
// device is opened non-blocking so a busy or absent card never stalls the
// player, and every wait on it is bounded.
void Play(const BeepRecord& tone) {
  Alsa_Quiet();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         100000) < 0) {
    snd_pcm_close(pcm);
    return;
  }
  const std::vector<std::int16_t> samples = Tone(tone);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(tone.durationMs + 1000);
  std::size_t done = 0;
  while (done < samples.size() && std::chrono::steady_clock::now() < deadline) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
    if (n == -EAGAIN) {
      snd_pcm_wait(pcm, 50);
    } else if (n < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Let the last period play out, but never wait beyond the tone's own time.
  while (std::chrono::steady_clock::now() < deadline) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0 || delay <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  snd_pcm_close(pcm);
}

void PlayerLoop() {
  MuteAlsaOnThisThread();
  BeepState& s = State();
  LockGuard guard(s.lock);
  for (;;) {
    while (!s.quit && s.pending.empty()) s.changed.Wait(s.lock);
    if (s.quit) break;
    const BeepRecord tone = s.pending.front();
    s.pending.pop_front();
    s.playing = true;
    guard.Unlock();
    Play(tone);
    guard.Relock();
    s.playing = false;
    s.changed.NotifyAll();
  }
  s.playing = false;
  s.changed.NotifyAll();
}

}  // namespace

void Dos_Beep(std::uint32_t frequencyHz, std::uint32_t durationMs) {
  BeepState& s = State();
  {
    LockGuard guard(s.lock);
    if (s.history.size() >= kMaxHistory) s.history.erase(s.history.begin());
    s.history.push_back({frequencyHz, durationMs});
    // The old call took 37 Hz to 32767 Hz; outside that, and for an empty
    // tone, there is nothing to sound.
    if (!s.audible || s.quit || frequencyHz < 37 || frequencyHz > 32767 || durationMs == 0 ||
        s.pending.size() >= kMaxPending)
      return;
    s.pending.push_back({frequencyHz, std::min(durationMs, kMaxToneMs)});
    if (!s.player.joinable()) {
      try {
        s.player = std::thread(PlayerLoop);
      } catch (const std::system_error&) {
        s.pending.clear();  // no thread to play it: the beep stays silent
        return;
      }
    }
  }
  s.changed.NotifyAll();
}

std::vector<BeepRecord> Beep_History() {
  BeepState& s = State();
  LockGuard guard(s.lock);
  return s.history;
}

void Beep_ClearHistory() {
  BeepState& s = State();
  LockGuard guard(s.lock);
  s.history.clear();
}

void Beep_SetAudible(bool audible) {
  BeepState& s = State();
  LockGuard guard(s.lock);
  s.audible = audible;
  if (!audible) s.pending.clear();
}

bool Beep_WaitIdle(std::chrono::milliseconds limit) {
  BeepState& s = State();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  LockGuard guard(s.lock);
  while (!s.pending.empty() || s.playing)
    if (!s.changed.WaitUntil(s.lock, deadline)) return s.pending.empty() && !s.playing;
  return true;
}
