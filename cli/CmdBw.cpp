/*
 * Runs the bw command on one image. The output is refused before IN is read. The current bitmap is
 * then brought to 24-bit RGB, turned to black and white on DefaultWorkers() workers, and saved by
 * the shared save rules.
 */
#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "core/BWConvert.h"
#include "core/Parallel.h"

namespace silbrix::cli {

namespace {

int Run(const ParsedArgs& a) {
  RequirePositional(a, 2, 2, BwCommand());
  const std::string& in = a.positional[0];
  const std::string& out = a.positional[1];
  CheckOutput(out, in, a);
  auto img = OpenImage(in, a);
  TIEBitmap& bmp = *img->host.CurrentBitmap();
  // Only a bitmap in another pixel format is converted to 24-bit RGB; one already in it is left as
  // it is.
  if (bmp.PixelFormat() != ie24RGB) bmp.ConvertTo(ie24RGB);
  // The result is the same for any number of threads.
  ConvertToBW(bmp, {}, DefaultWorkers());
  SaveImage(*img, out, in, a);
  return 0;
}

}  // namespace

const Command& BwCommand() {
  static const Command cmd{"bw", "Convert an image to black and white in linear light", "IN OUT",
                           "The format of OUT follows its extension (else the format of IN). OUT must not be IN.\n"
                           "EXIF data of IN are carried over, with orientation 1 as the pixels are written upright.",
                           {QualityOption(), OverwriteOption(), RawOption()}, &Run};
  return cmd;
}

}  // namespace silbrix::cli
