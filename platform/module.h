// Loadable modules (the receiver driver plugins): a shared library named
// "<module>.so", loaded by its module name, with entry points looked up by
// their exported names.
//
// Loading a library runs its initialisation code, so a module comes from
// two places only: the current directory (what the user put there: a
// regular file the user can read) and, for an installed program, its own
// plugin directory (LIBDIR/kivo beside the program), where a file counts only
// when neither it nor the directory can be changed by anyone but root or
// the user who runs the program. The current directory is searched first.
// A module name never reaches outside these directories (names with '/'
// are refused), a symbolic link is refused even when it points into the
// directory, and the system's library search is never used.
//
// Results are the system return codes of platform/return_codes.h.
//
// Threads: main thread (the dynamic loader serialises itself, but a driver
// keeps process-wide state and is called from one thread at a time).
#pragma once

#include <cstdint>
#include <string>

using ModuleHandle = void*;  // null = no module

// The installed program's plugin directory ("" for none, the default).
// Set once at start-up, before any module is loaded; main thread.
void Module_SetInstalledDirectory(const std::string& directory);
const std::string& Module_InstalledDirectory();

// Loads "<moduleName>.so" from the current directory, else from the
// installed plugin directory. Results: 0 with
// `out` set; ERROR_FILE_NOT_FOUND when there is no such file (or the name
// is empty or holds a '/'); ERROR_ACCESS_DENIED when it is a link, not a
// regular file, not readable, or (installed directory) open to changes by
// others; ERROR_BAD_EXE_FORMAT when the loader
// refuses it. Blocks for the load (the library's constructors run).
std::uint32_t Module_Load(const std::string& moduleName, ModuleHandle& out);

// Looks up the exported name; 0 with `out` set, ERROR_PROC_NOT_FOUND when
// the module has no such export, ERROR_INVALID_HANDLE for a null handle.
std::uint32_t Module_QueryProcAddr(ModuleHandle module, const char* exportName, void*& out);

// Frees a module loaded by Module_Load; 0, or ERROR_INVALID_HANDLE.
std::uint32_t Module_Free(ModuleHandle module);

// The loader's text for the last failure of Module_Load on this thread
// ("" after a success), for diagnostics.
std::string Module_LastErrorDetail();
