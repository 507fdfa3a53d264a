/*
 * Holds the table of known formats and dispatches reading, header reading and writing to each
 * row's codec function pointers. Rows are searched linearly in table order, so the first row that
 * claims a number or extension wins. Each dispatcher raises a read or write error naming the file
 * and the format in two cases. The first is when the row is missing or marked unreadable or
 * unwritable. The second is when the row lists no codec.
 */
#include "io/FormatTable.h"

#include <algorithm>
#include <cctype>

#include "io/IOError.h"

namespace silbrix {

using namespace codec;

// The table is built on the first call and returned by reference for the rest of the program. Rows
// 25, 26, 27 and 99 are marked readable but have no reader, so reading them ends in the "not
// supported" error. Row 21 has no extensions and can only be chosen by number.
const std::vector<TIEFormatInfo>& FormatTable() {
  // Rows 29, 32, 33 and 99 belong to an operating-system imaging component
  // that does not exist here. Without it WebP becomes readable and writable;
  // HD Photo, DirectDraw Surface and HEIF keep their rows because libraries
  // of this system read and write them, and row 99 stays listed without a
  // codec.
  static const std::vector<TIEFormatInfo> table = {
      {1, "TIFF Image", {"TIF", "TIFF", "FAX", "G3F", "G3N"}, true, true, &ReadTIFF, &WriteTIFF, &ReadTIFFHeader},
      {2, "GIF Image", {"GIF"}, true, true, &ReadGIF, &WriteGIF, &ReadGIFHeader},
      {3, "JPEG Image", {"JPEG", "JPG", "JPE", "JIF", "JFIF"}, true, true, &ReadJPEG, &WriteJPEG, &ReadJPEGHeader,
       &WriteJPEGBeside},
      {4, "PaintBrush", {"PCX"}, true, true, &ReadPCX, &WritePCX, &ReadPCXHeader},
      {5, "Windows Bitmap", {"BMP", "DIB", "RLE"}, true, true, &ReadBMP, &WriteBMP, &ReadBMPHeader},
      {6, "Windows Icon", {"ICO"}, true, true, &ReadICO, &WriteICO, &ReadICOHeader},
      {7, "Windows Cursor", {"CUR"}, true, false, &ReadICO, nullptr, &ReadICOHeader},
      {8, "Portable Network Graphics", {"PNG"}, true, true, &ReadPNG, &WritePNG, &ReadPNGHeader},
      {9, "Windows Metafile", {"WMF"}, true, false, &ReadWMF, nullptr},
      {10, "Enhanced Metafile", {"EMF"}, true, false, &ReadEMF, nullptr},
      {11, "Targa Image", {"TARGA", "TGA", "VDA", "ICB", "VST"}, true, true, &ReadTGA, &WriteTGA, &ReadTGAHeader},
      {12, "Portable Pixmap", {"PXM", "PBM", "PGM", "PPM"}, true, true, &ReadPNM, &WritePNM, &ReadPNMHeader},
      {13, "JPEG2000", {"JP2"}, true, true, &ReadJP2, &WriteJP2, &ReadJP2Header},
      {14, "JPEG2000 Code Stream", {"J2K", "JPC", "J2C"}, true, true, &ReadJP2, &WriteJ2K, &ReadJP2Header},
      {16, "Wireless Bitmap", {"WBMP"}, true, true, &ReadWBMP, &WriteWBMP, &ReadWBMPHeader},
      {17, "PostScript", {"PS", "EPS"}, false, true, nullptr, &WritePS},
      {18, "Adobe PDF", {"PDF", "PDFA", "EPDF"}, true, true, &ReadPDF, &WritePDF},
      {19, "Multipage PCX", {"DCX"}, true, true, &ReadDCX, &WriteDCX, &ReadDCXHeader},
      {20, "Camera Raw Image", {"CRW", "CR2", "CR3", "DNG", "NEF", "RAW", "RAF", "X3F", "ORF", "SRF", "MRW", "DCR",
                                "BAY", "PEF", "SR2", "ARW", "KDC", "MEF", "3FR", "K25", "ERF", "CAM", "CS1", "DC2",
                                "DCS", "FFF", "MDC", "MOS", "NRW", "PTX", "PXN", "RDC", "RW2", "RWL", "IIQ", "SRW"},
       true, false, &ReadRAW, nullptr, &ReadRAWHeader},
      {21, "Raw Bitmap", {}, true, true, &ReadRawBitmap, &WriteRawBitmap, &ReadRawBitmapHeader},
      {24, "Photoshop PSD", {"PSD", "PSB"}, true, true, &ReadPSD, &WritePSD, &ReadPSDHeader},
      {28, "DICOM Medical Image", {"DICOM", "DCM", "DIC", "V2"}, true, true, &ReadDICOM, &WriteDICOM, &ReadDICOMHeader},
      {31, "Scalable Vector Graphics", {"SVG"}, true, true, &ReadSVG, &WriteSVG},
      // The image library's own vector-object, layer and combined formats;
      // the table gives them no names, these describe what they hold.
      {25, "Vector Objects", {"IEV"}, true, true, nullptr, nullptr},
      {26, "Layers", {"IEN", "IMAGEEN", "LYR"}, true, true, nullptr, nullptr},
      {27, "Layers and Objects", {"ALL"}, true, true, nullptr, nullptr},
      {29, "Microsoft HD Photo", {"HDP", "WDP", "JXR"}, true, true, &ReadJXR, &WriteJXR, &ReadJXRHeader},
      {32, "DirectDraw Surface", {"DDS"}, true, true, &ReadDDS, &WriteDDS, &ReadDDSHeader},
      {33, "High Efficiency Image File", {"HEIC", "HEIF", "HEICS", "AVCS", "HEIFS", "AVIF", "AVIFS"}, true, true,
       &ReadHEIF, &WriteHEIF, &ReadHEIFBoxHeader},
      {34, "WebP", {"WEBP"}, true, true, &ReadWebP, &WriteWebP, &ReadWebPHeader},
      {99, "Other Windows Images", {}, true, false, nullptr, nullptr},
  };
  return table;
}

// Returns nullptr for a number no row has, such as 15.
const TIEFormatInfo* FindFormat(int number) {
  for (const auto& f : FormatTable())
    if (f.number == number) return &f;
  return nullptr;
}

// Unknown numbers still get a printable name, so error messages never hold a null pointer.
const char* FormatName(int number) {
  const TIEFormatInfo* f = FindFormat(number);
  return f ? f->name : "unknown format";
}

// A dot before the last slash or backslash belongs to a directory, so "dir.v2/file" gives "". A
// trailing dot gives "", and ".hidden" gives "hidden".
std::string ExtensionOf(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot + 1);
}

// Strips one leading dot, upper-cases the rest and compares it with each row's list: ".jpg" and
// "JPG" both give 3. An empty extension gives 0.
int FormatFromExtension(const std::string& extension) {
  std::string ext = extension;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return 0;
  // The lambda takes unsigned char because std::toupper needs values in that range.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const auto& f : FormatTable())
    if (std::find(f.extensions.begin(), f.extensions.end(), ext) != f.extensions.end()) return f.number;
  return 0;
}

namespace {
// For example, 13 gives "\"JPEG2000\" (format 13)".
std::string Described(int number) {
  return std::string("\"") + FormatName(number) + "\" (format " + std::to_string(number) + ")";
}
}  // namespace

// The checks run in order: first an unknown or unreadable format, then a readable row with no
// codec, which reports "not supported".
void ReadWithFormat(int number, const std::string& path, TIEBitmap& out, TIOParams& params) {
  const TIEFormatInfo* f = FindFormat(number);
  if (!f || !f->canRead) ThrowRead(path, Described(number) + " cannot be read");
  if (!f->reader) ThrowRead(path, "reading " + Described(number) + " is not supported");
  f->reader(path, out, params);
}

void ReadHeaderWithFormat(int number, const std::string& path, codec::TImageHeader& out, TIOParams& params) {
  const TIEFormatInfo* f = FindFormat(number);
  if (!f || !f->canRead) ThrowRead(path, Described(number) + " cannot be read");
  if (!f->reader) ThrowRead(path, "reading " + Described(number) + " is not supported");
  // Formats with a header reader skip the pixels. Any other format is decoded in full into a
  // temporary bitmap, only to report its width, height and pixel format.
  if (f->header) {
    f->header(path, out, params);
    return;
  }
  TIEBitmap bmp;
  f->reader(path, bmp, params);
  out = codec::TImageHeader{bmp.Width(), bmp.Height(), bmp.PixelFormat()};
}

// Uses the same two checks as ReadWithFormat, on canWrite and writer.
void WriteWithFormat(int number, const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  const TIEFormatInfo* f = FindFormat(number);
  if (!f || !f->canWrite) ThrowWrite(path, Described(number) + " cannot be written");
  if (!f->writer) ThrowWrite(path, "writing " + Described(number) + " is not supported");
  f->writer(path, in, params);
}

// Needs a writable row with both a writer and a beside writer. In this table only JPEG, row 3, has
// one.
bool WritesExifBeside(int number) {
  const TIEFormatInfo* f = FindFormat(number);
  return f && f->canWrite && f->writer && f->beside;
}

void WriteWithFormatBeside(int number, const std::string& path, const TIEBitmap& in, TIOParams& params,
                           const std::function<void()>& finishExif) {
  // Once WritesExifBeside has passed, FindFormat below cannot return nullptr.
  if (!WritesExifBeside(number)) ThrowWrite(path, Described(number) + " has no writer that takes the EXIF data late");
  FindFormat(number)->beside(path, in, params, finishExif);
}

}  // namespace silbrix
