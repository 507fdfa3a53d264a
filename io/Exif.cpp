/*
 * Reads, summarises and rebuilds a photo's EXIF block with exiv2. ReadExif decodes a
 * TIFF-structured block into the EXIF fields of TIOParams: a copy of the raw block, Software,
 * Orientation and an upright JPEG thumbnail. ReadFileExif lets exiv2 open a whole file, keeps the
 * photo's tags, re-encodes them and hands that block to ReadExif. SummariseExif and BuildExif each
 * decode EXIF_Raw again: the first into display strings, the second into a block ready to write.
 * Each of these entry points reaches QuietExiv2 before any other exiv2 call.
 */
#include "io/Exif.h"

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <optional>

#include "io/IOError.h"
#include "io/JpegMemory.h"
#include "io/Orientation.h"

namespace silbrix {

namespace {

// JPEG quality BuildExif uses when it encodes EXIF_Bitmap as the new thumbnail.
constexpr int kThumbnailQuality = 90;
// An APP1 segment holds at most 65533 bytes, "Exif\0\0" included.
constexpr std::size_t kMaxBlock = 65533 - 6;

// The function-local static is initialised by the lambda exactly once, and C++ makes that
// initialisation thread-safe, so threads calling here together still mute logging and initialise
// the XMP parser a single time.
void QuietExiv2() {
  // exiv2 prints its warnings to stderr; damaged blocks are handled here.
  static const bool once = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // The XMP parser must be set up once before threads read files at once.
    Exiv2::XmpParser::initialize();
    return true;
  }();
  (void)once;
}

// Returns the block's byte order, or invalidByteOrder when the block is empty, too long for
// exiv2's 32-bit length, or makes exiv2 throw. After a throw, ed is cleared so callers never work
// on half-decoded tags.
Exiv2::ByteOrder Decode(Exiv2::ExifData& ed, const std::uint8_t* data, std::size_t size) {
  QuietExiv2();
  // Rejecting sizes above 32 bits keeps the cast below from truncating the length.
  if (size == 0 || size > 0xFFFFFFFFu) return Exiv2::invalidByteOrder;
  try {
    return Exiv2::ExifParser::decode(ed, data, static_cast<std::uint32_t>(size));
  } catch (const std::exception&) {
    ed.clear();
    return Exiv2::invalidByteOrder;
  }
}

// A missing or empty tag gives 0, which callers treat as "none". ReadExif checks the 1..8 range
// and SummariseExif requires an ISO above 0.
long LongTag(const Exiv2::ExifData& ed, const char* key) {
  const auto it = ed.findKey(Exiv2::ExifKey(key));
  if (it == ed.end() || it->count() == 0) return 0;
  return it->toLong();
}

// Trailing NULs and spaces are trimmed, so a padded value such as "ABC \0" becomes "ABC".
std::string TextTag(const Exiv2::ExifData& ed, const char* key) {
  const auto it = ed.findKey(Exiv2::ExifKey(key));
  if (it == ed.end() || it->count() == 0) return {};
  std::string v = it->toString();
  while (!v.empty() && (v.back() == '\0' || v.back() == ' ')) v.pop_back();
  return v;
}

// A rational tag as a number, or nullopt when missing or undefined.
std::optional<Exiv2::Rational> RationalTag(const Exiv2::ExifData& ed, const char* key) {
  const auto it = ed.findKey(Exiv2::ExifKey(key));
  if (it == ed.end() || it->count() == 0) return std::nullopt;
  const Exiv2::Rational r = it->toRational();
  // A zero denominator would make callers divide by zero. A numerator of zero or less also counts
  // as undefined, so an ExposureTime of 0 never reaches the 1/secs branch.
  if (r.second == 0 || r.first <= 0) return std::nullopt;
  return r;
}

// Formats with one decimal and drops a trailing ".0": 5.6 gives "5.6" and 250.0 gives "250".
std::string Decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string s = buf;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.erase(s.size() - 2);
  return s;
}

}  // namespace

// If EXIF_Raw does not decode, every field stays empty.
TExifSummary SummariseExif(const TIOParams& params) {
  TExifSummary out;
  Exiv2::ExifData ed;
  if (Decode(ed, params.EXIF_Raw.data(), params.EXIF_Raw.size()) == Exiv2::invalidByteOrder) return out;
  try {
    const std::string make = TextTag(ed, "Exif.Image.Make"), model = TextTag(ed, "Exif.Image.Model");
    // Many cameras repeat the maker in the model name.
    out.camera = model.rfind(make, 0) == 0 ? model : make.empty() ? model : model.empty() ? make : make + " " + model;
    out.lens = TextTag(ed, "Exif.Photo.LensModel");
    out.date = TextTag(ed, "Exif.Photo.DateTimeOriginal");
    if (out.date.empty()) out.date = TextTag(ed, "Exif.Image.DateTime");
    std::vector<std::string> parts;
    if (const auto t = RationalTag(ed, "Exif.Photo.ExposureTime")) {
      const double secs = static_cast<double>(t->first) / t->second;
      // An exposure time of 1/250 is 0.004 s, which prints as "1/250 s". A time of 2 s stays "2
      // s".
      parts.push_back(secs < 1.0 ? "1/" + Decimal(1.0 / secs) + " s" : Decimal(secs) + " s");
    }
    if (const auto f = RationalTag(ed, "Exif.Photo.FNumber"))
      parts.push_back("f/" + Decimal(static_cast<double>(f->first) / f->second));
    if (const long iso = LongTag(ed, "Exif.Photo.ISOSpeedRatings"); iso > 0) parts.push_back("ISO " + std::to_string(iso));
    if (const auto fl = RationalTag(ed, "Exif.Photo.FocalLength"))
      parts.push_back(Decimal(static_cast<double>(fl->first) / fl->second) + " mm");
    // The parts that are present are joined with ", ", in the order shutter, aperture, ISO, focal
    // length.
    for (const auto& p : parts) out.exposure += (out.exposure.empty() ? "" : ", ") + p;
  } catch (const std::exception&) {
    // A damaged tag costs the summary, not the report on the file.
  }
  return out;
}

// When the block does not decode or holds no tags, this returns 0 and leaves params untouched.
// Otherwise it records the raw block and the tags below.
int ReadExif(const std::uint8_t* tiff, std::size_t size, TIOParams& params) {
  Exiv2::ExifData ed;
  if (Decode(ed, tiff, size) == Exiv2::invalidByteOrder || ed.empty()) return 0;
  params.EXIF_HasEXIFData = true;
  params.EXIF_Raw.assign(tiff, tiff + size);
  const auto sw = ed.findKey(Exiv2::ExifKey("Exif.Image.Software"));
  params.EXIF_Software = sw != ed.end() ? sw->toString() : std::string();
  // Strings in EXIF are NUL-terminated; exiv2 may keep the terminator.
  while (!params.EXIF_Software.empty() && params.EXIF_Software.back() == '\0') params.EXIF_Software.pop_back();
  long orientation = LongTag(ed, "Exif.Image.Orientation");
  // An orientation outside 1..8 is recorded as 0, and ApplyOrientation also receives 0.
  if (orientation < 1 || orientation > 8) orientation = 0;
  params.EXIF_Orientation = static_cast<int>(orientation);
  try {
    // Only a JPEG thumbnail is kept. Without one, EXIF_Bitmap is left as it was.
    Exiv2::ExifThumbC thumb(ed);
    const Exiv2::DataBuf buf = thumb.copy();
    if (buf.size_ > 0 && std::string(thumb.mimeType()) == "image/jpeg") {
      auto bmp = std::make_shared<TIEBitmap>();
      jpeg::Decode(buf.pData_, static_cast<std::size_t>(buf.size_), "EXIF thumbnail", *bmp, nullptr);
      // The picture is turned upright and saved with orientation 1; its
      // thumbnail must stand the same way.
      ApplyOrientation(*bmp, static_cast<int>(orientation));
      params.EXIF_Bitmap = std::move(bmp);
    }
  } catch (const std::exception&) {
    // A damaged thumbnail costs the thumbnail only.
    params.EXIF_Bitmap.reset();
  }
  return static_cast<int>(orientation);
}

// If exiv2 cannot open or read the file, this returns 0 and params stay untouched.
int ReadFileExif(const std::string& path, TIOParams& params) {
  QuietExiv2();
  Exiv2::ExifData kept;
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (!image.get()) return 0;
    image->readMetadata();
    // Tags that describe how the source container stores its own pixels
    // would describe the saved file wrongly.
    static const char* const kStructure[] = {
        "Exif.Image.NewSubfileType", "Exif.Image.SubfileType",   "Exif.Image.ImageWidth",
        "Exif.Image.ImageLength",    "Exif.Image.BitsPerSample", "Exif.Image.Compression",
        "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets", "Exif.Image.SamplesPerPixel",
        "Exif.Image.RowsPerStrip",   "Exif.Image.StripByteCounts", "Exif.Image.PlanarConfiguration",
        "Exif.Image.Predictor",      "Exif.Image.TileWidth",     "Exif.Image.TileLength",
        "Exif.Image.TileOffsets",    "Exif.Image.TileByteCounts", "Exif.Image.SubIFDs",
        "Exif.Image.ExtraSamples",   "Exif.Image.SampleFormat",  "Exif.Image.FillOrder",
        "Exif.Image.XMLPacket",      "Exif.Image.IPTCNAA",       "Exif.Image.ImageResources",
        "Exif.Image.InterColorProfile", "Exif.Image.DNGPrivateData", "Exif.Image.JPEGTables",
    };
    for (const auto& d : image->exifData()) {
      const std::string group = d.groupName();
      // Only the main image, Photo, GPS and interoperability groups are copied; every other group
      // is dropped.
      if (group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop") continue;
      bool structural = false;
      for (const char* k : kStructure) structural = structural || d.key() == k;
      if (!structural) kept.add(d);
    }
  } catch (const std::exception&) {
    return 0;
  }
  // If no tag survives the filters, nothing is recorded.
  if (kept.empty()) return 0;
  Exiv2::Blob blob;
  try {
    // The kept tags are re-encoded as a little-endian TIFF block, so ReadExif receives the same
    // kind of input a JPEG APP1 segment gives. This rebuilt block becomes EXIF_Raw.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
  } catch (const std::exception&) {
    return 0;
  }
  return ReadExif(blob.data(), blob.size(), params);
}

// Starts from EXIF_Raw and keeps its byte order. If there is nothing to decode, it starts from an
// empty set written little-endian.
std::vector<std::uint8_t> BuildExif(const TIOParams& params, int width, int height, const std::string& path) {
  Exiv2::ExifData ed;
  Exiv2::ByteOrder order = Decode(ed, params.EXIF_Raw.data(), params.EXIF_Raw.size());
  if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
  try {
    ed["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    const auto sw = ed.findKey(Exiv2::ExifKey("Exif.Image.Software"));
    // The old Software tag is always removed and written back only when EXIF_Software is
    // non-empty, so an empty value drops the tag.
    if (sw != ed.end()) ed.erase(sw);
    if (!params.EXIF_Software.empty()) ed["Exif.Image.Software"] = params.EXIF_Software;
    // The pixel dimensions are updated only when the source block already had one of them; they
    // are never added.
    if (ed.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != ed.end() ||
        ed.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != ed.end()) {
      ed["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
      ed["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    }
    Exiv2::ExifThumb thumb(ed);
    // Any old thumbnail is removed first and replaced only from a non-empty EXIF_Bitmap.
    thumb.erase();
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->Empty()) {
      const jpeg::Encoded e = jpeg::Encode(*params.EXIF_Bitmap, kThumbnailQuality, {}, false, path);
      thumb.setJpegThumbnail(e.data.get(), static_cast<long>(e.size));
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, ed);
    // kMaxBlock is 65527 bytes. If the block with the thumbnail is longer, it is encoded once more
    // without the thumbnail.
    if (blob.size() > kMaxBlock) {
      // A thumbnail too large for the segment goes; the tags stay.
      thumb.erase();
      blob.clear();
      Exiv2::ExifParser::encode(blob, order, ed);
    }
    // If the tags alone still exceed the segment, the write fails rather than producing a
    // truncated block.
    if (blob.size() > kMaxBlock) ThrowWrite(path, "the EXIF data are larger than a JPEG segment can hold");
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
  } catch (const TIOError&) {
    throw;
  } catch (const std::exception& e) {
    ThrowWrite(path, std::string("cannot build the EXIF data: ") + e.what());
  }
}

}  // namespace silbrix
