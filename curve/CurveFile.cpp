// Curve files: big-endian 16-bit fields, version 4, a curve count, then per
// curve its point count and (output, input) pairs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/Platform.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {

namespace {

constexpr int kVersion = 4;
// Four curves of at most 32 points after the version and count fields: no
// byte beyond this is ever needed, so longer files are read only this far.
constexpr std::size_t kMaxUsedBytes = 2 * (2 + kCurveChannelCount * (1 + 2 * kMaxCurvePoints));

const char* const kCurveNames[kCurveChannelCount] = {"master", "red", "green", "blue"};

void Put16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::runtime_error Damaged(const std::string& fileName, const std::string& what) {
  return std::runtime_error("damaged curve file " + fileName + ": " + what);
}

}  // namespace

std::vector<std::uint8_t> EncodeCurveFile(const TCurveSet& curves) {
  std::vector<std::uint8_t> out;
  Put16(out, kVersion);
  Put16(out, kCurveChannelCount + 1);
  for (const TCurveData& c : curves) {
    Put16(out, c.count);
    for (int i = 0; i < c.count; ++i) {
      Put16(out, c.points[i].Y);
      Put16(out, c.points[i].X);
    }
  }
  // Readers that expect five curves find the identity as the fifth.
  for (int v : {2, 0, 0, 255, 255}) Put16(out, v);
  return out;
}

TCurveSet DecodeCurveFile(const std::uint8_t* data, std::size_t size, const std::string& fileName) {
  // Every field counts by its low byte only, version and counts included;
  // an odd last byte is no field.
  const std::size_t fields = size / 2;
  auto field = [&](std::size_t i) { return static_cast<int>(data[2 * i + 1]); };
  if (fields < 1 || field(0) != kVersion) throw std::runtime_error("Unsupported file format");
  // The curve count field is not trusted: the four curves are read whatever
  // it says, and whatever follows them is ignored.
  std::size_t pos = 2;
  TCurveSet set;
  for (int ch = 0; ch < kCurveChannelCount; ++ch) {
    const std::string curve = std::string("the ") + kCurveNames[ch] + " curve";
    if (pos >= fields) throw Damaged(fileName, "the file ends before " + curve);
    const int n = field(pos++);
    if (n < 2 || n > kMaxCurvePoints)
      throw Damaged(fileName, curve + " has " + std::to_string(n) + " points (2 to " +
                                  std::to_string(kMaxCurvePoints) + " are possible)");
    if (pos + 2 * static_cast<std::size_t>(n) > fields) throw Damaged(fileName, "the file ends inside " + curve);
    TCurveData& c = set[ch];
    c.count = n;
    c.points = TCurvePoints{};
    for (int i = 0; i < n; ++i) {
      c.points[i].Y = field(pos++);
      c.points[i].X = field(pos++);
      // Equal input levels would make a segment of width zero; falling ones
      // have no meaning as a curve.
      if (i > 0 && c.points[i].X <= c.points[i - 1].X)
        throw Damaged(fileName, "the input levels of " + curve + " do not increase");
    }
  }
  return set;
}

void TIEColorCurve::SaveCurveToFile(const std::string& ACVFilename) const {
  if (ACVFilename.empty()) return;
  const std::vector<std::uint8_t> bytes = EncodeCurveFile(Curves());
  platform::AtomicFile file(ACVFilename);
  file.Write(bytes.data(), bytes.size());
  file.Commit();
}

void TIEColorCurve::LoadCurveFromFile(const std::string& ACVFilename) {
  ResetAllCurves();
  // A named pipe would block the open, a device never end.
  if (const std::string why = platform::NotAnOrdinaryFile(ACVFilename); !why.empty())
    throw std::runtime_error("cannot open curve file " + ACVFilename + ": " + why);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(ACVFilename.c_str(), "rb"), &std::fclose);
  if (!f) throw std::runtime_error("cannot open curve file " + ACVFilename + ": " + std::strerror(errno));
  std::uint8_t buf[kMaxUsedBytes];
  const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
  if (std::ferror(f.get())) throw std::runtime_error("cannot read curve file " + ACVFilename);
  LoadCurveSet(*this, DecodeCurveFile(buf, got, ACVFilename));
}

}  // namespace silbrix
