#include "io/TImageEnIO.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "core/Parallel.h"
#include "io/Detect.h"
#include "io/Exif.h"
#include "io/Orientation.h"
#include "io/FormatTable.h"
#include "io/IOError.h"

namespace silbrix {

namespace {
constexpr int kTiff = 1;
constexpr int kJpeg = 3;
constexpr int kPng = 8;
constexpr int kJpeg2000 = 13;
constexpr int kJpeg2000Stream = 14;
constexpr int kCameraRaw = 20;
constexpr int kHeif = 33;
constexpr int kWebP = 34;

// JPEG and PNG carry their EXIF block in a segment their codecs read; these
// containers are read by exiv2 itself. A PNG without an eXIf chunk may hold
// the block in a text chunk (as exiv2 and ImageMagick write it), which
// exiv2 reads too.
bool ExifFromContainer(int format) {
  return format == kTiff || format == kPng || format == kJpeg2000 || format == kJpeg2000Stream || format == kCameraRaw ||
         format == kHeif || format == kWebP;
}
}  // namespace

namespace {

constexpr int kRawBitmap = 21;

// The format LoadFromFileAuto reads a file as, or 0.
int ReadFormatOf(const std::string& FileName, const TIOParams& params) {
  CheckOrdinaryInput(FileName);
  const TContentFormat content = DetectFile(FileName);
  // A file that cannot be opened is an error whatever its name says; only a
  // file that opens but is of no known format returns false.
  if (!content.opened) {
    std::ifstream probe(FileName, std::ios::binary);
    ThrowRead(FileName, probe ? "the file cannot be read (a folder?)" : std::strerror(errno));
  }
  // A Raw Bitmap has nothing to recognise it by: whoever gives its layout
  // says the file is one, whatever its bytes happen to look like.
  if (params.BMPRAW.Given()) return kRawBitmap;
  return ChooseReadFormat(content, FormatFromExtension(ExtensionOf(FileName)));
}

}  // namespace

bool TImageEnIO::ReadHeaderAuto(const std::string& FileName, codec::TImageHeader& Header) {
  const int format = ReadFormatOf(FileName, Params);
  if (format == 0) return false;
  TIOParams params = Params;
  params.ResetEXIF();
  params.JPEG_Markers.clear();
  codec::TImageHeader header;
  ReadHeaderWithFormat(format, FileName, header, params);
  if (ExifFromContainer(format) && !params.EXIF_HasEXIFData) {
    const int orientation = ReadFileExif(FileName, params);
    // As LoadFromFileAuto turns a WebP or such a PNG: a quarter turn swaps
    // the sides.
    if ((format == kWebP || format == kPng) && orientation >= 5 && orientation <= 8)
      std::swap(header.Width, header.Height);
  }
  if (header.PixelFormat != ie1g) header.PixelFormat = ie24RGB;
  params.FileType = format;
  Header = header;
  Params = std::move(params);
  return true;
}

bool TImageEnIO::LoadFromFileAuto(const std::string& FileName) {
  const int format = ReadFormatOf(FileName, Params);
  if (format == 0) return false;
  TIEBitmap* target = host_ ? host_->CurrentBitmap() : nullptr;
  if (!target) ThrowRead(FileName, "there is no image to read into");

  // Decode into copies, so that a failed read leaves the image and the
  // parameters as they were. The EXIF fields and kept markers describe the
  // new file only; JPEG_Quality and the raw options carry over.
  TIOParams params = Params;
  params.ResetEXIF();
  params.JPEG_Markers.clear();
  TIEBitmap bmp;
  ReadWithFormat(format, FileName, bmp, params);
  if (ExifFromContainer(format) && !params.EXIF_HasEXIFData) {
    const int orientation = ReadFileExif(FileName, params);
    // The TIFF reader turns by the file's own tag, libheif and LibRaw turn
    // their images themselves; a WebP decoder delivers the stored pixels, and
    // so does the PNG reader when the block was not in an eXIf chunk.
    if (format == kWebP || format == kPng) ApplyOrientation(bmp, orientation);
  }
  if (bmp.Empty()) ThrowRead(FileName, "the decoder delivered no image");
  if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie1g) bmp.ConvertTo(ie24RGB);
  params.FileType = format;
  *target = std::move(bmp);
  Params = std::move(params);
  host_->Update();
  host_->ImageChange();
  return true;
}

int TImageEnIO::WriteFormat(const std::string& FileName, int ImageFormat) const {
  int format = ImageFormat;
  if (format == 0) format = FormatFromExtension(ExtensionOf(FileName));
  if (format == 0) format = Params.FileType;
  if (format == 0) format = kJpeg;
  return format;
}

void TImageEnIO::SaveToFile(const std::string& FileName, int ImageFormat) {
  const int format = WriteFormat(FileName, ImageFormat);
  const TIEBitmap* image = host_ ? host_->CurrentBitmap() : nullptr;
  if (!image || image->Empty()) ThrowWrite(FileName, "there is no image to write");
  if (image->PixelFormat() == ie24RGB) {
    WriteWithFormat(format, FileName, *image, Params);
    return;
  }
  // Writers take 24-bit colour; other storage formats go through a copy.
  TIEBitmap copy;
  copy.Assign(*image);
  copy.ConvertTo(ie24RGB);
  WriteWithFormat(format, FileName, copy, Params);
}

void TImageEnIO::SaveToFile(const std::string& FileName, int ImageFormat, const std::function<void()>& Stamp) {
  const int format = WriteFormat(FileName, ImageFormat);
  const TIEBitmap* image = host_ ? host_->CurrentBitmap() : nullptr;
  if (WorkersFor(Threads) < 2 || !WritesExifBeside(format) || !image || image->Empty()) {
    if (Stamp) Stamp();
    SaveToFile(FileName, ImageFormat);
    return;
  }
  struct Beside {
    bool& flag;
    explicit Beside(bool& f) : flag(f) { flag = true; }
    ~Beside() { flag = false; }
  } const beside(encodingBeside_);
  const std::function<void()> stamp = Stamp ? Stamp : [] {};
  if (image->PixelFormat() == ie24RGB) {
    WriteWithFormatBeside(format, FileName, *image, Params, stamp);
    return;
  }
  TIEBitmap copy;
  copy.Assign(*image);
  copy.ConvertTo(ie24RGB);
  WriteWithFormatBeside(format, FileName, copy, Params, stamp);
}

}  // namespace silbrix
