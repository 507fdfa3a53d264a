#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& CurveCommand() {
  static const Command cmd{"curve", "Apply a tone curve from a curve file or a preset", "IN OUT (--acv FILE | --preset NAME)", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
