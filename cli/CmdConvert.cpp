#include "cli/Cli.h"

namespace silbrix::cli {

namespace {
int Run(const ParsedArgs&) { throw std::runtime_error("this command is not built yet"); }
}  // namespace

const Command& ConvertCommand() {
  static const Command cmd{"convert", "Open photos, run the automatic black-and-white chain, save them", "IN... [-o OUT | --out-dir DIR]", "", {}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
