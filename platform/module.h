// Loadable modules (the receiver driver plugins): a shared library named
// "<module>.so", loaded by its module name, with entry points looked up by
// their exported names.
//
// Loading a library runs its initialisation code, so a module comes from
// three places only, in this order: the current directory, the user's own
// plugin directory ($XDG_DATA_HOME/kivo/drivers, else
// ~/.local/share/kivo/drivers) and, for an installed program, its plugin
// directory (LIBDIR/kivo beside the program). In each a file counts only when
// neither it nor the directory belongs to anyone but root or the user who
// runs the program, and neither can be written by group or others; a file
// left out for that lets the same name in a later place stand in.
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
#include <vector>

using ModuleHandle = void*;  // null = no module

// The installed program's plugin directory ("" for none, the default).
// Set once at start-up, before any module is loaded; main thread.
void Module_SetInstalledDirectory(const std::string& directory);
const std::string& Module_InstalledDirectory();

// The user's plugin directory ("" without HOME and XDG_DATA_HOME).
std::string Module_UserDirectory();
// The places modules come from, in search order ("." first).
std::vector<std::string> Module_Directories();
// Whether `directory`/`fileName` may be loaded, without loading it: 0;
// ERROR_FILE_NOT_FOUND; ERROR_ACCESS_DENIED with a German sentence in
// `reason` saying why it is left out (a link, not a regular file,
// unreadable, another owner, writable by others, the same for the
// directory).
std::uint32_t Module_Check(const std::string& directory, const std::string& fileName, std::string& reason);
// Loads the file `directory`/`fileName` under the rules above (for the
// driver list, which goes place by place). Results as Module_Load.
std::uint32_t Module_LoadFrom(const std::string& directory, const std::string& fileName, ModuleHandle& out);
// Loads "<moduleName>.so" from the first of Module_Directories() that has
// it and may give it. Results: 0 with `out` set; ERROR_FILE_NOT_FOUND
// when there is no such file (or the name is empty or holds a '/');
// ERROR_ACCESS_DENIED when the files there are all left out (a link, not a
// regular file, not readable, open to changes by others); ERROR_BAD_EXE_FORMAT
// when the loader refuses it. Blocks for the load (the library's
// constructors run).
std::uint32_t Module_Load(const std::string& moduleName, ModuleHandle& out);

// Looks up the exported name; 0 with `out` set, ERROR_PROC_NOT_FOUND when
// the module has no such export, ERROR_INVALID_HANDLE for a null handle.
std::uint32_t Module_QueryProcAddr(ModuleHandle module, const char* exportName, void*& out);

// Frees a module loaded by Module_Load; 0, or ERROR_INVALID_HANDLE.
std::uint32_t Module_Free(ModuleHandle module);

// The loader's text for the last failure of Module_Load on this thread
// ("" after a success), for diagnostics.
std::string Module_LastErrorDetail();
