/*
 * Runs the info command over any number of files, reading only each header through TImageEnIO with
 * the --raw layout. Inspect gathers the format, size, pixel format and EXIF summary into an Info,
 * adding a quality estimate for JPEG files only. Run prints one line per file, either as text with
 * indented photo fields or as one JSON object. Unreadable files are reported on stderr without
 * stopping the run.
 */
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "io/Exif.h"
#include "io/FormatTable.h"
#include "io/TImageEnIO.h"

namespace silbrix::cli {

namespace {

// The file-type value compared with Params.FileType to decide whether a JPEG quality estimate is
// asked for.
constexpr int kJpeg = 3;

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Unsigned, so bytes above 0x7F are not negative and are not taken for control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// What Inspect returns for one file; quality stays empty unless the file is a JPEG.
struct Info {
  int format;
  int width, height;
  TIEPixelFormat pf;
  std::optional<int> quality;  // JPEG files only
  TExifSummary exif;
};

// The photographer's fields, in the order they are shown.
std::vector<std::pair<const char*, std::string>> Photo(const TExifSummary& e) {
  return {{"camera", e.camera}, {"lens", e.lens}, {"date", e.date}, {"exposure", e.exposure}};
}

// Only the header: a folder of photos is reported in the time their
// headers take to read, not their pixels.
Info Inspect(const std::string& path, const TRawBitmapLayout& raw) {
  TImageEnIO io;
  io.Params.BMPRAW = raw;
  codec::TImageHeader header;
  if (!io.ReadHeaderAuto(path, header))
    throw std::runtime_error("cannot read " + path + ": not an image format Silbrix recognises");
  // The format and EXIF summary are taken from io.Params after the header read.
  Info info{io.Params.FileType, header.Width, header.Height, header.PixelFormat, std::nullopt,
            SummariseExif(io.Params)};
  if (info.format == kJpeg) info.quality = EstimateJpegQuality(path);
  return info;
}

int Run(const ParsedArgs& a) {
  // At least one path; size_t(-1), the largest value, sets no upper limit.
  RequirePositional(a, 1, static_cast<std::size_t>(-1), InfoCommand());
  const bool json = a.Has("json");
  const TRawBitmapLayout raw = ReadRawLayout(a);
  int failures = 0;
  for (const std::string& path : a.positional) {
    Info info;
    try {
      info = Inspect(path, raw);
    } catch (const std::exception& e) {
      // One bad file does not hide the report on the others.
      std::cerr << "silbrix-cli info: " << e.what() << "\n";
      ++failures;
      continue;
    }
    std::ostringstream line;
    if (json) {
      line << "{\"path\":" << JsonString(path) << ",\"format\":" << info.format
           << ",\"formatName\":" << JsonString(FormatName(info.format)) << ",\"width\":" << info.width
           << ",\"height\":" << info.height << ",\"pixelFormat\":" << JsonString(PixelFormatName(info.pf))
           << ",\"jpegQuality\":" << (info.quality ? std::to_string(*info.quality) : "null");
      for (const auto& [key, value] : Photo(info.exif))
        line << ",\"" << key << "\":" << (value.empty() ? "null" : JsonString(value));
      line << "}";
    } else {
      line << path << ": " << FormatName(info.format) << " (format " << info.format << "), " << info.width << "x"
           << info.height << ", " << PixelFormatName(info.pf);
      // A negative estimate reads unknown here, while the JSON line gives the number itself.
      if (info.quality) line << ", JPEG quality " << (*info.quality < 0 ? "unknown" : std::to_string(*info.quality));
      for (const auto& [key, value] : Photo(info.exif))
        if (!value.empty()) line << "\n  " << key << ": " << value;
    }
    std::cout << line.str() << "\n";
  }
  std::cout.flush();
  // Status 1 when any file failed, though the readable ones were still reported.
  return failures ? 1 : 0;
}

}  // namespace

const Command& InfoCommand() {
  static const Command cmd{
      "info",
      "Show format, size, pixel format, JPEG quality and camera data of image files",
      "FILE... [--json]",
      "Only the files' headers are read, not their pixels. The JPEG quality is the estimate from the file's first quantization table\n"
      "(JSON null for files that are not JPEG, -1 when no table gives one). A file that cannot be read is\n"
      "reported on stderr and the others still are; the exit status is then 1.\n"
      "Below the line of each photo follow, when its EXIF data record them, the camera, the lens, the date\n"
      "taken and the exposure (time, aperture, ISO, focal length).",
      {{"json", 0, false,
        "one JSON object per file and line (path, format, formatName, width, height, pixelFormat, jpegQuality,\n"
        "                              camera, lens, date, exposure; null when unknown)"},
       RawOption()},
      &Run};
  return cmd;
}

}  // namespace silbrix::cli
