// filterhost apply: read images, set the filter's values, run it, write the results.
#ifndef FILTERHOST_APPLY_COMMAND_H
#define FILTERHOST_APPLY_COMMAND_H

namespace filterhost {

// argv[0] is the command's name. Returns the exit code.
int RunApply(int argc, char** argv);

}  // namespace filterhost

#endif
