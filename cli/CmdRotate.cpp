#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& RotateCommand() {
  static const Command cmd{"rotate", "Turn an image by a quarter turn", "IN OUT --left|--right", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
