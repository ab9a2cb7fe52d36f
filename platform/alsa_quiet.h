// ALSA's library prints its own error messages to standard error (an
// absent "default" device, a missing card). Every failure also comes back
// as a return code that the program reports in its own words, so the
// library's printing is switched off before the first ALSA call.
//
// Threads: any thread; the first call does the work, once.
#pragma once

void Alsa_Quiet();
