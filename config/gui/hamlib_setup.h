// The KW-Rx page's Hamlib group: which rig the Hamlib driver plugin talks
// to (rig_hamlib.conf), chosen from Hamlib's own list of models with its
// device or rigctld address, bit rate and further configuration tokens.
// The file is written on OK only when the group was changed, so a file
// written by hand stays as it is (comments and all) until then.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>

#include "config/gui/settings_pages.h"
#include "rig_hamlib/hamlib_conf.h"

// Fills the group of `page` from rig_hamlib.conf (when it is readable) and
// connects it; `changed` runs after every change the user makes.
void Build_HamlibSetup(QWidget* page, std::function<void()> changed);

// The group's fields as a configuration; false with a German reason in
// `problem` when they do not make one (no model chosen, a bad line, a bit
// rate that is no number).
bool Read_HamlibSetup(const NotebookPages& pages, HamlibConf& conf, std::string& problem);

// Whether the user changed the group since the page was built.
bool HamlibSetup_Changed();

// What the driver list will show for the group's rig once the file is
// written ("Hamlib: Icom IC-7300 an /dev/ttyUSB0"); "" when the fields do
// not make a configuration.
std::string HamlibSetup_Description(const NotebookPages& pages);

// On OK: writes rig_hamlib.conf when the group was changed. A group that
// makes no configuration, or a file that cannot be written, is shown in a
// message box and the old file stays.
void Apply_HamlibSetup(const NotebookPages& pages);
