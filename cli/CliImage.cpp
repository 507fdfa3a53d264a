#include "cli/CliImage.h"

#include "app/ConvertSession.h"
#include "app/Settings.h"
#include "core/Platform.h"
#include "io/RawLayout.h"

namespace silbrix::cli {

OptionSpec RawOption() {
  return OptionSpec{"raw", 0, true,
                    "WxH[:PIXELS][+HEADER]  read IN as a Raw Bitmap: W x H pixels of gray1, gray8, rgb24 (default), "
                    "bgr24, rgba32 or bgra32, after HEADER bytes to skip"};
}

TRawBitmapLayout ReadRawLayout(const ParsedArgs& args) {
  const auto v = args.Get("raw");
  if (!v) return {};
  try {
    return ParseRawLayout(*v);
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("--raw: ") + e.what());
  }
}

std::unique_ptr<CliImage> OpenImage(const std::string& path, const ParsedArgs& args) {
  auto img = std::make_unique<CliImage>();
  img->io.Params.BMPRAW = ReadRawLayout(args);
  img->io.Params.JPEG_Quality = TConvertSession::SourceJpegQuality(path, img->io.Params.JPEG_Quality);
  if (!img->io.LoadFromFileAuto(path)) throw std::runtime_error("cannot read " + path + ": not an image format Silbrix recognises");
  return img;
}

void CheckOutput(const std::string& out, const std::string& in, const ParsedArgs& args) {
  (void)ReadQuality(args);  // a bad --quality fails before any work
  if (platform::SameFile(out, in)) throw UsageError("refusing to write over the input file " + in);
  // Scripts that relied on silent replacement learn what to add.
  if (!args.Has("overwrite") && platform::IsOrdinaryFile(out))
    throw std::runtime_error("not writing " + out + ": it exists (use --overwrite to replace it)");
  platform::AtomicFile::CheckTarget(out);
}

OptionSpec OverwriteOption() { return OptionSpec{"overwrite", 0, false, "replace OUT if it exists"}; }

OptionSpec QualityOption() {
  return OptionSpec{"quality", 0, true, "N  JPEG quality 1 to 100 (default: the source's, estimated from a JPEG, else 80)"};
}

std::vector<OptionSpec> WritingOptions() { return {QualityOption(), OverwriteOption()}; }

std::optional<int> ReadQuality(const ParsedArgs& args) {
  const auto v = args.Get("quality");
  if (!v) return std::nullopt;
  const auto q = ParseInt(*v);
  if (!q || *q < 1 || *q > 100) throw UsageError("--quality expects a whole number from 1 to 100, not '" + *v + "'");
  return static_cast<int>(*q);
}

void SaveImage(CliImage& img, const std::string& out, const std::string& in, const ParsedArgs& args) {
  CheckOutput(out, in, args);
  if (const auto q = ReadQuality(args)) img.io.Params.JPEG_Quality = *q;
  // A carried-over thumbnail would show the picture as it was before the
  // command, and the source's Software tag would name the program that made
  // the source: both are renewed, as the save command renews them. With a
  // second thread they are made while the pixels are encoded.
  img.io.SaveToFile(out, 0, [&img] { TConvertSession::StampForSave(img.io, MakerHost()); });
}

OptionSpec SelectOption() {
  return OptionSpec{"select", 0, true, "X1,Y1,X2,Y2  work on this rectangle only (inclusive image coordinates)"};
}

void ApplySelection(CliImage& img, const ParsedArgs& args) {
  auto v = args.Get("select");
  if (!v) return;
  const Rect r = ParseRect(*v, "--select");
  const TIEBitmap* bmp = img.host.CurrentBitmap();
  const int w = bmp ? bmp->Width() : 0, h = bmp ? bmp->Height() : 0;
  if (r.x1 < 0 || r.y1 < 0 || r.x2 < r.x1 || r.y2 < r.y1 || r.x2 >= w || r.y2 >= h)
    throw UsageError("--select " + *v + " does not lie in the " + std::to_string(w) + "x" + std::to_string(h) +
                     " image (corners are inclusive, X1<=X2<" + std::to_string(w) + ", Y1<=Y2<" +
                     std::to_string(h) + ")");
  img.host.Select(r.x1, r.y1, r.x2, r.y2);
}

}  // namespace silbrix::cli
