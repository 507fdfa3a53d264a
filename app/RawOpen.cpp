/*
 * Decides whether a file can be read only as a Raw Bitmap, and checks a layout the user gave
 * against the file's byte count. Its German messages write numbers grouped by dots.
 */
#include "app/RawOpen.h"

#include "io/Detect.h"
#include "io/FormatTable.h"
#include "io/RawLayout.h"

namespace silbrix {

namespace {

// 1234567 as "1.234.567", as German texts write numbers.
std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before each digit with a multiple of three digits after it, never before the
    // first. For 1234567 (7 digits) that is before i=1 and i=4, giving 1.234.567.
    if (i && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

}  // namespace

bool OpensOnlyAsRaw(const std::string& path) {
  const TContentFormat content = DetectFile(path);
  // A file that cannot be opened is the reader's to report, whatever format.
  if (!content.opened) return false;
  // A chosen format of 0 means neither the content nor the extension yields a reader.
  return ChooseReadFormat(content, FormatFromExtension(ExtensionOf(path))) == 0;
}

TRawSizeCheck CheckRawSize(const TRawBitmapLayout& layout, std::uint64_t fileBytes) {
  if (!layout.Given() || layout.Height <= 0)
    return {false, "Breite und Höhe müssen mindestens 1 sein."};
  // Checked before RawFileBytes, so a header longer than the file gets a message of its own.
  if (layout.HeaderBytes > fileBytes)
    return {false, "Die Datei hat nur " + Grouped(fileBytes) + " Bytes, weniger als die " +
                       Grouped(layout.HeaderBytes) + " Bytes Kopfdaten."};
  const std::uint64_t want = RawFileBytes(layout);
  // Only an exact byte count fits; a file with even one byte too many is refused.
  if (want != fileBytes)
    return {false, "Die Datei hat " + Grouped(fileBytes) + " Bytes, diese Angaben ergeben " + Grouped(want) + " Bytes."};
  return {true, "Passt zur Dateigröße von " + Grouped(fileBytes) + " Bytes."};
}

}  // namespace silbrix
