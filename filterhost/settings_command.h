// filterhost settings: print the record a module builds for given values, or
// let the module read a record and show what it understood.
#ifndef FILTERHOST_SETTINGS_COMMAND_H
#define FILTERHOST_SETTINGS_COMMAND_H

namespace filterhost {

int RunSettings(int argc, char** argv);

}  // namespace filterhost

#endif
