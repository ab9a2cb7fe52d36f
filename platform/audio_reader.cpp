// Recordings through libsndfile: opening by path, on a descriptor (a pipe
// included) or from memory, then the channels averaged, the rate converted
// to 8000 and the tuning applied.
#include "platform/audio_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>

#include "dsp/resampler.h"
#include "dsp/tuning.h"
#include "platform/wave_in.h"

namespace {

// A pipe behind libsndfile's virtual I/O, for the formats its own pipe
// reading gets wrong (FLAC loses the bytes of the format check). What has
// been read is kept from the start while the header is being read, then
// only a window behind the read position, so a day-long stream does not
// pile up in memory. The length is unknown: libsndfile is told a huge one,
// and reads near that "end" (a look for the last page) find nothing at once
// instead of waiting for the writer to finish.
struct PipeBuffer {
  int fd = -1;
  std::vector<unsigned char> bytes;  // stream bytes from `base` on
  std::int64_t base = 0;
  std::int64_t position = 0;
  bool ended = false;
};
constexpr std::int64_t kPipeLength = INT64_MAX / 2;
constexpr std::int64_t kPipeKeep = 1 << 20;  // bytes kept behind the read position
constexpr std::int64_t kPipeHeader = 1 << 16;  // bytes read whole at the start

// Audio_InterruptStreams: the flag, and a pipe whose read end becomes
// readable with it, so that a wait for a silent writer ends as well.
volatile std::sig_atomic_t streamsInterrupted = 0;
int interruptPipe[2] = {-1, -1};

void Make_InterruptPipe() {
  if (interruptPipe[0] < 0 && ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) interruptPipe[0] = interruptPipe[1] = -1;
}

// Waits until the stream `fd` has data (or its writer has gone); false
// when the streams have been interrupted instead.
bool Wait_ForStream(int fd) {
  for (;;) {
    if (streamsInterrupted != 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, interruptPipe[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return true;  // the read will tell
    if (streamsInterrupted != 0) return false;
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

// Reads from the pipe until `upTo` (a stream offset) is buffered or the
// writer has gone; with `once`, only until one read has given something.
void Pipe_Fill(PipeBuffer& p, std::int64_t upTo, bool once) {
  while (!p.ended && p.base + static_cast<std::int64_t>(p.bytes.size()) < upTo) {
    unsigned char block[65536];
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(sizeof block, upTo - p.base - static_cast<std::int64_t>(p.bytes.size())));
    if (!Wait_ForStream(p.fd)) {
      p.ended = true;
      break;
    }
    const ssize_t got = ::read(p.fd, block, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      p.ended = true;
      break;
    }
    p.bytes.insert(p.bytes.end(), block, block + got);
    if (once) break;
  }
}

sf_count_t Pipe_Length(void*) { return kPipeLength; }
sf_count_t Pipe_Seek(sf_count_t offset, int whence, void* user) {
  auto& p = *static_cast<PipeBuffer*>(user);
  const std::int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? p.position + offset : kPipeLength + offset;
  if (to < p.base) return -1;  // forgotten already
  p.position = to;
  return to;
}
sf_count_t Pipe_Read(void* out, sf_count_t count, void* user) {
  auto& p = *static_cast<PipeBuffer*>(user);
  if (count <= 0 || p.position >= kPipeLength / 2) return 0;
  // The header is read whole; after it a read gives what has arrived (at
  // least a byte), so a live stream is decoded as it comes instead of
  // waiting to fill the decoder's large requests.
  if (p.position < kPipeHeader) {
    Pipe_Fill(p, p.position + count, false);
  } else if (p.base + static_cast<std::int64_t>(p.bytes.size()) <= p.position) {
    Pipe_Fill(p, p.position + count, true);
  }
  const std::int64_t end = p.base + static_cast<std::int64_t>(p.bytes.size());
  const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, end - p.position));
  if (n > 0) std::memcpy(out, p.bytes.data() + (p.position - p.base), static_cast<std::size_t>(n));
  p.position += n;
  // Forget what lies far behind once the header is done with.
  if (p.position - p.base > 2 * kPipeKeep) {
    const std::int64_t drop = p.position - p.base - kPipeKeep;
    p.bytes.erase(p.bytes.begin(), p.bytes.begin() + drop);
    p.base += drop;
  }
  return n;
}
sf_count_t Pipe_Tell(void* user) { return static_cast<PipeBuffer*>(user)->position; }

// A recording in memory.
struct MemoryFile {
  const std::uint8_t* data = nullptr;
  std::int64_t size = 0;
  std::int64_t position = 0;
};
sf_count_t Memory_Length(void* user) { return static_cast<MemoryFile*>(user)->size; }
sf_count_t Memory_Seek(sf_count_t offset, int whence, void* user) {
  auto& m = *static_cast<MemoryFile*>(user);
  const std::int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.position + offset : m.size + offset;
  if (to < 0) return -1;
  m.position = to;
  return to;
}
sf_count_t Memory_Read(void* out, sf_count_t count, void* user) {
  auto& m = *static_cast<MemoryFile*>(user);
  const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, m.size - m.position));
  if (n > 0) std::memcpy(out, m.data + m.position, static_cast<std::size_t>(n));
  m.position += n;
  return n;
}
sf_count_t Memory_Tell(void* user) { return static_cast<MemoryFile*>(user)->position; }
sf_count_t No_Write(const void*, sf_count_t, void*) { return 0; }

}  // namespace

struct AudioReaderState {
  SNDFILE* file = nullptr;
  std::string name;
  unsigned channels = 1;
  std::size_t blockFrames = 4096;  // frames read at a time
  bool stream = false;
  int streamFd = -1;               // a pipe or device read through the library: waited on before each read
  float scale = 1.0f;              // from the library's unnormalised integers to ±1
  bool finished = false;           // the resampler has given its tail
  std::uint64_t framesRead = 0;
  std::string failure;             // a read failure Audio_AtEnd met, for the next read
  Resampler resampler;
  InputTuning tuning;              // the tuning of Audio_ReadSamples
  std::vector<float> frames;
  std::vector<float> mono;
  std::vector<float> pending;      // 8000 Hz samples made but not yet handed out
  std::size_t pendingPos = 0;
  std::unique_ptr<PipeBuffer> pipe;
  std::unique_ptr<MemoryFile> memory;

  ~AudioReaderState() {
    if (file != nullptr) sf_close(file);
  }
};

AudioReader::AudioReader() = default;
AudioReader::~AudioReader() = default;
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;

namespace {

constexpr std::uint32_t kMinRate = 1000, kMaxRate = 384000;
constexpr unsigned kMaxChannels = 64;

// The device's code for libsndfile's refusal.
std::uint32_t Code_Of(int sfError) {
  switch (sfError) {
    case SF_ERR_UNRECOGNISED_FORMAT: return WAVERR_NOT_WAV;
    case SF_ERR_SYSTEM: return WAVERR_FILE_READ;
    case SF_ERR_UNSUPPORTED_ENCODING: return WAVERR_WAV_UNSUPPORTED;
    default: return WAVERR_WAV_BROKEN;
  }
}

int Sf_Format(const RawFormat& raw) {
  const int coding = raw.coding == RawCoding::F32LE ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
  return SF_FORMAT_RAW | coding | SF_ENDIAN_LITTLE;
}

std::string Format_Name(SNDFILE* file, int format) {
  SF_FORMAT_INFO major{}, sub{};
  major.format = format & SF_FORMAT_TYPEMASK;
  sub.format = format & SF_FORMAT_SUBMASK;
  std::string name = sf_command(file, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name ? major.name : "?";
  if (sf_command(file, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) name += std::string(", ") + sub.name;
  return name;
}

// A WAV file whose data chunk announces more than the file holds: the
// library reads what is there and notes the difference in its log
// ("data : 32000 (should be 19956)"). The announced frames, or 0.
std::uint64_t Promised_Frames(SNDFILE* file, const SF_INFO& info) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  static const std::regex kData(R"(\ndata : (\d+) \(should be (\d+)\))");
  std::cmatch m;
  if (!std::regex_search(log, m, kData)) return 0;
  const std::uint64_t announced = std::stoull(m[1].str());
  // A recorder writing to a pipe cannot go back to fill in the size: it
  // leaves the largest one, which promises nothing.
  if (announced >= 0xFFFFFFF0u) return 0;
  const int bytes = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 || (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_S8 ? 1
                    : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24                                                  ? 3
                    : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16                                                  ? 2
                    : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE                                                  ? 8
                                                                                                                             : 4;
  return announced / (static_cast<std::uint64_t>(bytes) * static_cast<std::uint64_t>(std::max(1, info.channels)));
}

// Checks what libsndfile opened and sets up the conversion.
std::uint32_t Finish_Open(std::unique_ptr<AudioReaderState> state, const SF_INFO& sf, bool stream,
                          std::uint32_t blackHz, AudioReader& reader, std::string& error) {
  if (sf.samplerate < static_cast<int>(kMinRate) || sf.samplerate > static_cast<int>(kMaxRate)) {
    error = state->name + ": unsupported sample rate (" + std::to_string(sf.samplerate) + " Hz; " +
            std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + " are read)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  if (sf.channels < 1 || sf.channels > static_cast<int>(kMaxChannels)) {
    error = state->name + ": unsupported channel count (" + std::to_string(sf.channels) + "; 1 to " +
            std::to_string(kMaxChannels) + " are read)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  state->channels = static_cast<unsigned>(sf.channels);
  state->stream = stream;
  // A pipe is read in small steps, so the decoding follows it closely.
  // A file is read about 4096 samples at a time whatever its channel count,
  // so a many-channel file does not zero megabytes per block.
  state->blockFrames = stream ? std::max<std::size_t>(256, static_cast<std::size_t>(sf.samplerate) / 20)
                              : std::max<std::size_t>(64, 4096 / state->channels);
  if (!Resampler_Init(state->resampler, static_cast<std::uint32_t>(sf.samplerate))) {
    error = state->name + ": not enough memory for the rate conversion";
    return WAVERR_OUT_OF_MEMORY;
  }
  Tuning_Init(state->tuning, blackHz);
  // Integer samples are scaled as the signal generator and the sound card
  // path scale them (8 bits: v / 127, 16 bits: v / 32767, …), so a
  // recording at 8000 Hz gives back the very samples that were written;
  // the library's own normalisation divides by 128, 32768, ….
  const int sub = sf.format & SF_FORMAT_SUBMASK;
  const int bits = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 8
                   : sub == SF_FORMAT_PCM_16                          ? 16
                   : sub == SF_FORMAT_PCM_24                          ? 24
                   : sub == SF_FORMAT_PCM_32                          ? 32
                                                                      : 0;
  if (bits != 0) {
    sf_command(state->file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    state->scale = static_cast<float>(1.0 / (static_cast<double>(1ull << (bits - 1)) - 1.0));
  }
  AudioInfo& info = reader.info;
  info = AudioInfo{};
  info.samplesPerSecond = static_cast<std::uint32_t>(sf.samplerate);
  info.channels = static_cast<std::uint16_t>(sf.channels);
  info.format = Format_Name(state->file, sf.format);
  info.stream = stream;
  if (stream || sf.frames < 0 || sf.frames == SF_COUNT_MAX) {
    info.stream = true;
    state->stream = true;
    info.outputSamples = UINT64_MAX;
  } else {
    info.frames = static_cast<std::uint64_t>(sf.frames);
    info.outputSamples = (info.frames * kResampleOutRate + info.samplesPerSecond - 1) / info.samplesPerSecond;
    const std::uint64_t promised = Promised_Frames(state->file, sf);
    info.promisedFrames = std::max(promised, info.frames);
    info.cutShort = promised > info.frames;
  }
  reader.state = std::move(state);
  return 0;
}

std::uint32_t Refused(const std::string& name, std::string& error) {
  const int code = sf_error(nullptr);
  error = name + ": " + sf_strerror(nullptr);
  return Code_Of(code);
}

SF_INFO Info_For(const RawFormat& raw) {
  SF_INFO sf{};
  if (raw.coding != RawCoding::None) {
    sf.samplerate = static_cast<int>(raw.samplesPerSecond);
    sf.channels = raw.channels;
    sf.format = Sf_Format(raw);
  }
  return sf;
}

// Makes more 8000 Hz samples from the next block; false at the end (or a
// read failure, with `error`).
bool Refill(AudioReaderState& s, std::string& error) {
  s.pending.clear();
  s.pendingPos = 0;
  while (s.pending.empty()) {
    if (s.finished) return false;
    s.frames.resize(s.blockFrames * s.channels);
    // An interrupted stream ends here, like one whose writer has gone.
    const bool go = s.streamFd < 0 || Wait_ForStream(s.streamFd);
    const sf_count_t got = go ? sf_readf_float(s.file, s.frames.data(), static_cast<sf_count_t>(s.blockFrames)) : 0;
    if (got <= 0) {
      if (const int code = sf_error(s.file); code != SF_ERR_NO_ERROR) {
        error = s.name + ": read failed (" + sf_strerror(s.file) + ")";
        s.finished = true;
        return false;
      }
      // As many outputs as the frames read make, whatever the header said.
      const std::uint64_t rate = s.resampler.inRate;
      s.resampler.outputLimit = (s.framesRead * kResampleOutRate + rate - 1) / rate;
      Resampler_Finish(s.resampler, s.pending);
      s.finished = true;
      continue;
    }
    const auto n = static_cast<std::size_t>(got);
    s.framesRead += n;
    s.mono.resize(n);
    if (s.channels == 1) {
      for (std::size_t i = 0; i < n; ++i) s.mono[i] = s.frames[i] * s.scale;
    } else {
      const float scale = s.scale / static_cast<float>(s.channels);
      for (std::size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (unsigned c = 0; c < s.channels; ++c) sum += s.frames[i * s.channels + c];
        s.mono[i] = sum * scale;
      }
    }
    Resampler_Push(s.resampler, s.mono.data(), n, s.pending);
  }
  return true;
}

// Whether the first bytes waiting in a pipe are a FLAC stream's, looked at
// without taking them (tee(2) copies them into a pipe of our own). Waits
// for the first four bytes or the writer's end.
bool Pipe_StartsWithFlac(int fd) {
  int probe[2];
  if (::pipe2(probe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool flac = false;
  for (;;) {
    const ssize_t copied = ::tee(fd, probe[1], 4, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && errno == EAGAIN) {
      // Our probe pipe does not block, so an empty input gives EAGAIN
      // instead of waiting: wait for the writer's first bytes (or its end).
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, -1) < 0 && errno != EINTR) break;
      continue;
    }
    if (copied <= 0) break;  // not a pipe after all, or the writer has gone
    if (copied >= 4) {
      char head[4];
      flac = ::read(probe[0], head, 4) == 4 && std::memcmp(head, "fLaC", 4) == 0;
      break;
    }
    // Fewer than four bytes so far: drain the copy, then wait a little for more.
    char drain[4];
    while (::read(probe[0], drain, sizeof drain) > 0) {
    }
    ::poll(nullptr, 0, 20);
  }
  ::close(probe[0]);
  ::close(probe[1]);
  return flac;
}

}  // namespace

std::uint32_t Audio_OpenReader(const std::string& path, std::uint32_t blackHz, AudioReader& reader,
                               std::string& error, const RawFormat& raw) {
  reader = AudioReader{};
  error.clear();
  // Opening a pipe would wait for a writer, for ever if none comes, and a
  // device has no end: the open does not wait, and anything but a regular
  // file is refused before a byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    error = path + ": cannot open (" + std::strerror(err) + ")";
    return err == ENOENT || err == ENOTDIR ? WAVERR_FILE_NOT_FOUND : WAVERR_FILE_READ;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    error = path + ": cannot read (" +
            (S_ISDIR(st.st_mode) ? std::string("Is a directory; not a regular file")
             : st.st_mode != 0   ? std::string("not a regular file")
                                 : std::string(std::strerror(err))) +
            ")";
    return WAVERR_FILE_READ;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto state = std::make_unique<AudioReaderState>();
  state->name = path;
  SF_INFO sf = Info_For(raw);
  state->file = sf_open_fd(fd, SFM_READ, &sf, SF_TRUE);  // the library closes fd, also on a refusal
  if (state->file == nullptr) return Refused(path, error);
  return Finish_Open(std::move(state), sf, false, blackHz, reader, error);
}

std::uint32_t Audio_OpenDescriptor(int fd, const std::string& name, std::uint32_t blackHz, AudioReader& reader,
                                   std::string& error, const RawFormat& raw) {
  reader = AudioReader{};
  error.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = name + ": cannot read (" + std::strerror(errno) + ")";
    return WAVERR_FILE_READ;
  }
  if (S_ISDIR(st.st_mode)) {
    error = name + ": cannot read (Is a directory)";
    return WAVERR_FILE_READ;
  }
  const bool pipe = !S_ISREG(st.st_mode);
  if (pipe) Make_InterruptPipe();
  auto state = std::make_unique<AudioReaderState>();
  state->name = name;
  SF_INFO sf = Info_For(raw);
  if (pipe && raw.coding == RawCoding::None && S_ISFIFO(st.st_mode) && Pipe_StartsWithFlac(fd)) {
    state->pipe = std::make_unique<PipeBuffer>();
    state->pipe->fd = fd;
    SF_VIRTUAL_IO io{&Pipe_Length, &Pipe_Seek, &Pipe_Read, &No_Write, &Pipe_Tell};
    state->file = sf_open_virtual(&io, SFM_READ, &sf, state->pipe.get());
  } else {
    state->file = sf_open_fd(fd, SFM_READ, &sf, SF_FALSE);
    if (pipe) state->streamFd = fd;
  }
  if (state->file == nullptr) return Refused(name, error);
  return Finish_Open(std::move(state), sf, pipe, blackHz, reader, error);
}

std::uint32_t Audio_OpenMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                               std::uint32_t blackHz, AudioReader& reader, std::string& error) {
  reader = AudioReader{};
  error.clear();
  auto state = std::make_unique<AudioReaderState>();
  state->name = name;
  state->memory = std::make_unique<MemoryFile>();
  state->memory->data = data;
  state->memory->size = static_cast<std::int64_t>(size);
  SF_VIRTUAL_IO io{&Memory_Length, &Memory_Seek, &Memory_Read, &No_Write, &Memory_Tell};
  SF_INFO sf{};
  state->file = sf_open_virtual(&io, SFM_READ, &sf, state->memory.get());
  if (state->file == nullptr) return Refused(name, error);
  return Finish_Open(std::move(state), sf, false, blackHz, reader, error);
}

void Audio_InterruptStreams() {
  streamsInterrupted = 1;
  if (interruptPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
  }
}

std::size_t Audio_ReadFloat(AudioReader& reader, float* out, std::size_t count, std::string& error) {
  AudioReaderState* s = reader.state.get();
  if (s == nullptr) return 0;
  if (!s->failure.empty()) {
    error = std::move(s->failure);
    s->failure.clear();
    return 0;
  }
  std::size_t done = 0;
  while (done < count) {
    if (s->pendingPos == s->pending.size() && !Refill(*s, error)) break;
    const std::size_t n = std::min(count - done, s->pending.size() - s->pendingPos);
    std::copy_n(s->pending.begin() + static_cast<std::ptrdiff_t>(s->pendingPos), n, out + done);
    s->pendingPos += n;
    done += n;
  }
  return done;
}

bool Audio_AtEnd(AudioReader& reader) {
  AudioReaderState* s = reader.state.get();
  if (s == nullptr) return true;
  if (s->pendingPos < s->pending.size()) return false;
  return !Refill(*s, s->failure);
}

std::size_t Audio_ReadSamples(AudioReader& reader, std::uint8_t* out, std::size_t count, std::string& error) {
  error.clear();
  if (!reader.state) return 0;
  float block[1024];
  std::size_t done = 0;
  while (done < count) {
    const std::size_t want = std::min(count - done, std::size(block));
    const std::size_t n = Audio_ReadFloat(reader, block, want, error);
    Tuning_Apply(reader.state->tuning, block, n);
    for (std::size_t i = 0; i < n; ++i) out[done + i] = Sample_ToU8(block[i]);
    done += n;
    if (n < want) break;
  }
  return error.empty() ? done : 0;
}

std::uint32_t Audio_Read(const std::string& path, std::vector<std::uint8_t>& samples8k, std::string& error,
                         std::uint32_t blackHz) {
  samples8k.clear();
  AudioReader reader;
  const std::uint32_t rc = Audio_OpenReader(path, blackHz, reader, error);
  if (rc != 0) return rc;
  try {
    samples8k.resize(static_cast<std::size_t>(reader.info.outputSamples));
  } catch (const std::bad_alloc&) {
    error = path + ": too long to hold in memory";
    return WAVERR_OUT_OF_MEMORY;
  }
  const std::size_t got = Audio_ReadSamples(reader, samples8k.data(), samples8k.size(), error);
  if (!error.empty()) {
    samples8k.clear();
    return WAVERR_FILE_READ;
  }
  samples8k.resize(got);
  return 0;
}
