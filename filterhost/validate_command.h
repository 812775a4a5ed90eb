// filterhost validate: checks that a module keeps the filter contract.
#ifndef FILTERHOST_VALIDATE_COMMAND_H
#define FILTERHOST_VALIDATE_COMMAND_H

namespace filterhost {

int RunValidate(int argc, char** argv);

}  // namespace filterhost

#endif
