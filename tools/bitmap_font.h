// A 5 × 7 bitmap font for the generator's pictures: capitals, digits and a
// few signs, enough for chart titles, bulletins and tables.
#pragma once

// The glyph of `c` as 35 characters '0'/'1', row after row from the top,
// five to a row; nullptr for a character the font lacks (lower case is
// drawn as upper case). Any thread; the strings are static.
const char* Font_Glyph(char c);
