#include "cli/CliImage.h"

#include "core/Platform.h"

namespace silbrix::cli {

std::unique_ptr<CliImage> OpenImage(const std::string& path) {
  auto img = std::make_unique<CliImage>();
  if (!img->io.LoadFromFileAuto(path)) throw std::runtime_error("cannot read " + path + ": not an image format Silbrix recognises");
  return img;
}

void CheckOutput(const std::string& out, const std::string& in, const ParsedArgs& args) {
  if (platform::SameFile(out, in)) throw UsageError("refusing to write over the input file " + in);
  // Scripts that relied on silent replacement learn what to add.
  if (!args.Has("overwrite") && platform::IsOrdinaryFile(out))
    throw std::runtime_error("not writing " + out + ": it exists (use --overwrite to replace it)");
  platform::AtomicFile::CheckTarget(out);
}

OptionSpec OverwriteOption() { return OptionSpec{"overwrite", 0, false, "replace OUT if it exists"}; }

void SaveImage(CliImage& img, const std::string& out, const std::string& in, const ParsedArgs& args) {
  CheckOutput(out, in, args);
  // A carried-over thumbnail would show the picture as it was before the
  // command; it is made anew from the result, as the save command does.
  if (img.io.Params.EXIF_HasEXIFData) {
    img.io.Params.EXIF_Bitmap.reset();
    img.io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
  }
  img.io.SaveToFile(out, 0);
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
