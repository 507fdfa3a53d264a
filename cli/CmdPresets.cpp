#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& PresetsCommand() {
  static const Command cmd{"presets", "List, add or delete tone-curve presets", "list | add NAME FILE | delete NAME", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
