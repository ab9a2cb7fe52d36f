/*
 * Copies Hamlib's rig table into a sorted vector once: the callback fills it through an opaque
 * pointer, and a function-local static keeps it.
 */
#include "config/gui/hamlib_models.h"

#include <hamlib/rig.h>

#include <algorithm>
#include <tuple>

#include "receiver/rig_worker.h"

namespace {

constexpr unsigned kWorkerQuietMs = 1000;

// `data` must be the vector from Load_Models, since the cast is unchecked; a null name becomes
// empty because std::string can't be built from null.
int Take_Model(const rig_caps* caps, rig_ptr_t data) {
  auto& models = *static_cast<std::vector<HamlibModel>*>(data);
  models.push_back({static_cast<long>(caps->rig_model), caps->mfg_name != nullptr ? caps->mfg_name : "",
                    caps->model_name != nullptr ? caps->model_name : ""});
  return 1;  // go on
}

std::vector<HamlibModel> Load_Models() {
  std::vector<HamlibModel> models;
  RigWorker_Drain(kWorkerQuietMs);
  // Hamlib would tell the terminal about every backend it loads.
  rig_set_debug(RIG_DEBUG_NONE);
  rig_load_all_backends();
  rig_list_foreach(Take_Model, &models);
  // The model number as last key gives rigs with equal names a fixed order.
  std::sort(models.begin(), models.end(), [](const HamlibModel& a, const HamlibModel& b) {
    return std::tie(a.maker, a.name, a.model) < std::tie(b.maker, b.name, b.model);
  });
  return models;
}

}  // namespace

const std::vector<HamlibModel>& Hamlib_Models() {
  static const std::vector<HamlibModel> models = Load_Models();
  return models;
}
