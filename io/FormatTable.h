#pragma once
// The file formats the program knows: number, name, extensions, whether it
// can read and write them, and the codec behind each. Formats listed without
// a codec answer a clear "not supported" error naming the format.
#include <string>
#include <vector>

#include "io/Codecs.h"

namespace silbrix {

struct TIEFormatInfo {
  int number;
  const char* name;
  std::vector<std::string> extensions;  // upper case, without the dot
  bool canRead;
  bool canWrite;
  codec::Reader reader;  // nullptr: listed, no codec yet
  codec::Writer writer;
  codec::HeaderReader header = nullptr;  // nullptr: the header is learnt by reading the file
  // A writer that builds the EXIF block beside encoding the pixels, or
  // nullptr.
  codec::WriterBeside beside = nullptr;
};

// Every row of the table, in table order.
const std::vector<TIEFormatInfo>& FormatTable();
// Row of a format number, or nullptr.
const TIEFormatInfo* FindFormat(int number);
// Format claiming the extension (with or without the dot, any case), or 0.
int FormatFromExtension(const std::string& extension);
// Extension of a file name without the dot ("photo.tar.JPG" -> "JPG"), or "".
std::string ExtensionOf(const std::string& fileName);
const char* FormatName(int number);

// Decodes with the format's codec; TIOError naming file and format when the
// format cannot be read.
void ReadWithFormat(int number, const std::string& path, TIEBitmap& out, TIOParams& params);
void WriteWithFormat(int number, const std::string& path, const TIEBitmap& in, const TIOParams& params);
// Whether the format's writer can make the EXIF block final beside encoding
// the pixels (WriteWithFormatBeside).
bool WritesExifBeside(int number);
// WriteWithFormat for parameters whose EXIF fields `finishExif` makes final
// on the calling thread while the pixels are encoded on another; only for a
// format WritesExifBeside names. The file is the one WriteWithFormat writes
// after finishExif.
void WriteWithFormatBeside(int number, const std::string& path, const TIEBitmap& in, TIOParams& params,
                           const std::function<void()>& finishExif);
// The header as the format's reader would deliver the image, without
// decoding pixels where the format has a header reader.
void ReadHeaderWithFormat(int number, const std::string& path, codec::TImageHeader& out, TIOParams& params);

}  // namespace silbrix
