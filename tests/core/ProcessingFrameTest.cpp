/*
 * Exercises the image processor through a `TPlainImageHost`, which owns the bitmap and selection
 * and counts the updates and image-change notices it receives. One group runs an inversion through
 * `BeginImageProcessing`/`EndImageProcessing` to check the region, mask write-back, the
 * missing-bitmap error and automatic undo. Other groups cover format checks and conversion,
 * progress reporting, the undo store, bitmaps kept in temporary files, per-format row lengths and
 * round trips, and allocations refused beyond the pixel limit.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <regex>

#include "TestSupport.h"
#include "core/Platform.h"
#include "core/TImageEnProc.h"

namespace silbrix {
namespace {

// Inverts the processing bitmap's region: an operation with visible effect
// and known statistics, run through the frame as every filter is.
void InvertThroughFrame(TImageEnProc& proc, std::vector<std::pair<int, int>>* sizes = nullptr) {
  // `BeginImageProcessing` fills the region bounds, with `x2` and `y2` one past the last pixel,
  // and returns false when the operation must not run. The caption and the number 7 are what
  // automatic undo records for the entry.
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!proc.BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "Invert", bmp, mask, 7, true)) return;
  // With `Select(2, 3, 5, 6)` the recorded size is 4x4, so the selection corners are inclusive
  // while `x2` and `y2` are exclusive.
  if (sizes) sizes->push_back({x2 - x1, y2 - y1});
  for (int y = y1; y < y2; ++y) {
    TRGB* row = bmp->Row24(y);
    // The brace list follows `TRGB`'s field order b, g, r, which is why the selection test sees
    // red become 255 - x*10 and blue become 250.
    for (int x = x1; x < x2; ++x) row[x] = TRGB{static_cast<std::uint8_t>(255 - row[x].b),
                                                static_cast<std::uint8_t>(255 - row[x].g),
                                                static_cast<std::uint8_t>(255 - row[x].r)};
  }
  // `EndImageProcessing` writes the region back through the mask, and `DoFinishWork` then raises
  // the finish notification.
  proc.EndImageProcessing(bmp, mask);
  proc.DoFinishWork();
}

// With no bitmap, `BeginImageProcessing` throws instead of returning false, and this exact message
// is expected.
TEST(ProcessingFrame, NoImageRaisesTheLayerError) {
  TPlainImageHost host;
  host.RemoveBitmap();
  TImageEnProc proc(&host);
  try {
    InvertThroughFrame(proc);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
}

TEST(ProcessingFrame, SelectionLimitsRegionAndWriteBack) {
  TPlainImageHost host;
  // Red encodes x and green encodes y, so any pixel that is inverted by mistake shows where it is.
  test::Fill24(host.Bitmap(), 10, 8, [](int x, int y) { return test::RGB{x * 10, y * 10, 5}; });
  host.Select(2, 3, 5, 6);
  TImageEnProc proc(&host);
  std::vector<std::pair<int, int>> sizes;
  InvertThroughFrame(proc, &sizes);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], (std::pair<int, int>{4, 4}));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 6;
      const auto p = test::Pixel(host.Bitmap(), x, y);
      EXPECT_EQ(p.r, inside ? 255 - x * 10 : x * 10) << x << "," << y;
      EXPECT_EQ(p.b, inside ? 250 : 5);
    }
  // A single frame run must notify the host exactly once for the update and once for the image
  // change.
  EXPECT_EQ(host.Updates(), 1);
  EXPECT_EQ(host.ImageChanges(), 1);
}

TEST(ProcessingFrame, NonRectangularMaskWritesOnlySetPixels) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 6, 6, [](int, int) { return test::RGB{10, 10, 10}; });
  host.Select(1, 1, 4, 4);
  // Clearing pixel (2,2) in the selection mask leaves a hole inside the rectangle, so the frame
  // has to honour the mask pixel by pixel and not just its bounds.
  auto* mask = const_cast<TIEMask*>(host.SelectionMask());
  mask->SetPixel(2, 2, false);
  TImageEnProc proc(&host);
  InvertThroughFrame(proc);
  EXPECT_EQ(test::Pixel(host.Bitmap(), 2, 2).r, 10);
  EXPECT_EQ(test::Pixel(host.Bitmap(), 3, 2).r, 245);
  EXPECT_EQ(test::Pixel(host.Bitmap(), 0, 0).r, 10);
}

TEST(ProcessingFrame, FormatCheckConvertsByPreferenceRow) {
  struct Case {
    TIEPixelFormat from;
    TIEPixelFormats allowed;
    bool autoConvert;
    bool passes;
    TIEPixelFormat after;
  };
  // Each row gives the source format, the allowed list, and the auto-convert flag, then the
  // expected pass result and final format. For example, 16-bit gray allowed 24- or 48-bit becomes
  // 48-bit while 8-bit gray becomes 24-bit. With auto-convert off the check fails and leaves the
  // bitmap alone, and an empty list accepts anything.
  const Case cases[] = {
      {ie1g, {ie24RGB}, true, true, ie24RGB},
      {ie16g, {ie24RGB, ie48RGB}, true, true, ie48RGB},
      {ie48RGB, {ie24RGB, ie48RGB}, true, true, ie48RGB},
      {ie8g, {ie24RGB, ie48RGB}, true, true, ie24RGB},
      {ie32RGB, {ie24RGB}, true, true, ie24RGB},
      {ie8p, {ie24RGB}, true, true, ie24RGB},
      {ie24RGB, {ie32RGB}, true, true, ie32RGB},  // not in the row: 10, 9, ... fallback
      {ie8g, {ie24RGB}, false, false, ie8g},
      {ie24RGB, {}, true, true, ie24RGB},
  };
  for (const auto& c : cases) {
    TPlainImageHost host;
    host.Bitmap().Allocate(3, 2, c.from);
    TImageEnProc proc(&host);
    proc.AutoConvertFormat = c.autoConvert;
    EXPECT_EQ(proc.CheckFormat(host.Bitmap(), c.allowed), c.passes) << PixelFormatName(c.from);
    EXPECT_EQ(host.Bitmap().PixelFormat(), c.after) << PixelFormatName(c.from);
  }
}

TEST(ProcessingFrame, OneBitImageBecomesBlackAndWhite24Bit) {
  TPlainImageHost host;
  TIEBitmap& b = host.Bitmap();
  b.Allocate(10, 2, ie1g);
  b.GetScanLine(0)[0] = 0xA0;  // pixels 0 and 2 white
  b.GetScanLine(1)[1] = 0x40;  // row 1, pixel 9 white
  TImageEnProc proc(&host);
  std::vector<int> progress;
  proc.OnProgress = [&](TImageEnProc&, int p) { progress.push_back(p); };
  // The 1-bit pixels are read most significant bit first; each set bit becomes 255 in all three
  // channels and each clear bit becomes 0.
  proc.ConvertTo24Bit();
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(test::Pixel(b, 0, 0).g, 255);
  EXPECT_EQ(test::Pixel(b, 1, 0).g, 0);
  EXPECT_EQ(test::Pixel(b, 2, 0).r, 255);
  EXPECT_EQ(test::Pixel(b, 9, 1).b, 255);
  EXPECT_EQ(test::Pixel(b, 8, 1).b, 0);
  EXPECT_EQ(progress, (std::vector<int>{40, 80, 100}));

  // Any other format stays as it is.
  TPlainImageHost gray;
  gray.Bitmap().Allocate(3, 3, ie8g);
  TImageEnProc proc2(&gray);
  // `ConvertTo24Bit` only acts on 1-bit images.
  proc2.ConvertTo24Bit();
  EXPECT_EQ(gray.Bitmap().PixelFormat(), ie8g);
}

TEST(ProcessingFrame, ProgressSendsOnlyChanges) {
  TPlainImageHost host;
  TImageEnProc proc(&host);
  std::vector<int> seen;
  proc.OnProgress = [&](TImageEnProc&, int p) { seen.push_back(p); };
  int finished = 0;
  proc.OnFinishWork = [&](TImageEnProc&) { ++finished; };
  TIEProgress progress(proc);
  // Consecutive repeated values are dropped, so the eight reports send 0, 1, 2, 100. The second
  // 100 expected comes from `DoFinishWork`, which also calls `OnFinishWork` once.
  for (int v : {0, 0, 1, 1, 1, 2, 100, 100}) progress.Report(v);
  proc.DoFinishWork();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 100, 100}));
  EXPECT_EQ(finished, 1);
}

// ---- undo ----

int FirstRed(TPlainImageHost& h) { return test::Pixel(h.Bitmap(), 0, 0).r; }
void SetRed(TPlainImageHost& h, int v) { h.Bitmap().Row24(0)[0].r = static_cast<std::uint8_t>(v); }

TEST(UndoStore, SnapshotsFollowTheLimitAndStay) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 4, 3, [](int, int) { return test::RGB{1, 2, 3}; });
  TImageEnProc proc(&host);
  proc.Undo();  // empty store: nothing happens
  EXPECT_EQ(FirstRed(host), 1);

  SetRed(host, 10);
  proc.SaveUndo(ieuImage, false);
  SetRed(host, 20);
  proc.SaveUndo(ieuImage, false);
  SetRed(host, 30);
  // Two saves under the default limit leave a single entry, and it is the newer one (red 20) that
  // `Undo` restores.
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.Undo(false);
  EXPECT_EQ(FirstRed(host), 20);
  SetRed(host, 40);
  proc.Undo(false);  // the snapshot stays; a second undo restores it again
  EXPECT_EQ(FirstRed(host), 20);
  EXPECT_EQ(proc.UndoCount(), 1);

  proc.ClearAllUndo();
  EXPECT_EQ(proc.UndoCount(), 0);
  // A limit of 0 makes `SaveUndo` record nothing at all.
  proc.SetUndoLimit(0);
  proc.SaveUndo();
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(UndoStore, RestoresSizeFormatAndSkipsTinyImages) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 5, 4, [](int x, int) { return test::RGB{x, 0, 0}; });
  TImageEnProc proc(&host);
  proc.SaveUndo();
  // Undo snapshots of this size are kept in a temporary file rather than in memory.
  EXPECT_TRUE(proc.UndoEntry(0).snapshot->IsInFile());
  host.Bitmap().Allocate(2, 1, ie8g);
  proc.SaveUndo();  // one pixel high: nothing recorded, the older snapshot stays
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.Undo();
  EXPECT_EQ(host.Bitmap().Width(), 5);
  EXPECT_EQ(host.Bitmap().Height(), 4);
  EXPECT_EQ(host.Bitmap().PixelFormat(), ie24RGB);
  // Undo restores the old size and format as well as the pixels; the pixel at x = 4 had red 4.
  EXPECT_EQ(test::Pixel(host.Bitmap(), 4, 3).r, 4);
}

TEST(UndoStore, AutoUndoRecordsBeforeTheOperation) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 3, 3, [](int, int) { return test::RGB{100, 100, 100}; });
  TImageEnProc proc(&host);
  // The snapshot is taken inside `BeginImageProcessing` before the pixels change, labelled with
  // the operation number and caption passed there.
  proc.AutoUndo = true;
  InvertThroughFrame(proc);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoEntry(0).operation, 7);
  EXPECT_EQ(proc.UndoEntry(0).caption, "Invert");
  proc.Undo();
  EXPECT_EQ(FirstRed(host), 100);
}

// ---- temporary files ----

std::vector<std::string> SnapshotFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(TempFiles, NamedPrivateAndRemovedAlsoOnUnwind) {
  test::TempDir dir;
  // Pointing the temporary-folder variable at a fresh directory lets the test see every file the
  // bitmap creates.
  test::SetEnvVar(test::kTempDirVariable, dir.Path());
  {
    TIEBitmap bmp;
    bmp.SetMinFileSize(0);
    bmp.Allocate(50, 20, ie24RGB);
    ASSERT_TRUE(bmp.IsInFile());
    EXPECT_EQ(bmp.RowLen(), 152u);  // 150 bytes padded to a multiple of 4
#ifdef _WIN32
    // Windows removes the name when the handle closes (delete on close).
    const std::vector<std::string> names = SnapshotFiles(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("IMG-[0-9A-F]{8}\\.tmp"))) << names[0];
#else
    // The file lost its name as soon as it was mapped: a killed process
    // leaves nothing. The open descriptor still shows the name it had and
    // its mode.
    EXPECT_TRUE(SnapshotFiles(dir.Path()).empty());
    int found = 0;
    // Each entry in `/proc/self/fd` links to its open file, and a file without a name still shows
    // its old path followed by " (deleted)".
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      // `rfind(prefix, 0) == 0` is a starts-with test, so only descriptors inside the test
      // directory are counted.
      if (ec || target.rfind(dir.Path() + "/", 0) != 0) continue;
      ++found;
      const std::string name = target.substr(dir.Path().size() + 1);
      EXPECT_TRUE(std::regex_match(name, std::regex("IMG-[0-9A-F]{8}\\.tmp \\(deleted\\)"))) << name;
      struct stat st{};
      ASSERT_EQ(stat(fd.path().c_str(), &st), 0);
      // Mode 0600 means only the owner can read or write the mapped image data.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(found, 1);
#endif
  }
  EXPECT_TRUE(SnapshotFiles(dir.Path()).empty());
  try {
    TIEBitmap bmp;
    bmp.SetMinFileSize(0);
    bmp.Allocate(10, 10, ie24RGB);
    // Throwing while the bitmap is alive checks that unwinding through its destructor still
    // removes the file.
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(SnapshotFiles(dir.Path()).empty());
  // No usable temporary folder: memory instead.
  test::SetEnvVar(test::kTempDirVariable, dir.Path() + "/missing");
  TIEBitmap bmp;
  bmp.SetMinFileSize(0);
  bmp.Allocate(10, 10, ie24RGB);
  EXPECT_FALSE(bmp.IsInFile());
  // The variable is unset afterwards rather than restored to any earlier value.
  test::UnsetEnvVar(test::kTempDirVariable);
}

// ---- pixel formats ----

TEST(PixelFormats, StorageRowsAndRoundTrips) {
  struct Case {
    TIEPixelFormat pf;
    int width;
    std::size_t rowLen;
    bool exactFrom24;
  };
  // Row lengths are padded to a multiple of 4 bytes. For example, 33 one-bit pixels need 5 bytes
  // and take 8, and 3 pixels of 48-bit RGB need 18 bytes and take 20.
  const Case cases[] = {
      {ie1g, 33, 8, false},  {ie8p, 5, 8, true},     {ie8g, 5, 8, false},  {ie16g, 3, 8, false},
      {ie24RGB, 5, 16, true}, {ie32f, 3, 12, false}, {ieCMYK, 3, 12, true}, {ie48RGB, 3, 20, true},
      {ieCIELab, 3, 12, false}, {ie32RGB, 3, 12, true},
  };
  TIEBitmap src;
  test::Fill24(src, 5, 3, [](int x, int y) { return test::RGB{x * 50, y * 100, 255 - x * 40}; });
  for (const auto& c : cases) {
    EXPECT_EQ(TIEBitmap::RowLenFor(c.width, c.pf), c.rowLen) << PixelFormatName(c.pf);
    TIEBitmap b;
    b.Assign(src);
    b.ConvertTo(c.pf);
    EXPECT_EQ(b.PixelFormat(), c.pf);
    b.ConvertTo(ie24RGB);
    // Only formats that can hold every 24-bit colour are expected to round-trip exactly; gray,
    // float and Lab formats lose colour information.
    if (c.exactFrom24) {
      EXPECT_TRUE(test::SamePixels(b, src)) << PixelFormatName(c.pf);
    }
  }
  // Gray survives every gray-capable format exactly.
  TIEBitmap gray;
  // A 256-pixel ramp covers every gray level once.
  test::Fill24(gray, 256, 1, [](int x, int) { return test::RGB{x, x, x}; });
  for (TIEPixelFormat pf : {ie8g, ie16g, ie32f, ie48RGB, ie8p}) {
    TIEBitmap b;
    b.Assign(gray);
    b.ConvertTo(pf);
    b.ConvertTo(ie24RGB);
    EXPECT_TRUE(test::SamePixels(b, gray)) << PixelFormatName(pf);
  }
}

TEST(ImageBuffer, AllocationBeyondThePixelLimitIsRefusedBeforeAskingForMemory) {
  struct Case {
    int w, h;
    TIEPixelFormat pf;
  };
  // Each case exceeds the pixel limit, and two of them have pixel counts that overflow a 32-bit
  // int, so the size check must not wrap around.
  const Case cases[] = {{100000, 100000, ie24RGB}, {2147483647, 2, ie1g}, {1, 2147483647, ie48RGB}};
  for (const Case& c : cases) {
    TIEBitmap b(4, 4, ie24RGB);
    try {
      b.Allocate(c.w, c.h, c.pf);
      ADD_FAILURE() << c.w << "x" << c.h;
    } catch (const std::length_error& e) {
      // The refusal is a `std::length_error` whose message names the limit.
      EXPECT_NE(std::string(e.what()).find("exceeds the limit of"), std::string::npos) << e.what();
    }
    // The old image survives a refused allocation.
    EXPECT_EQ(b.Width(), 4);
  }
}

}  // namespace
}  // namespace silbrix
