#pragma once
// Shared bits of the codec tests: the table of writable codecs and pixel
// comparisons.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/TIEBitmap.h"
#include "io/Codecs.h"
#include "io/IOError.h"

namespace silbrix::test {

// The picture an Enhanced Metafile's bytes give, written to `name` in dir.
inline TIEBitmap ReadEmfBytes(TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string file = dir.File(name);
  WriteFile(file, bytes);
  TIEBitmap got;
  TIOParams params;
  codec::ReadEMF(file, got, params);
  return got;
}

// The message the metafile reader refuses `file` with; a failure of the
// test where it reads the file instead.
inline std::string EmfRefusal(const std::string& file) {
  TIEBitmap got;
  TIOParams params;
  try {
    codec::ReadEMF(file, got, params);
    ADD_FAILURE() << "read";
  } catch (const TIOError& err) {
    return err.what();
  }
  return {};
}

struct WritableCodec {
  const char* name;
  const char* ext;
  codec::Writer write;
  codec::Reader read;
  double maxMeanDiff;  // 0: lossless
  bool oneBit;         // keeps ie1g images one-bit
  bool rendered = false;  // a document drawn at its size, scaled down to the pixel limit
  std::size_t signatureAt = 0;  // where the bytes that identify the format start
};

inline const std::vector<WritableCodec>& WritableCodecs() {
  static const std::vector<WritableCodec> codecs = {
      {"TIFF", "tif", codec::WriteTIFF, codec::ReadTIFF, 0, true},
      {"BMP", "bmp", codec::WriteBMP, codec::ReadBMP, 0, true},
      {"PNM", "pnm", codec::WritePNM, codec::ReadPNM, 0, true},
      {"TGA", "tga", codec::WriteTGA, codec::ReadTGA, 0, false},
      {"JP2", "jp2", codec::WriteJP2, codec::ReadJP2, 0, false},
      {"J2K", "j2k", codec::WriteJ2K, codec::ReadJP2, 0, false},
      // The 6x7x6 cube is at most about 26 levels off per channel.
      {"GIF", "gif", codec::WriteGIF, codec::ReadGIF, 14, false},
      {"WebP", "webp", codec::WriteWebP, codec::ReadWebP, 4, false},
      {"HEIF", "heic", codec::WriteHEIF, codec::ReadHEIF, 4, false},
      {"AVIF", "avif", codec::WriteHEIF, codec::ReadHEIF, 4, false},
      {"PCX", "pcx", codec::WritePCX, codec::ReadPCX, 0, true},
      {"DCX", "dcx", codec::WriteDCX, codec::ReadDCX, 0, true},
      {"ICO", "ico", codec::WriteICO, codec::ReadICO, 0, false},
      {"DDS", "dds", codec::WriteDDS, codec::ReadDDS, 0, false},
      {"PSD", "psd", codec::WritePSD, codec::ReadPSD, 0, false},
      {"PSB", "psb", codec::WritePSD, codec::ReadPSD, 0, false},
      {"DICOM", "dcm", codec::WriteDICOM, codec::ReadDICOM, 0, false, false, 128},
      {"JXR", "jxr", codec::WriteJXR, codec::ReadJXR, 0, false},
      {"PDF", "pdf", codec::WritePDF, codec::ReadPDF, 0, false, true},
      {"SVG", "svg", codec::WriteSVG, codec::ReadSVG, 0, false, true},
  };
  return codecs;
}

inline void PrintTo(const WritableCodec& c, std::ostream* os) { *os << c.name; }

// Mean absolute difference over all channels of two 24-bit images of one size.
inline double MeanAbsDiff(const TIEBitmap& a, const TIEBitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.Row24(y)[x], q = b.Row24(y)[x];
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
  return sum / (3.0 * a.Width() * a.Height());
}

// A one-bit test pattern: checker blocks and a diagonal, width not a multiple
// of 8 so the padding bits matter.
inline void MakeOneBit(TIEBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, ie1g);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      const bool white = ((x / 3 + y / 2) % 2 == 0) != (x == y);
      if (white) row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
    }
  }
}

}  // namespace silbrix::test
