/*
 * Feeds a mono float stream through libsoxr, or straight through when there is no converter, and
 * appends the results to the caller's vector. Both paths share one helper that counts the samples
 * given and cuts them off at the limit. Init comes first, then the pushes in stream order, then
 * one finish.
 */
#include "dsp/resampler.h"

#include <soxr.h>

#include <algorithm>

void Soxr_Delete::operator()(soxr* s) const { soxr_delete(s); }

namespace {

// Appends the converter's output in `rs.scratch[0 … n)` to `out`, up to the
// limit.
void Give(Resampler& rs, std::size_t n, std::vector<float>& out) {
  // The difference is unsigned and would wrap if nextOut were above outputLimit; taking no more
  // than room keeps it from passing the limit here.
  const std::uint64_t room = rs.outputLimit - rs.nextOut;
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
  out.insert(out.end(), rs.scratch.begin(), rs.scratch.begin() + static_cast<std::ptrdiff_t>(take));
  rs.nextOut += take;
}

}  // namespace

bool Resampler_Init(Resampler& rs, std::uint32_t inRate) {
  // This also puts outputLimit back to its maximum, so a limit has to be set after this call.
  rs = Resampler{};
  rs.inRate = inRate;
  if (inRate == kResampleOutRate || inRate == 0) return true;  // pass-through
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  // The converter runs inside the device thread or the decoder's loop: no
  // worker threads of its own.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t s = soxr_create(inRate, kResampleOutRate, 1, &error, &io, &quality, &runtime);
  if (s == nullptr || error != nullptr) {
    if (s != nullptr) soxr_delete(s);
    rs.inRate = kResampleOutRate;
    return false;
  }
  rs.converter.reset(s);
  return true;
}

void Resampler_Push(Resampler& rs, const float* in, std::size_t count, std::vector<float>& out) {
  if (!rs.converter) {
    rs.scratch.assign(in, in + count);
    Give(rs, count, out);
    return;
  }
  std::size_t done = 0;
  while (done < count) {
    // An estimate with 64 to spare: 1024 samples at 48000 give 170 + 64 = 234. Input that libsoxr
    // does not take is offered again on the next round.
    const std::size_t space = (count - done) * kResampleOutRate / rs.inRate + 64;
    if (rs.scratch.size() < space) rs.scratch.resize(space);
    std::size_t taken = 0, made = 0;
    if (soxr_process(rs.converter.get(), in + done, count - done, &taken, rs.scratch.data(), space, &made) != nullptr)
      return;
    Give(rs, made, out);
    done += taken;
    if (taken == 0 && made == 0) return;  // never loop without progress
  }
}

void Resampler_Finish(Resampler& rs, std::vector<float>& out) {
  if (rs.converter) {
    if (rs.scratch.size() < 4096) rs.scratch.resize(4096);
    for (;;) {
      std::size_t made = 0;
      // A null input tells libsoxr that the stream has ended; the calls go on until nothing more
      // comes out.
      if (soxr_process(rs.converter.get(), nullptr, 0, nullptr, rs.scratch.data(), rs.scratch.size(), &made) !=
              nullptr ||
          made == 0)
        break;
      Give(rs, made, out);
    }
  }
  if (rs.outputLimit != UINT64_MAX && rs.nextOut < rs.outputLimit) {
    out.insert(out.end(), static_cast<std::size_t>(rs.outputLimit - rs.nextOut), 0.0f);
    rs.nextOut = rs.outputLimit;
  }
}
