// The licence as every program prints it after its version (--version), in
// the form GNU programs use, so that a user can tell from any of them under
// which terms KIVO may be passed on. The full text is in LICENSE (installed
// as /usr/share/doc/kivo/copyright with the Debian package).
#pragma once

inline constexpr const char* kLicenceNotice =
    "Copyright (C) 2026 the KIVO developers\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later\n"
    "<https://www.gnu.org/licenses/gpl-3.0.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
