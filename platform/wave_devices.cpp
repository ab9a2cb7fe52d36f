/*
 * Answers what capture devices there are, what one is called, whether it opens or may be used, and
 * which mixer input its card records from. Listing, description and name check all draw on
 * Alsa_CaptureDevices, which asks ALSA afresh on each call: nothing is cached, so a card plugged
 * in later appears at the next call. An ALSA failure leaves the list with its two fixed entries.
 * The trial opening goes through Wave_Open and Wave_Close like a real recording, while the input
 * switch works on the card's mixer alone and needs no open device.
 */
#include "platform/wave_devices.h"
#include "platform/alsa_quiet.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wave_in.h"
#include "platform/wave_in_internal.h"

namespace {

constexpr const char* kDemoDescription = "Vorführsendung (eingebaut)";
// Five characters: Wave_DeviceDescription cuts the path off with a literal 5, so the two must
// change together.
constexpr const char* kFilePrefix = "file:";

std::string First_Line(const char* text) {
  if (text == nullptr) return {};
  std::string line(text);
  const auto end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return line;
}

std::vector<WaveDeviceInfo> Alsa_CaptureDevices() {
  Alsa_Quiet();
  std::vector<WaveDeviceInfo> devices;
  void** hints = nullptr;
  // On failure the list is simply empty; callers add their fixed entries and carry on without
  // ALSA.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return devices;
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    if (Alsa_IsCaptureName(name, ioid)) devices.push_back({name, First_Line(desc)});
    // Each hint string is either null or allocated for the caller; free takes both.
    std::free(name);
    std::free(desc);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  return devices;
}

// The mixer of the card a PCM name points at: "default" for the default
// device, "hw:X" for a PCM of card X ("hw:1,0", "plughw:CARD=PCH,DEV=0" …).
std::string Mixer_Name(const std::string& pcm) {
  // "plughw:CARD=PCH,DEV=0" gives "hw:CARD=PCH" and "hw:1,0" gives "hw:1". A name without a colon,
  // such as "demo", gives "", which the caller takes as having no mixer.
  if (pcm == "default") return "default";
  const auto colon = pcm.find(':');
  if (colon == std::string::npos) return {};
  std::string card = pcm.substr(colon + 1);
  card = card.substr(0, card.find(','));
  if (card.empty()) return {};
  return "hw:" + card;
}

// Only the text is lowered, so `part` must be given in lower case.
bool Contains_NoCase(std::string text, const char* part) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(part) != std::string::npos;
}

// On an enumerated capture element ("Capture Source", "Input Source"), the
// item whose name says line or microphone; -1 when there is none.
int Find_SourceItem(snd_mixer_elem_t* elem, bool line) {
  // A negative count (an error) skips the loop and ends in -1. The first match wins: with "Front
  // Mic", "Rear Mic", "Line" the microphone is item 0 and the line input item 2.
  const int items = snd_mixer_selem_get_enum_items(elem);
  for (int i = 0; i < items; ++i) {
    char itemName[64] = {};
    if (snd_mixer_selem_get_enum_item_name(elem, static_cast<unsigned>(i), sizeof itemName, itemName) < 0) continue;
    if (line ? Contains_NoCase(itemName, "line") : Contains_NoCase(itemName, "mic")) return i;
  }
  return -1;
}

}  // namespace

std::vector<WaveDeviceInfo> Wave_CaptureDevices() {
  std::vector<WaveDeviceInfo> devices{{"default", "Standard-Aufnahmegerät des Systems"}, {"demo", kDemoDescription}};
  for (WaveDeviceInfo& d : Alsa_CaptureDevices()) {
    // Keeps the first entry of a name, so an ALSA "default" does not appear beside our own.
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const WaveDeviceInfo& k) { return k.name == d.name; });
    if (!known) devices.push_back(std::move(d));
  }
  return devices;
}

std::string Wave_DeviceDescription(const std::string& name) {
  if (name.empty()) return {};
  if (name == "demo") return kDemoDescription;
  if (name.rfind(kFilePrefix, 0) == 0) return "Audiodatei " + name.substr(5);
  for (const WaveDeviceInfo& d : Wave_CaptureDevices()) {
    if (d.name == name && !d.description.empty()) return d.description;
  }
  return name;
}

bool Wave_DeviceOpens(const std::string& name) {
  // The buffer may be a local one because nothing is recorded into it and the device is closed
  // before it goes out of scope.
  std::vector<std::uint8_t> raw(64);
  std::uint16_t id = 0;
  if (Wave_Open(name, raw.data(), static_cast<std::uint32_t>(raw.size()), 1, id) != 0) return false;
  Wave_Close(id);
  return true;
}

std::uint32_t Wave_SelectCaptureInput(const std::string& name, bool line) {
  const std::string mixerName = Mixer_Name(name);
  if (mixerName.empty()) return WAVERR_UNKNOWN_DEVICE;
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return WAVERR_UNKNOWN_DEVICE;
  // Stays an error until an item has really been set, so each failure below falls through to the
  // one snd_mixer_close.
  std::uint32_t result = WAVERR_UNKNOWN_DEVICE;
  if (snd_mixer_attach(mixer, mixerName.c_str()) == 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 &&
      snd_mixer_load(mixer) == 0) {
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem != nullptr; elem = snd_mixer_elem_next(elem)) {
      if (!snd_mixer_selem_is_enumerated(elem) || !snd_mixer_selem_is_enum_capture(elem)) continue;
      const int item = Find_SourceItem(elem, line);
      if (item < 0) continue;
      if (snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_MONO, static_cast<unsigned>(item)) == 0) result = 0;
      // Only the first element with a matching item is tried, even when setting it fails.
      break;
    }
  }
  snd_mixer_close(mixer);
  return result;
}

bool Wave_DeviceNameAllowed(const std::string& name) {
  if (name == "default" || name == "demo") return true;
  // Our own backend reads the file; ALSA never sees the name.
  if (name.size() > std::char_traits<char>::length(kFilePrefix) && name.starts_with(kFilePrefix)) return true;
  for (const char* prefix : {"hw:", "plughw:", "sysdefault:", "dsnoop:"}) {
    const std::string_view p(prefix);
    // A bare prefix such as "hw:" is not accepted here; like a name with other characters it can
    // still pass only by equalling a listed name.
    if (!name.starts_with(p) || name.size() == p.size()) continue;
    const bool plain = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(p.size()), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == ',' ||
             c == '=';
    });
    if (plain) return true;
  }
  const std::vector<WaveDeviceInfo> listed = Alsa_CaptureDevices();
  return std::any_of(listed.begin(), listed.end(), [&](const WaveDeviceInfo& d) { return d.name == name; });
}
