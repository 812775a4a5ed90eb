// filterhost list and filterhost info: the modules a host finds and what a
// fresh instance of each says about itself.
#ifndef FILTERHOST_MODULE_COMMANDS_H
#define FILTERHOST_MODULE_COMMANDS_H

namespace filterhost {

int RunList(int argc, char** argv);
int RunInfo(int argc, char** argv);

}  // namespace filterhost

#endif
