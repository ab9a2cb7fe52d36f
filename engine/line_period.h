// The line period of a headless reception at 8000 samples per second.
//
// 480000 ÷ lpm samples per line is no whole number at 90, 180 and 360 lines
// per minute; a reception that took n = 480000 ÷ lpm (rounded down) samples
// per line would slant the chart. The correction table row of the drum
// speed (the one the calibration line fills in the window) spreads the
// missing samples evenly over nine lines instead.
#pragma once

// The position of `lpm` in kDrumSpeeds, or 2 (120 lines per minute) for a
// speed that is not one of them.
int Drum_Index(int lpm);

// Clears the whole correction table, then sets the row `drumSpeedIndex` so
// that nine lines take exactly nine line periods of `lpm`. Main thread,
// before a run starts.
void Set_ExactCorrections(int drumSpeedIndex, int lpm);

// Every row of the correction table exact for its own drum speed, as
// Set_ExactCorrections makes one: a run that switches to the drum speed
// its phasing lines show keeps the exact line period. Main thread, before
// a run starts.
void Set_AllExactCorrections();
