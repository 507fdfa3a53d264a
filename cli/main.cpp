// silbrix-cli: everything the window can do to an image, without a window.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/ImageLimits.h"
#include "core/Platform.h"

namespace {

using silbrix::cli::Command;

// The table is built once, on the first call, and its order is the order in which Overview lists
// the commands.
const std::vector<const Command*>& Commands() {
  static const std::vector<const Command*> table = {
      &silbrix::cli::ConvertCommand(), &silbrix::cli::InfoCommand(),   &silbrix::cli::BwCommand(),
      &silbrix::cli::FilterCommand(),  &silbrix::cli::CurveCommand(),  &silbrix::cli::PresetsCommand(),
      &silbrix::cli::CurveFileCommand(),
      &silbrix::cli::ResizeCommand(),  &silbrix::cli::RotateCommand(), &silbrix::cli::CropCommand(),
  };
  return table;
}

void Overview(std::ostream& os) {
  os << "Usage: silbrix-cli COMMAND [ARGS...]\n"
        "Turns colour photographs into optimised black-and-white images.\n\nCommands:\n";
  for (const Command* c : Commands()) {
    std::string left = "  " + c->name;
    // Names are padded to 14 columns, or to two spaces past a longer name, so the summaries line
    // up: "  info" becomes 14 characters.
    left.resize(std::max<std::size_t>(14, left.size() + 2), ' ');
    os << left << c->summary << "\n";
  }
  os << "\n'silbrix-cli COMMAND --help' describes a command; --version prints the version.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C or a SIGTERM during a save leaves no partial file behind.
  silbrix::platform::InstallInterruptCleanup();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Running with no arguments is a usage error: the overview goes to stderr and the status is 2.
  if (args.empty()) {
    Overview(std::cerr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    Overview(std::cout);
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "silbrix-cli " << SILBRIX_VERSION << "\n";
    return 0;
  }
  const Command* cmd = nullptr;
  for (const Command* c : Commands())
    if (c->name == args[0]) cmd = c;
  if (!cmd) {
    std::cerr << "silbrix-cli: unknown command '" << args[0] << "' (see 'silbrix-cli --help')\n";
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Help is honoured anywhere before "--" and is handled before parsing, so it works even when the
  // other arguments would not parse.
  for (const auto& a : rest) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::cout << silbrix::cli::HelpText(*cmd);
      return 0;
    }
  }
  // Usage errors exit with status 2 and any other exception with 1; otherwise the command's own
  // return value is the status.
  try {
    // A mistyped limit is reported before any work, not at the first image.
    (void)silbrix::limits::MaxPixels();
    return cmd->run(silbrix::cli::Parse(*cmd, rest));
  } catch (const silbrix::cli::UsageError& e) {
    std::cerr << "silbrix-cli " << cmd->name << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "silbrix-cli " << cmd->name << ": " << e.what() << "\n";
    return 1;
  }
}
