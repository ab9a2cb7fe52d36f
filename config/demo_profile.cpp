#include "config/demo_profile.h"

#include <cstring>
#include <sys/stat.h>

#include "config/profile_store.h"
#include "config/records.h"
#include "shell/image_store.h"
#include "shell/view_zoom.h"

void Set_DemoSettings() {
  converterType = 4;
  imageStore.width = 8000;  // the sound card's sample rate
  imageStore.colourCount = 256;  // "256 Graustufen": the demodulator's grey levels
  imageStore.bitsPerPixel = 8;
  // Live rows stretched over the window: the whole chart width in sight
  // while it comes in.
  imageStore.lineBlitPoints = 4;
  imageStore.zoomCommand = kZoomFit;
  soundDevice = "demo";
  soundTuning = 1500;  // what real stations send: black 1500 Hz, white 2300 Hz
  soundDemodulator = kDefaultSoundDemodulator;
  soundInput = 1;
  autoStart = 1;
  autoSave = 1;
  // The start commands want a port set up even for the sound card.
  serialPortSettings = SerialPortSettings{};
  std::memcpy(serialPortSettings.portName, "COM1", 5);
  serialPortSettings.rateIndex = 7;
  serialPortSettings.baudRate = 9600;
  serialPortSettings.rateCount = 14;
  serialPortSettings.dataBits = 8;
  portIndex = 0;
  startStopSettings = StartStopSettings{};
  startStopSettings.decoder = 2;  // the program decodes start and stop tones
  commandSettings = CommandSettings{};
  commandSettings.fmSelected = 1;
  priorityChoice = PriorityChoice{};
  priorityChoice.priorityClass = 2;
  receiverBinding = ReceiverBinding{};
  receiverBinding.driverIndex = -1;
  receiverBinding.receiverPort = 1;
  // The receiver dialog's first opening: AM and the wide filter, as without a profile.
  receiverSetting = ReceiverSetting{};
  receiverSetting.mode = 1;
  receiverSetting.filter = 3;
  filmFrameRate = 4;
  filmWidth = 320;
  filmHeight = 240;
}

bool Write_DemoProfileIfMissing() {
  struct stat info{};
  if (::stat(Profile_Path().c_str(), &info) == 0) return true;
  Set_DemoSettings();
  return Write_Profile(SWP{}) == 0;
}
