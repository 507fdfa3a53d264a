#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& ResizeCommand() {
  static const Command cmd{"resize", "Resample an image", "IN OUT (--width W | --height H | both) [--filter NAME]", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
