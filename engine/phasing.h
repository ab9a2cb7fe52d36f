// The phasing thread: after a start signal in the start modes "h" and "v"
// it fixes where a picture line begins (phaseOffset) and whether the
// picture is written inverted (rasterOp), from the phasing lines a station
// sends before the picture: lines of one level with a short pulse (5 %) of
// the other at the line start.
//
// Per line, from rowCounter 11 on while phasingActive is 1, with n = pixels
// per line, t95 = 95 n ÷ 100 and t3 = 3 n ÷ 100 (unsigned):
//   - a line with more than t95 zeros (bit 0 clear) and fewer than n − t95
//     ones is taken as inverted once per picture: rasterOp = kRopInverted,
//     polarityDecided = 1;
//   - the line start is the position at which the count of pulse samples
//     passes t3; the count starts again after each such position. While
//     rowCounter is 11 … 15 the last position of the line wins; from 16 on
//     the first one fixes phaseOffset and ends the phasing.
// The pulse samples are the zeros of the line while the picture is taken as
// normal and the ones once a phasing line was taken as inverted: in an
// inverted phasing line the pulse is the short run of ones, and counting
// zeros there would put the line start into the background.
//
// Grey lines (RunBuffers::greyLine, the sound card's quadrature chain) are
// phased by the pulse's shape instead, from rowCounter 11 on: the pulse is
// where a window of 5 % of the line holds the least darkness (a light pulse
// on a dark line) or the most (a dark pulse on a light line); a line counts
// when the pulse stands out clearly and the rest is of one level. The
// line start follows each such line's pulse edge, and once five lines of
// one convention agree within 1 % of the line it is fixed at their median
// edge. Either convention's picture is written as it comes: rasterOp is
// left alone on grey lines (a chart's content, a black title band or a
// satellite picture, never makes a negative of it). Without five such
// lines by line 80 the phasing ends with the last edge found. Waiting for
// a picture in mode "v" the phasing keeps the pulses of the grey lines
// (cleared by three lines in a row without one), so that a picture begun
// from its phasing lines counts the ones already passed.
// After the line start is fixed (phasingActive 0, pictureActive still 1) the
// grey phasing goes on reading the edge of every phasing line near the
// track, at the level outside the pulse of the lines that fixed it, until
// three lines in a row are none; the drift per line fitted to those edges
// (a sound card's clock error) goes into slantCorrection, whole samples
// spread over the nine-line cycle, the line start moves to the latest
// edge, and for the rest of the picture phaseOffset follows what the cycle
// leaves, by steps that keep a shift made by hand. While the edges are
// measured the line start follows their fit once it shows a drift. A
// drift within three standard errors of none, from fewer than 8 lines or
// over 1 per mille of the line is not applied. While the drift is followed, each
// picture line is compared with the one 36 lines before it, piece by
// piece along the line: the shift of the pieces whose content stands
// straight refines the drift (by at most four of the phasing's standard
// errors), and the line start runs on with the refined drift.
#pragma once

#include <memory>

#include "engine/reception_state.h"

// One phasing step for the line in the line buffer. Does nothing unless
// startMode > 2, rowCounter > 10 and phasingActive is 1 (or, on grey lines,
// the picture's drift is still measured or followed, or no picture runs in
// mode "v": then the line's pulse is kept for the next picture). Reads the line
// buffer inside the process-wide critical section; writes the phasing
// buffer, rasterOp, polarityDecided, phaseOffset, phasingActive and
// slantCorrection.
// Phasing thread or line-step driver; never blocks beyond the critical
// section.
void Phase_Line(const RunContext& run);

// The phasing thread (WorkerProc): the start gate, then while startMode > 2
// one Phase_Line per "\SEM32\KIVO_Phasing"; at its end phasingActive = 0.
// In mode 2 it ends at once.
void Phasing_Thread(const std::shared_ptr<RunContext>& run);
