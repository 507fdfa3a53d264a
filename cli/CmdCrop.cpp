/*
 * Runs the crop command. The rectangle's own order is checked before any file is touched, and its
 * fit only once the image is open. It is then selected on the host, cropped and saved.
 */
#include <string>

#include "cli/Cli.h"
#include "cli/CliImage.h"

namespace silbrix::cli {

namespace {

int Run(const ParsedArgs& a) {
  RequirePositional(a, 3, 3, CropCommand());
  const std::string& text = a.positional[2];
  const Rect r = ParseRect(text, "the rectangle");
  // Negative or reversed corners are refused here, before CheckOutput and the image read.
  if (r.x1 < 0 || r.y1 < 0 || r.x2 < r.x1 || r.y2 < r.y1)
    throw UsageError("the rectangle " + text + " needs 0 <= X1 <= X2 and 0 <= Y1 <= Y2");
  CheckOutput(a.positional[1], a.positional[0], a);
  auto img = OpenImage(a.positional[0], a);
  const TIEBitmap& bmp = *img->host.CurrentBitmap();
  // Corners are inclusive, so X2 must stay below the width: in a 100-pixel-wide image the last X
  // is 99.
  if (r.x2 >= bmp.Width() || r.y2 >= bmp.Height())
    throw UsageError("the rectangle " + text + " does not lie in the " + std::to_string(bmp.Width()) + "x" +
                     std::to_string(bmp.Height()) + " image (corners are inclusive)");
  img->host.Select(r.x1, r.y1, r.x2, r.y2);
  img->proc.CropSel(false, clNone);
  SaveImage(*img, a.positional[1], a.positional[0], a);
  return 0;
}

}  // namespace

const Command& CropCommand() {
  static const Command cmd{"crop",
                           "Crop an image to a rectangle",
                           "IN OUT X1,Y1,X2,Y2",
                           "The corners are inclusive image coordinates: 10,20,109,69 keeps 100x50 pixels.",
                           {QualityOption(), OverwriteOption(), RawOption()},
                           &Run};
  return cmd;
}

}  // namespace silbrix::cli
