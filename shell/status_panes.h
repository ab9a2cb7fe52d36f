// The status bar's four panes and their once-a-second refresh: time pane
// 9813, status pane 9814, position pane 9812, timer pane 9819.
//
// Threads: main thread only (the window's one-second timer). Reads the
// reception flags without a lock; a change shows up a second late at worst.
#pragma once

#include "platform/clock.h"

// The converter's name for the time pane, by converter type 1 … 5
// ("Comparator", "V24-parallel", "V24-seriell", "Soundblaster",
// "Slotkarte"); "" for other values.
const char* Converter_Name(int converterType);

// One refresh at time `now`. While a run's acquisition is alive the panes
// show the line (or, once per picture, its name), phasing or transmission
// with a turning bar, and the stop signal; without a run they show the
// clock with the converter, "angehalten" and the picture format. The timer
// pane follows the timer schedule's state. Main thread; never blocks.
void Refresh_StatusPanes(const DateTime& now);

// Set by every refresh without a run and at a stop signal: the next refresh
// during a picture shows the picture's name instead of the line number.
extern bool nameOnce;
