/*
 * Keeps the open capture devices by id and gives each recording one a thread that hands float
 * samples to Wave_Deliver, where they are tuned, turned into bytes and written to the looping
 * pass. File and demo sources are paced here by the steady clock; ALSA devices run Alsa_Capture.
 * `control` puts format, record, pause, resume, stop and close of one device in sequence, while
 * `lock` guards the state and pass shared with its thread. Where both are needed `control` comes
 * first, and the thread is joined with `lock` free. Pass length and tuning are atomics that the
 * thread picks up itself.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <numeric>
#include <system_error>

#include "platform/wave_in_internal.h"

// ---------------------------------------------------------------- error texts

std::string Wave_ErrorText(std::uint32_t code) {
  switch (code) {
    case 0: return "";
    case WAVERR_INVALID_DEVICE_ID: return "Ungültige Gerätekennung des Aufnahmegeräts.";
    case WAVERR_UNKNOWN_DEVICE: return "Das Aufnahmegerät ist nicht vorhanden (Optionen - Einstellungen, Seite Soundkarte).";
    case WAVERR_DEVICE_IN_USE: return "Das Aufnahmegerät ist von einem anderen Programm belegt.";
    case WAVERR_DEVICE_OPEN_FAILED: return "Das Aufnahmegerät lässt sich nicht öffnen.";
    case WAVERR_DEVICE_FORMAT: return "Die Soundkarte bietet kein verwendbares Aufnahmeformat an.";
    case WAVERR_UNSUPPORTED_FORMAT: return "Nur 8000 Hz, 1 Kanal und 8 Bit werden unterstützt.";
    case WAVERR_FILE_NOT_FOUND: return "Die Audiodatei wurde nicht gefunden.";
    case WAVERR_FILE_READ: return "Die Audiodatei kann nicht gelesen werden.";
    case WAVERR_NOT_WAV: return "Die Datei ist keine lesbare Audiodatei.";
    case WAVERR_WAV_BROKEN: return "Die Audiodatei ist beschädigt.";
    case WAVERR_WAV_TRUNCATED: return "Die Audiodatei ist unvollständig (abgeschnitten).";
    case WAVERR_WAV_UNSUPPORTED: return "Das Format der Audiodatei wird nicht unterstützt.";
    case WAVERR_WRONG_STATE: return "Das Aufnahmegerät ist dafür im falschen Zustand.";
    case WAVERR_BAD_PARAMETER: return "Ungültiger Parameter für das Aufnahmegerät.";
    case WAVERR_OUT_OF_MEMORY: return "Nicht genügend Speicher für das Aufnahmegerät.";
    case WAVERR_TOO_MANY_DEVICES: return "Zu viele Aufnahmegeräte geöffnet.";
    case WAVERR_DEVICE_FAILED: return "Die Aufnahme lässt sich nicht starten.";
    // The longest number has ten digits, which makes 38 bytes of UTF-8 and the terminator, so the
    // buffer never cuts the text.
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "Fehler %u des Aufnahmegeräts.", static_cast<unsigned>(code));
      return text;
    }
  }
}

namespace {

// Filled by Fail alone: a result returned without it, such as an invalid id, adds no detail.
thread_local std::string lastDetail;

// The open devices by id. Calls hold a reference, so a device outlives a
// concurrent close until the call that found it has returned.
struct WaveRegistry {
  Mutex lock;
  std::map<std::uint16_t, std::shared_ptr<WaveDevice>> devices GUARDED_BY(lock);
  // Starts at 1 because 0 is Register_Device's answer for "none free".
  std::uint16_t nextId GUARDED_BY(lock) = 1;
};

WaveRegistry& Registry() {
  static WaveRegistry registry;
  return registry;
}

std::shared_ptr<WaveDevice> Find_Device(std::uint16_t id) {
  WaveRegistry& r = Registry();
  LockGuard guard(r.lock);
  const auto it = r.devices.find(id);
  return it == r.devices.end() ? nullptr : it->second;
}

// Registers the device under a free id: ids count up from 1 and wrap after
// 65535, skipping those still open. 0 when all are taken.
std::uint16_t Register_Device(const std::shared_ptr<WaveDevice>& dev) {
  WaveRegistry& r = Registry();
  LockGuard guard(r.lock);
  // 65535 tries visit each id once. With 1 and 2 still open and nextId at 1, the new device gets 3
  // and nextId becomes 4.
  for (int tries = 0; tries < 65535; ++tries) {
    const std::uint16_t id = r.nextId;
    r.nextId = static_cast<std::uint16_t>(id == 65535 ? 1 : id + 1);
    if (!r.devices.contains(id)) {
      dev->id = id;
      r.devices.emplace(id, dev);
      return id;
    }
  }
  return 0;
}

// A call holds a reference to the device it found, so a close may have
// run between the look-up and the call taking the control lock: the device
// is then released (no thread, no handle) and must stay so.
bool Closed(WaveDevice& dev) REQUIRES(dev.control) {
  LockGuard guard(dev.lock);
  return dev.closed;
}

void Unregister_Device(std::uint16_t id) {
  WaveRegistry& r = Registry();
  LockGuard guard(r.lock);
  r.devices.erase(id);
}

std::uint32_t Fail(std::uint32_t code, std::string detail) {
  lastDetail = std::move(detail);
  return code;
}

// ---------------------------------------------------------------- real-time sources

constexpr auto kTick = std::chrono::milliseconds(10);  // how often a real-time source delivers
// 512 samples are 64 ms of audio; a punctual 10 ms tick needs only 80, so the limit matters when
// the thread is late or has a pause to skip.
constexpr std::size_t kChunk = 512;                    // samples per delivery at most

void Produce(WaveDevice& dev, float* out, std::size_t count) {
  switch (dev.backend) {
    case WaveBackend::File: File_Produce(dev, out, count); break;
    case WaveBackend::Demo: Demo_Produce(dev, out, count); break;
    case WaveBackend::Alsa: std::fill(out, out + count, 0.0f); break;  // not a paced source
  }
}

// The device thread of the file and demo backends: on a steady 10 ms grid
// it takes from the source every sample that is due since the first
// Record, as a sound card would hand them over. The source is a broadcast
// that does not wait: what falls into a pause or a stop is taken and
// dropped.
void Paced_Run(WaveDevice& dev) {
  using Clock = std::chrono::steady_clock;
  std::vector<float> block(kChunk);
  Clock::time_point next = Clock::now();
  for (;;) {
    Clock::time_point resumedAt;
    {
      LockGuard guard(dev.lock);
      // A wake-up before `next` only tests `quit` and waits on, so a notification never brings a
      // delivery forward.
      while (!dev.quit)
        if (!dev.wake.WaitUntil(dev.lock, next)) break;
      if (dev.quit) return;
      // While paused the thread sleeps without a deadline and takes nothing from the source; the
      // backlog is worked off after the resume. `next` is then set to now, so the following wait
      // ends at once.
      if (dev.state != WaveState::Recording) {
        while (!dev.quit && dev.state != WaveState::Recording) dev.wake.Wait(dev.lock);
        if (dev.quit) return;
        next = Clock::now();
        continue;
      }
      resumedAt = dev.resumedAt;
    }
    const Clock::time_point now = Clock::now();
    // Set by the first run only and kept through stops. Recorded for 10 s, stopped, and started
    // again at 15 s, the source has given 80000 samples but 120000 are due, so 40000 are dropped.
    if (!dev.clockStarted) {
      dev.clockStarted = true;
      dev.clockStart = resumedAt;
    }
    // Samples due before the last Record or Resume are fetched, since the source moves on only by
    // being read, but are not delivered.
    const std::uint64_t skipTo = Wave_SamplesSince(dev.clockStart, resumedAt);
    while (dev.produced < skipTo) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, skipTo - dev.produced));
      Produce(dev, block.data(), n);
      dev.produced += n;
    }
    // Counted from clockStart and not added up tick by tick, so late wake-ups and rounding never
    // build up into drift: 35 ms after the start 280 samples are due, however many ticks that
    // took.
    const std::uint64_t due = Wave_SamplesSince(dev.clockStart, now);
    while (dev.produced < due) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, due - dev.produced));
      Produce(dev, block.data(), n);
      dev.produced += n;
      Wave_Deliver(dev, block.data(), n);
    }
    // Only now: the chunk that held the recording's last sample is in the
    // raw buffer (or was dropped by a pause).
    if (dev.fileEnded) dev.sourceEnded.store(true, std::memory_order_relaxed);
    // With `next` at 100 ms and `now` at 135 ms, one tick gives 110, already past, so the next
    // wake-up is at 145 ms.
    next += kTick;
    if (next < now) next = now + kTick;  // we fell behind: catch up by the count, not by bursts of wake-ups
  }
}

// The bare pointer stays valid because Wave_Close joins this thread before it takes the device out
// of the registry.
void Device_Thread(WaveDevice* dev) {
  if (dev->backend == WaveBackend::Alsa)
    Alsa_Capture(*dev);
  else
    Paced_Run(*dev);
}

// Ends the device's thread; afterwards nothing writes the raw buffer.
void Stop_Thread(WaveDevice& dev) REQUIRES(dev.control) {
  {
    // The state changes before the join, so a chunk still on its way is dropped by Wave_Deliver.
    // The lock must be given up before joining: the thread needs it to see `quit`, and holding it
    // would deadlock.
    LockGuard guard(dev.lock);
    if (dev.state == WaveState::Recording || dev.state == WaveState::Paused) dev.state = WaveState::Stopped;
    dev.quit = true;
  }
  dev.wake.NotifyAll();
  // Not joinable when the device never recorded or was stopped before, which makes a second stop
  // harmless.
  if (dev.thread.joinable()) dev.thread.join();
  LockGuard guard(dev.lock);
  dev.quit = false;
}

}  // namespace

std::string Wave_LastErrorDetail() { return lastDetail; }

std::uint64_t Wave_SamplesSince(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point t) {
  // Also keeps a negative difference out of the unsigned cast below.
  if (t <= start) return 0;
  // Whole seconds and the nanoseconds of the last one apart: nanoseconds
  // times the rate would leave 64 bits after about 26.7 days, and a station
  // runs for months.
  const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - start).count());
  constexpr std::uint64_t kNsPerSecond = 1000000000ull;
  // 1.5 s gives 8000 + 4000 = 12000. The result is rounded down, and as a whole second holds a
  // whole number of samples, the split loses nothing.
  return ns / kNsPerSecond * kWaveRate + ns % kNsPerSecond * kWaveRate / kNsPerSecond;
}

// ---------------------------------------------------------------- sample decoding

std::size_t Coding_Bytes(SampleCoding coding) {
  switch (coding) {
    case SampleCoding::U8:
    case SampleCoding::S8: return 1;
    case SampleCoding::S16: return 2;
    case SampleCoding::S24Packed: return 3;
    // Four bytes in the stream although Decode_Sample reads only the lower three.
    case SampleCoding::S24In32:
    case SampleCoding::S32:
    case SampleCoding::F32: return 4;
  }
  return 1;
}

namespace {

float Decode_Sample(const std::uint8_t* p, SampleCoding coding) {
  switch (coding) {
    // 128 gives 0 and 255 gives 1, but 0 gives -128/127, a little below -1; the signed codings
    // have the same one step too many at their lowest value.
    case SampleCoding::U8: return static_cast<float>((static_cast<int>(p[0]) - 128) / 127.0);
    case SampleCoding::S8: return static_cast<float>(static_cast<std::int8_t>(p[0]) / 127.0);
    case SampleCoding::S16: {
      // Put together from bytes, low one first, so neither the alignment of the data nor the
      // host's byte order matters. The cast restores the sign: FF FF gives -1.
      const auto v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
      return static_cast<float>(v / 32767.0);
    }
    case SampleCoding::S24Packed:
    case SampleCoding::S24In32: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      // Bit 23 is the sign: FF FF FF is 16777215, less 16777216 gives -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v / 8388607.0);
    }
    case SampleCoding::S32: {
      const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                               (static_cast<std::uint32_t>(p[2]) << 16) |
                                               (static_cast<std::uint32_t>(p[3]) << 24));
      return static_cast<float>(v / 2147483647.0);
    }
    case SampleCoding::F32: {
      const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                 (static_cast<std::uint32_t>(p[2]) << 16) |
                                 (static_cast<std::uint32_t>(p[3]) << 24);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      // NaN and infinity become silence so that they cannot spread into the channel mean; finite
      // values beyond ±1 pass unchanged.
      return std::isfinite(f) ? f : 0.0f;
    }
  }
  return 0.0f;
}

}  // namespace

void Frames_ToMono(const std::uint8_t* data, std::size_t frames, SampleCoding coding,
                   unsigned channels, float* out) {
  // Channels are interleaved and `channels` must be at least 1, as it is the divisor. The mean,
  // unlike a sum, cannot exceed the loudest channel: 0.5 and 0.25 give 0.375.
  const std::size_t bytes = Coding_Bytes(coding);
  const std::size_t frameBytes = bytes * channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint8_t* p = data + f * frameBytes;
    if (channels == 1) {
      out[f] = Decode_Sample(p, coding);
      continue;
    }
    double sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += Decode_Sample(p + c * bytes, coding);
    out[f] = static_cast<float>(sum / channels);
  }
}

// ---------------------------------------------------------------- the looping pass

std::uint32_t Pass_Clamp(const WavePass& pass, std::uint32_t requested) {
  // Never 0, since Pass_Write would make no progress on an empty pass. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp does not allow. With a capacity
  // of 16000, 0 becomes 1 and 20000 becomes 16000.
  return std::clamp<std::uint32_t>(requested, 1, std::max<std::uint32_t>(1, pass.capacity));
}

// The raw buffer is not cleared: until the first pass is through, the bytes after the write
// position are what was there before.
void Pass_Begin(WavePass& pass, std::uint32_t requested) {
  pass.length = Pass_Clamp(pass, requested);
  pass.position = 0;
  pass.passes = 0;
  pass.written = 0;
}

void Pass_Write(WavePass& pass, const std::atomic<std::uint32_t>& requested,
                const std::uint8_t* samples, std::size_t count) {
  while (count > 0) {
    // Length 100, position 90, 30 samples and a requested length of 50: 10 bytes fill raw[90] to
    // raw[99], the pass wraps and takes length 50, and the other 20 go to raw[0] to raw[19].
    const std::size_t n = std::min<std::size_t>(count, pass.length - pass.position);
    std::memcpy(pass.raw + pass.position, samples, n);
    pass.position += static_cast<std::uint32_t>(n);
    pass.written += n;
    samples += n;
    count -= n;
    // Wraps as soon as the pass is full, not at the next write, so between calls the position is
    // always below the length and `n` is at least 1.
    if (pass.position == pass.length) {
      // The next pass begins: this is where a new length takes effect.
      pass.position = 0;
      ++pass.passes;
      pass.length = Pass_Clamp(pass, requested.load(std::memory_order_relaxed));
    }
  }
}

void Wave_Deliver(WaveDevice& dev, float* samples, std::size_t count) {
  // Tuning and conversion work on data of the device thread and run before the lock is taken, so
  // readers wait for the copy alone.
  const std::uint32_t hz = dev.tuningHz.load(std::memory_order_relaxed);
  if (hz != dev.tuning.blackHz) Tuning_Init(dev.tuning, hz);
  Tuning_Apply(dev.tuning, samples, count);
  dev.bytes.resize(count);
  for (std::size_t i = 0; i < count; ++i) dev.bytes[i] = Sample_ToU8(samples[i]);
  LockGuard guard(dev.lock);
  // Test and write share one hold of the lock; otherwise a pause or close could return between
  // them and the buffer would still be written.
  if (dev.state != WaveState::Recording || dev.closed) return;
  Pass_Write(dev.pass, dev.requestedPass, dev.bytes.data(), count);
}

// ---------------------------------------------------------------- the device interface

std::uint32_t Wave_Open(const std::string& deviceName, std::uint8_t* rawBuffer,
                        std::uint32_t rawCapacity, std::uint32_t passBytes,
                        std::uint16_t& deviceId) {
  lastDetail.clear();
  if (deviceName.empty() || rawBuffer == nullptr || rawCapacity == 0)
    return Fail(WAVERR_BAD_PARAMETER, "wave device: no device name, raw buffer or capacity");
  std::shared_ptr<WaveDevice> dev;
  try {
    dev = std::make_shared<WaveDevice>();
  } catch (const std::bad_alloc&) {
    return Fail(WAVERR_OUT_OF_MEMORY, "wave device: out of memory");
  }
  dev->name = deviceName;
  {
    // Not shared yet; the lock keeps the one rule for the pass.
    LockGuard guard(dev->lock);
    dev->pass.raw = rawBuffer;
    dev->pass.capacity = rawCapacity;
    dev->pass.length = Pass_Clamp(dev->pass, passBytes);
  }
  // Stored as asked; Pass_Clamp limits it each time a pass takes it up.
  dev->requestedPass.store(passBytes);
  std::string detail;
  std::uint32_t rc = 0;
  if (deviceName == "demo") {
    dev->backend = WaveBackend::Demo;
    rc = Demo_Open(*dev, detail);
  } else if (deviceName.starts_with("file:")) {
    dev->backend = WaveBackend::File;
    rc = File_Open(*dev, deviceName.substr(5), detail);
  } else {
    dev->backend = WaveBackend::Alsa;
    rc = Alsa_Open(*dev, deviceName, detail);
  }
  if (rc != 0) return Fail(rc, detail);
  // Registered last, so no other call can find a device whose backend is not open yet. On an error
  // the only reference ends here and `deviceId` is left as it was.
  const std::uint16_t id = Register_Device(dev);
  if (id == 0) return Fail(WAVERR_TOO_MANY_DEVICES, "wave device: every device id is in use");
  deviceId = id;
  return 0;
}

std::uint32_t Wave_SetFormat(std::uint16_t deviceId, std::uint32_t samplesPerSecond,
                             std::uint16_t channels, std::uint16_t bitsPerSample) {
  lastDetail.clear();
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  LockGuard control(dev->control);
  if (Closed(*dev)) return WAVERR_INVALID_DEVICE_ID;
  if (samplesPerSecond != kWaveRate || channels != 1 || bitsPerSample != 8)
    return Fail(WAVERR_UNSUPPORTED_FORMAT, "wave device: only 8000 Hz, 1 channel, 8 bits are supported");
  {
    LockGuard guard(dev->lock);
    if (dev->state == WaveState::Recording || dev->state == WaveState::Paused) return WAVERR_WRONG_STATE;
  }
  // The sound card is negotiated with once; later calls with the accepted format change nothing.
  // After a failure formatSet stays false, so the next call, or Wave_Record, tries again.
  if (dev->backend == WaveBackend::Alsa && !dev->formatSet) {
    std::string detail;
    const std::uint32_t rc = Alsa_SetFormat(*dev, detail);
    if (rc != 0) return Fail(rc, detail);
  }
  dev->formatSet = true;
  return 0;
}

std::uint32_t Wave_Record(std::uint16_t deviceId) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  LockGuard control(dev->control);
  if (Closed(*dev)) return WAVERR_INVALID_DEVICE_ID;
  // A device that is recording or paused has formatSet already, so a second Record cannot reach
  // the negotiation; it is refused by the state check below.
  if (!dev->formatSet) {
    // Recording without a format call records in the one format there is.
    if (dev->backend == WaveBackend::Alsa) {
      std::string detail;
      const std::uint32_t rc = Alsa_SetFormat(*dev, detail);
      if (rc != 0) return Fail(rc, detail);
    }
    dev->formatSet = true;
  }
  {
    LockGuard guard(dev->lock);
    if (dev->state == WaveState::Recording || dev->state == WaveState::Paused) return WAVERR_WRONG_STATE;
    Pass_Begin(dev->pass, dev->requestedPass.load(std::memory_order_relaxed));
    // State and resumedAt must be set before the thread starts: Paced_Run would go to sleep on any
    // state but Recording, and takes resumedAt as the start of its clock. The source's own count
    // is not reset, so a new Record does not rewind it.
    dev->state = WaveState::Recording;
    dev->resumedAt = std::chrono::steady_clock::now();
    dev->quit = false;
  }
  try {
    dev->thread = std::thread(Device_Thread, dev.get());
  } catch (const std::system_error&) {
    LockGuard guard(dev->lock);
    // Back to Stopped, so that Wave_Record may be tried again and is not refused as already
    // recording.
    dev->state = WaveState::Stopped;
    return WAVERR_DEVICE_FAILED;
  }
  return 0;
}

std::uint32_t Wave_Pause(std::uint16_t deviceId) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  LockGuard control(dev->control);
  if (Closed(*dev)) return WAVERR_INVALID_DEVICE_ID;
  {
    // Once the state is Paused under the lock, Wave_Deliver drops every
    // further chunk: nothing is written after this returns.
    LockGuard guard(dev->lock);
    if (dev->state != WaveState::Recording) return WAVERR_WRONG_STATE;
    dev->state = WaveState::Paused;
  }
  dev->wake.NotifyAll();
  return 0;
}

std::uint32_t Wave_Resume(std::uint16_t deviceId) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  LockGuard control(dev->control);
  if (Closed(*dev)) return WAVERR_INVALID_DEVICE_ID;
  {
    LockGuard guard(dev->lock);
    if (dev->state != WaveState::Paused) return WAVERR_WRONG_STATE;
    dev->state = WaveState::Recording;
    // Marks the end of the gap for Paced_Run: paused at 2 s and resumed at 5 s, the 24000 samples
    // between are dropped. The pass goes on at its old position.
    dev->resumedAt = std::chrono::steady_clock::now();
  }
  dev->wake.NotifyAll();
  return 0;
}

std::uint32_t Wave_Stop(std::uint16_t deviceId) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  LockGuard control(dev->control);
  if (Closed(*dev)) return WAVERR_INVALID_DEVICE_ID;
  Stop_Thread(*dev);
  return 0;
}

std::uint32_t Wave_Close(std::uint16_t deviceId) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  LockGuard control(dev->control);
  // Runs before `closed` is tested, because on a device closed already there is no thread left to
  // join.
  Stop_Thread(*dev);
  {
    LockGuard guard(dev->lock);
    if (dev->closed) return WAVERR_INVALID_DEVICE_ID;  // a concurrent close won
    // Set together with the null pointer under the lock, so a Wave_CopyRaw that still holds a
    // reference finds the device closed and does not touch a buffer the caller may have freed.
    dev->closed = true;
    dev->pass.raw = nullptr;
  }
  Unregister_Device(deviceId);
  // The backends go only after the join above, as the device thread reads from them without a
  // lock.
  dev->alsa.reset();
  dev->file = AudioReader{};
  dev->demo.reset();
  return 0;
}

std::uint32_t Wave_SetPassLength(std::uint16_t deviceId, std::uint32_t passBytes) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  // Takes neither lock, so the caller never waits for a chunk. Relaxed order is enough because the
  // number stands alone; of several values set within one pass the last counts.
  dev->requestedPass.store(passBytes, std::memory_order_relaxed);
  return 0;
}

std::uint32_t Wave_CopyRaw(std::uint16_t deviceId, std::uint8_t* dst, std::uint32_t count,
                           std::uint32_t& copied) {
  // Set first, so that each error return reports 0 bytes.
  copied = 0;
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  if (dst == nullptr && count > 0) return WAVERR_BAD_PARAMETER;
  LockGuard guard(dev->lock);
  if (dev->closed || dev->pass.raw == nullptr) return WAVERR_INVALID_DEVICE_ID;
  // Limited by the capacity, not by the pass length: bytes beyond the current pass are left from
  // earlier, longer passes or from the caller. `dst` must have room for the smaller of count and
  // capacity.
  const std::uint32_t n = std::min(count, dev->pass.capacity);
  if (n > 0) std::memcpy(dst, dev->pass.raw, n);
  copied = n;
  return 0;
}

std::uint32_t Wave_SetTuning(std::uint16_t deviceId, std::uint32_t blackHz) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  dev->tuningHz.store(blackHz, std::memory_order_relaxed);
  return 0;
}

std::uint32_t Wave_Status(std::uint16_t deviceId, WaveStatus& status) {
  const auto dev = Find_Device(deviceId);
  if (!dev) return WAVERR_INVALID_DEVICE_ID;
  // One hold of the lock makes the pass figures agree with each other: at a constant length of
  // 4000, 10000 samples written show as 2 passes and position 2000.
  LockGuard guard(dev->lock);
  status.samplesWritten = dev->pass.written;
  status.passesCompleted = dev->pass.passes;
  status.passLength = dev->pass.length;
  status.writePosition = dev->pass.position;
  status.sourceRate = dev->sourceRate.load(std::memory_order_relaxed);
  status.recording = dev->state == WaveState::Recording;
  status.paused = dev->state == WaveState::Paused;
  status.sourceEnded = dev->sourceEnded.load(std::memory_order_relaxed);
  return 0;
}

std::vector<std::string> Wave_DeviceNames() {
  std::vector<std::string> names{"default", "demo"};
  for (std::string& n : Alsa_CaptureNames())
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  return names;
}
