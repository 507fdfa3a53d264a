// Seed corpora for the fuzz targets, made with the program's own writers:
// MakeSeeds DIR writes DIR/<target>/seed-* for every target.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "io/MetafileFixtures.h"
#include "curve/TIEColorCurve.h"
#include "io/Codecs.h"

namespace fs = std::filesystem;
using namespace silbrix;

namespace {

// Creates the directory on every call, so any target directory can be written without setup; an
// existing file of the same name is overwritten.
void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A bare Group 3 page: EOL, then white and black runs, rows of 1728.
std::string FaxPage() {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  // Appends the low n bits of code to acc, most significant bit first, and pushes each completed
  // byte; between calls, bits counts the 0 to 7 bits still waiting in acc.
  auto put = [&](unsigned code, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((code >> i) & 1u);
      if (++bits == 8) out.push_back(static_cast<char>(acc)), acc = 0, bits = 0;
    }
  };
  // Four rows, each an EOL followed by the two run codes, so every row covers 1728 pixels.
  for (int r = 0; r < 4; ++r) {
    put(0x001, 12);
    put(0b010011011, 9);  // white 1728
    put(0b00110101, 8);   // white 0
  }
  // Six EOLs in a row end the page, as Group 3 requires.
  for (int i = 0; i < 6; ++i) put(0x001, 12);
  // Pads the last byte with zero bits: the page is 4 × 29 + 6 × 12 = 188 bits, so 4 bits of
  // padding make 24 bytes.
  if (bits) put(0, 8 - bits);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: MakeSeeds DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  // Writers write to files, so each seed is made here first and then copied into its target
  // directories.
  const fs::path scratch = root / "scratch";
  fs::create_directories(scratch);
  TIEBitmap photo, bits;
  // Two source images: a 24x16 photo-like one, and a one-bit 20x9 one whose first byte differs on
  // every row.
  test::MakePhotoLike(photo, 24, 16, 2);
  bits.Allocate(20, 9, ie1g);
  for (int y = 0; y < 9; ++y) bits.GetScanLine(y)[0] = static_cast<std::uint8_t>(0xA5 ^ y);
  TIOParams params;
  struct Seed {
    const char* target;
    const char* ext;
    codec::Writer write;
  };
  const Seed seeds[] = {
      {"read_jpeg", "jpg", codec::WriteJPEG}, {"read_png", "png", codec::WritePNG},
      {"read_tiff", "tif", codec::WriteTIFF}, {"read_gif", "gif", codec::WriteGIF},
      {"read_bmp", "bmp", codec::WriteBMP},   {"read_pnm", "pnm", codec::WritePNM},
      {"read_tga", "tga", codec::WriteTGA},   {"read_webp", "webp", codec::WriteWebP},
      {"read_jp2", "jp2", codec::WriteJP2},   {"read_j2k", "j2k", codec::WriteJ2K},
      {"read_heif", "heic", codec::WriteHEIF}, {"read_avif", "avif", codec::WriteHEIF},
      {"read_raw", "dng", codec::WriteTIFF},
      {"read_pcx", "pcx", codec::WritePCX},   {"read_dcx", "dcx", codec::WriteDCX},
      {"read_ico", "ico", codec::WriteICO},   {"read_wbmp", "wbmp", codec::WriteWBMP},
      {"read_dds", "dds", codec::WriteDDS},   {"read_psd", "psd", codec::WritePSD},
      {"read_dicom", "dcm", codec::WriteDICOM}, {"read_jxr", "jxr", codec::WriteJXR},
  };
  // Each writer runs on both images, giving seed-photo.<ext> and seed-bits.<ext>.
  for (const Seed& s : seeds) {
    for (const TIEBitmap* img : {&photo, &bits}) {
      const std::string name = std::string("seed-") + (img == &photo ? "photo." : "bits.") + s.ext;
      const fs::path file = scratch / name;
      // A writer that throws leaves no seed for that image, and the loop goes on with the next
      // one.
      try {
        s.write(file.string(), *img, params);
      } catch (const std::exception&) {
        continue;  // a writer without one-bit images
      }
      const std::string bytes = Slurp(file);
      Put(root / s.target, name, bytes);
      // Every written seed also goes to the detect corpus, which therefore collects files of all
      // formats.
      Put(root / "detect", name, bytes);
      if (std::string(s.ext) == "jpg") Put(root / "jpeg_quality", name, bytes);
      // The heic and avif rows both use WriteHEIF, so the seeds of both rows land in both HEIF
      // corpora; the test compares the function pointer, not the extension.
      if (s.write == &codec::WriteHEIF) Put(root / "heif_header", name, bytes);
      if (s.write == &codec::WriteHEIF) Put(root / "heif_coded_size", name, bytes);
    }
  }
  // The box reader follows the EXIF item too.
  TIOParams exif;
  // Kept apart from params so that only this one seed carries EXIF data.
  exif.EXIF_HasEXIFData = true;
  exif.EXIF_Software = "seed";
  codec::WriteHEIF((scratch / "seed-exif.heic").string(), photo, exif);
  Put(root / "heif_header", "seed-exif.heic", Slurp(scratch / "seed-exif.heic"));
  Put(root / "read_fax", "seed.fax", FaxPage());
  // Each metafile seed goes to its own reader's corpus and to detect.
  for (const auto& [target, name, bytes] : {std::tuple{"read_wmf", "seed.wmf", test::MakeWmf()},
                                            std::tuple{"read_emf", "seed.emf", test::MakeEmf()}}) {
    Put(root / target, name, bytes);
    Put(root / "detect", name, bytes);
  }
  Put(root / "detect", "seed.fax", FaxPage());

  // The first curve seed encodes the set as constructed; the second gives every channel the same
  // three points.
  TCurveSet curves;
  Put(root / "curve_file", "seed-plain.acv", [&] {
    const auto b = EncodeCurveFile(curves);
    return std::string(b.begin(), b.end());
  }());
  for (auto& ch : curves) {
    ch.count = 3;
    ch.points[0] = TPoint{0, 20};
    ch.points[1] = TPoint{90, 140};
    ch.points[2] = TPoint{255, 230};
  }
  Put(root / "curve_file", "seed-s.acv", [&] {
    const auto b = EncodeCurveFile(curves);
    return std::string(b.begin(), b.end());
  }());
  // This seed has CRLF lines and a NEWS section; the second uses LF, puts NEWS after another
  // section and leaves NewsUrl empty.
  Put(root / "update_info", "seed.ini",
      "[NEWS]\r\nBuild=3600\r\nUrl=https://example.org/download\r\nNewsUrl=https://example.org/news\r\n");
  Put(root / "update_info", "seed-old.ini", "[Other]\nx=1\n[NEWS]\nBuild=12\nNewsUrl=\n");
  // Removes the scratch copies once every seed has been copied out.
  fs::remove_all(scratch);
  return 0;
}
