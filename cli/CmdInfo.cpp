#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& InfoCommand() {
  static const Command cmd{"info", "Show format, size, pixel format and JPEG quality of image files", "FILE... [--json]", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
