// The settings a window user would make before a sound-card reception,
// made by kivo-decode itself: for a recording stepped line by line and for
// live reception from a capture device alike.
#pragma once

struct HeadlessReception {
  int lpm = 120;        // drum speed
  int ioc = 576;        // 576 or 288
  int colours = 2;      // 2, 16, 64 or 256 levels dithered into black and white
  bool grey = false;    // the 8-bit grey depth instead of dithering
  bool am = false;      // amplitude modulation instead of FM
  int slew = 0;         // slew-rate limit, 0 off
  int demodulator = 1;  // 0 zero-crossing, 1 quadrature
  int height = 2700;    // lines of the picture (the window's bitmap height)
};

// Converter, station, start/stop decoding, automatic saving, the exact
// line period of the drum speed and an empty picture of the chosen depth.
// false when the picture's memory cannot be had. Main thread, before the
// run starts.
bool Set_UpHeadless(const HeadlessReception& r);
