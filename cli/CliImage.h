#pragma once
// Opening and saving images for the commands: one image on a plain host
// with its processor and file parameters, as the window holds it.
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "cli/Cli.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "io/TImageEnIO.h"

namespace silbrix::cli {

struct CliImage {
  TPlainImageHost host;
  TImageEnIO io{&host};
  TImageEnProc proc{&host};
};

// Reads a file; throws (naming the file) when it is missing, unreadable or
// not an image the reader recognises. A ".jpg"/".jpeg" source sets the JPEG
// quality the result is saved with, as the convert command does.
// With --raw in `args`, the file is read as a Raw Bitmap of that layout.
std::unique_ptr<CliImage> OpenImage(const std::string& path, const ParsedArgs& args);
// The --raw option, for command tables, and the layout it gives (a usage
// error when it is malformed), or an empty layout when not given.
OptionSpec RawOption();
TRawBitmapLayout ReadRawLayout(const ParsedArgs& args);
// Refuses, before any work, an output the save would refuse: `in` itself
// (under any name), an existing file without --overwrite, and what the
// atomic save never replaces (a folder, a named pipe, a file with several
// hard links). A character device is written into, not replaced, so it
// needs no --overwrite.
void CheckOutput(const std::string& out, const std::string& in, const ParsedArgs& args);
// Writes by the extension of `out` after checking it again as above (the
// file may have appeared while the image was worked on), with what the save
// command writes: a new EXIF thumbnail, the Software tag, and the source's
// JPEG quality unless --quality overrides it.

void SaveImage(CliImage& img, const std::string& out, const std::string& in, const ParsedArgs& args);
// The --overwrite option, for command tables.
OptionSpec OverwriteOption();
// The --quality option, for command tables, and its value (1 to 100; a
// usage error otherwise), or nullopt when not given.
OptionSpec QualityOption();
std::optional<int> ReadQuality(const ParsedArgs& args);
// Both options every image-writing command takes.
std::vector<OptionSpec> WritingOptions();
// Applies "--select X1,Y1,X2,Y2" (inclusive image coordinates) as a
// rectangular selection; a usage error when it does not lie in the image.
void ApplySelection(CliImage& img, const ParsedArgs& args);
// The --select option, for command tables.
OptionSpec SelectOption();

}  // namespace silbrix::cli
