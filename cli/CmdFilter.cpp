#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& FilterCommand() {
  static const Command cmd{"filter", "Apply one enhancement filter", "NAME IN OUT [options]", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
