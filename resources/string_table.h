// The program's string table: the user-visible texts by their resource id
// (error texts 10000 + system return code, status and dialog texts 2xxxx).
// Texts are UTF-8.
//
// Threads: any thread; the table is constant.
#pragma once

#include <string>

// The text of string `id`, or "" when the table holds none. The pointer
// stays valid for the life of the program.
const char* String_Text(int id);

// String `id` used as a printf format with the arguments given ("%d",
// "%02d", "%s", "%4.2f", …); "" when the table holds no such string.
std::string String_Format(int id, ...);
