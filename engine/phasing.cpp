#include "engine/phasing.h"

#include <algorithm>

#include "platform/crit_sec.h"
#include "shell/image_store.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Phasing starts with this line number: the first lines after the start
// signal may still carry the end of the start tone.
constexpr std::uint32_t kFirstPhasingRow = 11;
// From this line number on the first line start found is taken as final.
constexpr std::uint32_t kFixingRow = 16;

}  // namespace

void Phase_Line(const RunContext& run) {
  if (receptionState.startMode.load(kRelaxed) <= kModeManualAuto) return;
  if (receptionState.phasingActive.load(kRelaxed) == 0) return;
  const std::uint32_t row = receptionState.rowCounter.load(kRelaxed);
  if (row < kFirstPhasingRow || !run.buffers) return;

  RunBuffers& buffers = *run.buffers;
  std::uint32_t n = 0;
  std::uint32_t zeros = 0;
  {
    CritSecGuard section;
    n = static_cast<std::uint32_t>(
        std::min<std::size_t>({imageStore.displayWidth.load(kRelaxed), buffers.lineBytes / 2,
                               buffers.phasing.size()}));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t bit = buffers.line[i] & 1;
      buffers.phasing[i] = bit;
      zeros += bit == 0;
    }
  }
  const std::uint32_t ones = n - zeros;
  const std::uint32_t t95 = 95 * n / 100;
  const std::uint32_t t3 = 3 * n / 100;

  if (ones < n - t95 && zeros > t95 && receptionState.polarityDecided.load(kRelaxed) == 0) {
    receptionState.rasterOp.store(kRopInverted, kRelaxed);
    receptionState.polarityDecided.store(1, kRelaxed);
  }

  // The pulse is the minority level of a phasing line: zeros (white) on a
  // normal line, ones once the line was taken as inverted.
  const std::uint8_t pulse = receptionState.polarityDecided.load(kRelaxed) == 1 ? 1 : 0;
  std::uint32_t count = 0;  // pulse samples since the last position found, not a run
  for (std::uint32_t i = 0; i < n; ++i) {
    if (buffers.phasing[i] != pulse) continue;
    if (++count <= t3) continue;
    receptionState.phaseOffset.store(i, kRelaxed);
    count = 0;
    if (row >= kFixingRow) {
      receptionState.phasingActive.store(0, kRelaxed);
      break;
    }
  }
}

void Phasing_Thread(const std::shared_ptr<RunContext>& run) {
  Sem_Wait(*run->sems.startGate);
  while (receptionState.startMode.load(kRelaxed) > kModeManualAuto) {
    Sem_WaitReset(*run->sems.phasing);
    Phase_Line(*run);
  }
  receptionState.phasingActive.store(0, kRelaxed);
}
