// WAV files: the reader behind the "file:" backend and kivo-decode, and the
// backend itself (the file played once in real time, silence after it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/wave_in_internal.h"

struct WavReaderState {
  std::FILE* file = nullptr;
  std::string path;
  SampleCoding coding = SampleCoding::U8;
  unsigned channels = 1;
  std::size_t frameBytes = 1;
  std::uint64_t framesLeft = 0;  // frames of the data chunk not yet read
  bool finished = false;         // the resampler has given its tail
  Resampler resampler;
  InputTuning tuning;            // the tuning of Wav_ReadSamples
  std::vector<std::uint8_t> block;
  std::vector<float> mono;
  std::vector<float> pending;    // 8000 Hz samples made but not yet handed out
  std::size_t pendingPos = 0;

  ~WavReaderState() {
    if (file != nullptr) std::fclose(file);
  }
};

WavReader::WavReader() = default;
WavReader::~WavReader() = default;
WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;

namespace {

constexpr std::size_t kBlockFrames = 4096;  // frames read from the file at a time
constexpr std::uint16_t kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;
// The fixed tail of the sub-format GUID of WAVE_FORMAT_EXTENSIBLE
// (xxxxxxxx-0000-0010-8000-00AA00389B71, stored little-endian).
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// What the header check found.
struct WavLayout {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataBytes = 0;      // of the data chunk that the file holds
  std::uint64_t promisedBytes = 0;  // as the data chunk's header gives them
  bool cutShort = false;            // the file ends inside the data chunk
};

// Reads exactly n bytes at the file's position; false at a short read.
bool Read_Exact(std::FILE* f, std::uint8_t* p, std::size_t n) { return std::fread(p, 1, n, f) == n; }

std::uint32_t Check_Format(const std::string& path, const std::uint8_t* fmt, std::uint32_t size,
                           WavLayout& w, std::string& error) {
  if (size < 16) {
    error = path + ": broken WAV file (format chunk of " + std::to_string(size) + " bytes, 16 needed)";
    return WAVERR_WAV_BROKEN;
  }
  w.formatTag = U16(fmt);
  w.channels = U16(fmt + 2);
  w.rate = U32(fmt + 4);
  w.blockAlign = U16(fmt + 12);
  w.bits = U16(fmt + 14);
  std::uint16_t tag = w.formatTag;
  if (tag == kFormatExtensible) {
    if (size < 40 || U16(fmt + 16) < 22) {
      error = path + ": broken WAV file (extensible format chunk too short)";
      return WAVERR_WAV_BROKEN;
    }
    if (std::memcmp(fmt + 26, kGuidTail, sizeof kGuidTail) != 0) {
      error = path + ": unsupported WAV encoding (unknown extensible sub-format)";
      return WAVERR_WAV_UNSUPPORTED;
    }
    tag = U16(fmt + 24);
  }
  if (tag != kFormatPcm && tag != kFormatFloat) {
    error = path + ": unsupported WAV encoding (format tag " + std::to_string(tag) +
            "; only PCM and 32-bit float are read)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  const bool bitsOk = tag == kFormatFloat ? w.bits == 32
                                          : (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
  if (!bitsOk) {
    error = path + ": unsupported WAV sample size (" + std::to_string(w.bits) + " bits)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  if (w.channels < 1 || w.channels > 8) {
    error = path + ": unsupported WAV channel count (" + std::to_string(w.channels) + "; 1 to 8 are read)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  if (w.rate < 1000 || w.rate > 384000) {
    error = path + ": unsupported WAV sample rate (" + std::to_string(w.rate) + " Hz; 1000 to 384000 are read)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  if (w.blockAlign != w.channels * (w.bits / 8)) {
    error = path + ": broken WAV file (block size " + std::to_string(w.blockAlign) + " does not fit " +
            std::to_string(w.channels) + " channels of " + std::to_string(w.bits) + " bits)";
    return WAVERR_WAV_BROKEN;
  }
  if (tag == kFormatFloat) w.formatTag = kFormatFloat;
  else w.formatTag = kFormatPcm;
  return 0;
}

// Walks the chunks of an open file: the format chunk and the data chunk
// must both be there, whole.
std::uint32_t Parse_Header(std::FILE* f, const std::string& path, std::uint64_t fileSize, WavLayout& w,
                           std::string& error) {
  std::uint8_t head[12];
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  if (got < 4 || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0)) {
    if (std::ferror(f)) {
      error = path + ": cannot read (" + std::strerror(errno) + ")";
      return WAVERR_FILE_READ;
    }
    error = path + ": not a WAV file (no RIFF header)";
    return WAVERR_NOT_WAV;
  }
  if (got < sizeof head) {
    error = path + ": truncated WAV file (ends inside the RIFF header)";
    return WAVERR_WAV_TRUNCATED;
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = path + ": not a WAV file (a RIFF file of another kind)";
    return WAVERR_NOT_WAV;
  }
  if (std::memcmp(head, "RF64", 4) == 0) {
    error = path + ": unsupported WAV variant (RF64)";
    return WAVERR_WAV_UNSUPPORTED;
  }
  bool haveFormat = false, haveData = false;
  std::uint64_t pos = sizeof head;
  while (!(haveFormat && haveData)) {
    if (pos + 8 > fileSize) {
      if (pos < fileSize) {
        error = path + ": truncated WAV file (ends inside a chunk header)";
        return WAVERR_WAV_TRUNCATED;
      }
      error = path + (haveFormat ? ": broken WAV file (no data chunk)" : ": broken WAV file (no format chunk)");
      return WAVERR_WAV_BROKEN;
    }
    std::uint8_t chunk[8];
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || !Read_Exact(f, chunk, sizeof chunk)) {
      error = path + ": cannot read (" + std::strerror(errno) + ")";
      return WAVERR_FILE_READ;
    }
    const std::uint32_t size = U32(chunk + 4);
    const std::uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (haveFormat) {
        error = path + ": broken WAV file (two format chunks)";
        return WAVERR_WAV_BROKEN;
      }
      if (body + size > fileSize) {
        error = path + ": truncated WAV file (ends inside the format chunk)";
        return WAVERR_WAV_TRUNCATED;
      }
      std::uint8_t fmt[40] = {};
      const std::size_t want = std::min<std::size_t>(size, sizeof fmt);
      if (!Read_Exact(f, fmt, want)) {
        error = path + ": cannot read (" + std::strerror(errno) + ")";
        return WAVERR_FILE_READ;
      }
      const std::uint32_t rc = Check_Format(path, fmt, size, w, error);
      if (rc != 0) return rc;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      w.dataOffset = body;
      w.promisedBytes = size;
      haveData = true;
      if (body + size > fileSize) {
        // An interrupted recording, or one still being written: its samples
        // are good as far as they go, and nothing can follow them.
        w.dataBytes = fileSize - body;
        w.cutShort = true;
        pos = fileSize;
        continue;
      }
      w.dataBytes = size;
    }
    pos = body + size + (size & 1);  // chunks are padded to an even length
  }
  return 0;
}

// Opens `path` for reading only if it is a regular file. Opening a pipe
// would wait for a writer, for ever if none comes, and a device has no end;
// so the open does not wait, and anything else is refused before a byte is
// read. nullptr with `error` set (and errno kept) on a refusal.
std::FILE* Open_Regular(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    error = path + ": cannot open (" + std::strerror(err) + ")";
    errno = err;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    error = path + ": cannot read (" + std::strerror(err) + ")";
    errno = err;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": cannot read (not a regular file)";
    errno = EINVAL;
    return nullptr;
  }
  // A regular file never makes a read wait; back to plain reads all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    error = path + ": cannot open (" + std::strerror(err) + ")";
    errno = err;
  }
  return f;
}

SampleCoding Coding_Of(const WavLayout& w) {
  if (w.formatTag == kFormatFloat) return SampleCoding::F32;
  switch (w.bits) {
    case 8: return SampleCoding::U8;
    case 16: return SampleCoding::S16;
    case 24: return SampleCoding::S24Packed;
    default: return SampleCoding::S32;
  }
}

// Makes more 8000 Hz samples from the next block of the file; false at the
// end (or a read failure, with `error`).
bool Refill(WavReaderState& s, std::string& error) {
  s.pending.clear();
  s.pendingPos = 0;
  while (s.pending.empty()) {
    if (s.framesLeft == 0) {
      if (s.finished) return false;
      Resampler_Finish(s.resampler, s.pending);
      s.finished = true;
      continue;
    }
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, s.framesLeft));
    const std::size_t bytes = frames * s.frameBytes;
    s.block.resize(bytes);
    if (!Read_Exact(s.file, s.block.data(), bytes)) {
      error = s.path + ": read failed" + (std::ferror(s.file) ? std::string(" (") + std::strerror(errno) + ")"
                                                             : std::string(" (the file became shorter)"));
      s.framesLeft = 0;
      s.finished = true;
      return false;
    }
    s.framesLeft -= frames;
    s.mono.resize(frames);
    Frames_ToMono(s.block.data(), frames, s.coding, s.channels, s.mono.data());
    Resampler_Push(s.resampler, s.mono.data(), frames, s.pending);
  }
  return true;
}

}  // namespace

std::uint32_t Wav_OpenReader(const std::string& path, std::uint32_t blackHz, WavReader& reader,
                             std::string& error) {
  reader = WavReader{};
  error.clear();
  std::FILE* f = Open_Regular(path, error);
  if (f == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? WAVERR_FILE_NOT_FOUND : WAVERR_FILE_READ;
  }
  auto state = std::make_unique<WavReaderState>();
  state->file = f;
  state->path = path;
  std::uint64_t fileSize = 0;
  if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) < 0) {
    error = path + ": cannot read (" + std::strerror(errno) + ")";
    return WAVERR_FILE_READ;
  }
  fileSize = static_cast<std::uint64_t>(std::ftell(f));
  std::rewind(f);
  WavLayout w;
  const std::uint32_t rc = Parse_Header(f, path, fileSize, w, error);
  if (rc != 0) return rc;
  if (std::fseek(f, static_cast<long>(w.dataOffset), SEEK_SET) != 0) {
    error = path + ": cannot read (" + std::strerror(errno) + ")";
    return WAVERR_FILE_READ;
  }
  state->coding = Coding_Of(w);
  state->channels = w.channels;
  state->frameBytes = w.blockAlign;
  // A partial frame at the end of the data chunk is left out.
  state->framesLeft = w.dataBytes / w.blockAlign;
  Resampler_Init(state->resampler, w.rate);
  const std::uint64_t outputs = (state->framesLeft * kWaveRate + w.rate - 1) / w.rate;
  state->resampler.outputLimit = outputs;
  Tuning_Init(state->tuning, blackHz);
  reader.info.samplesPerSecond = w.rate;
  reader.info.channels = w.channels;
  reader.info.bitsPerSample = w.bits;
  reader.info.floatSamples = w.formatTag == kFormatFloat;
  reader.info.frames = state->framesLeft;
  reader.info.outputSamples = outputs;
  reader.info.promisedFrames = w.promisedBytes / w.blockAlign;
  reader.info.cutShort = w.cutShort;
  reader.state = std::move(state);
  return 0;
}

std::size_t Wav_ReadFloat(WavReader& reader, float* out, std::size_t count, std::string& error) {
  WavReaderState* s = reader.state.get();
  if (s == nullptr) return 0;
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

std::size_t Wav_ReadSamples(WavReader& reader, std::uint8_t* out, std::size_t count, std::string& error) {
  error.clear();
  if (!reader.state) return 0;
  float block[1024];
  std::size_t done = 0;
  while (done < count) {
    const std::size_t want = std::min(count - done, std::size(block));
    const std::size_t n = Wav_ReadFloat(reader, block, want, error);
    Tuning_Apply(reader.state->tuning, block, n);
    for (std::size_t i = 0; i < n; ++i) out[done + i] = Sample_ToU8(block[i]);
    done += n;
    if (n < want) break;
  }
  return error.empty() ? done : 0;
}

std::uint32_t Wav_Read(const std::string& path, std::vector<std::uint8_t>& samples8k, std::string& error,
                       std::uint32_t blackHz) {
  samples8k.clear();
  WavReader reader;
  const std::uint32_t rc = Wav_OpenReader(path, blackHz, reader, error);
  if (rc != 0) return rc;
  try {
    samples8k.resize(static_cast<std::size_t>(reader.info.outputSamples));
  } catch (const std::bad_alloc&) {
    error = path + ": too long to hold in memory";
    return WAVERR_OUT_OF_MEMORY;
  }
  const std::size_t got = Wav_ReadSamples(reader, samples8k.data(), samples8k.size(), error);
  if (!error.empty()) {
    samples8k.clear();
    return WAVERR_FILE_READ;
  }
  samples8k.resize(got);
  return 0;
}

std::uint32_t File_Open(WaveDevice& dev, const std::string& path, std::string& detail) {
  if (path.empty()) {
    detail = "file: names no file";
    return WAVERR_FILE_NOT_FOUND;
  }
  const std::uint32_t rc = Wav_OpenReader(path, 0, dev.file, detail);
  if (rc != 0) return rc;
  dev.sourceRate.store(dev.file.info.samplesPerSecond, std::memory_order_relaxed);
  return 0;
}

void File_Produce(WaveDevice& dev, float* out, std::size_t count) {
  std::size_t got = 0;
  if (!dev.fileEnded) {
    std::string error;
    got = Wav_ReadFloat(dev.file, out, count, error);
    // A read failure while playing ends the recording like its end does:
    // the receiver just falls silent.
    if (got < count) dev.fileEnded = true;
  }
  std::fill(out + got, out + count, 0.0f);
}
