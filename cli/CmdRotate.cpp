/*
 * Implements the rotate subcommand, which turns an image a quarter turn. Exactly one of --left and
 * --right must be given, the output is checked before the input is opened, and the turned image is
 * saved through the same helpers as the other image commands.
 */
#include "cli/Cli.h"
#include "cli/CliImage.h"

namespace silbrix::cli {

namespace {

int Run(const ParsedArgs& a) {
  RequirePositional(a, 2, 2, RotateCommand());
  const bool left = a.Has("left"), right = a.Has("right");
  // Equal flags mean both or neither were given.
  if (left == right) throw UsageError("give exactly one of --left and --right");
  CheckOutput(a.positional[1], a.positional[0], a);
  auto img = OpenImage(a.positional[0], a);
  // Left is counter-clockwise, a positive angle.
  img->proc.Rotate(left ? 90 : -90, ierFast, -1);
  SaveImage(*img, a.positional[1], a.positional[0], a);
  return 0;
}

}  // namespace

const Command& RotateCommand() {
  static const Command cmd{"rotate",
                           "Turn an image by a quarter turn",
                           "IN OUT --left|--right",
                           "",
                           {{"left", 'l', false, "turn counter-clockwise"},
                            {"right", 'r', false, "turn clockwise"},
                            QualityOption(), OverwriteOption(), RawOption()},
                           &Run};
  return cmd;
}

}  // namespace silbrix::cli
