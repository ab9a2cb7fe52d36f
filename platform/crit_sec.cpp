#include "platform/crit_sec.h"

std::recursive_mutex& Crit_Sec() {
  static std::recursive_mutex section;
  return section;
}
