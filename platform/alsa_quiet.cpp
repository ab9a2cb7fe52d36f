/*
 * Swaps ALSA's error printer for an empty handler; call_once makes concurrent callers wait until
 * it is set.
 */
#include "platform/alsa_quiet.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace {

extern "C" void Ignore_AlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void Alsa_Quiet() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(Ignore_AlsaMessage); });
}
