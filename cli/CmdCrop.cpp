#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& CropCommand() {
  static const Command cmd{"crop", "Crop an image to a rectangle", "IN OUT X1,Y1,X2,Y2", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
