#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& BwCommand() {
  static const Command cmd{"bw", "Convert an image to black and white in linear light", "IN OUT", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
