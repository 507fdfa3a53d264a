#include "app/ConvertSession.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/ConvertChain.h"
#include "app/DecodeCount.h"
#include "core/BWConvert.h"
#include "core/Parallel.h"
#include "filters/EnhanceMemory.h"
#include "filters/FilterTable.h"
#include "io/IOError.h"

namespace silbrix {

namespace {

std::string LowerExtension(const std::string& path) {
  const std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Undoes what a failed chain left taken: busy cursor and paint lock.
class ChainGuard {
 public:
  explicit ChainGuard(TConvertSession& s) : s_(s) {}
  ~ChainGuard() {
    if (locked_ && s_.SetPaintLock) s_.SetPaintLock(false);
    if (busy_ && s_.SetBusy) s_.SetBusy(false);
  }
  void Busy() {
    busy_ = true;
    if (s_.SetBusy) s_.SetBusy(true);
  }
  void Lock() {
    locked_ = true;
    if (s_.SetPaintLock) s_.SetPaintLock(true);
  }

 private:
  TConvertSession& s_;
  bool busy_ = false;
  bool locked_ = false;
};

constexpr int kChainDeckkraft = 2;  // the chain's blended passes act at 20 %
constexpr double kChainContrast = 0.37;

}  // namespace

TConvertSession::TConvertSession(TIEImageHost& view) : MainImageEnProc(&view), IO(&view), view_(view) {
  MainImageEnProc.AutoUndo = false;
  MainImageEnProc.SetUndoLimit(1);
  MainImageEnProc.OnProgress = [this](TImageEnProc&, int per) {
    Progress(per);
    if (ProcessMessages) ProcessMessages();
  };
  MainImageEnProc.OnFinishWork = [this](TImageEnProc&) { Progress(0); };
}

void TConvertSession::Progress(int position) {
  if (SetProgress) SetProgress(std::clamp(position, 0, 100));
}

std::string TConvertSession::FolderOf(const std::string& path) {
  const auto sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string TConvertSession::DefaultSaveName(const std::string& fileName) {
  const auto sep = fileName.find_last_of("/\\");
  std::string name = sep == std::string::npos ? fileName : fileName.substr(sep + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + "_bw.jpg";
}

namespace {
// The size of the image in a regular file as its header gives it, when it
// can be learnt without side effects: a pipe or a device is read once, by
// the load, and a header that cannot be read leaves its error to the load.
bool SizeFromHeader(const std::string& path, codec::TImageHeader& header) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  try {
    return TImageEnIO().ReadHeaderAuto(path, header);
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

void TConvertSession::LoadAndConvert(const std::string& path) {
  ImageLoaded = false;
  FileName = path;
  OpenDir = FolderOf(path);
  SaveDir = OpenDir;
  const int threads = WorkersFor(Threads);
  MainImageEnProc.Threads = threads;
  ChainGuard guard(*this);
  guard.Busy();
  if (ProcessMessages) ProcessMessages();
  MainImageEnProc.ClearAllUndo();
  if (FitView) FitView();
  IO.Params.RAW_UseCameraWB = true;
  IO.Params.RAW_AutoAdjustColors = true;
  IO.Params.JPEG_Quality = SourceJpegQuality(path, IO.Params.JPEG_Quality);
  // A JPEG's rows are counted for the first statistics as they are decoded,
  // while still in cache, instead of being read again: on one thread by the
  // decoding thread itself, with a core to spare on that core, right behind
  // the decoder. Other formats are counted by the chain.
  std::optional<TDecodeCount> counted;
  TEnhanceMemory memory;
  bool loaded = false;
  codec::TImageHeader header;
  if (threads > 1 && SizeFromHeader(path, header)) {
    // The spare core also asks for the pages of the enhancement's memory
    // whenever no rows are waiting. What it has not asked for when the
    // decoding ends, the enhancement's threads take on first touch.
    counted.emplace(TDecodeCount::Beside);
    ParallelBeside(
        [&] {
          memory = MakeEnhanceMemory(header.Width, header.Height);
          TPagesAhead pages;
          pages.Add(memory);
          counted->CountBeside([&] { return pages.Step(); });
        },
        [&] {
          // However the read ends, the thread beside hears of it.
          struct Ended {
            TDecodeCount& count;
            ~Ended() { count.ReadEnded(); }
          } ended{*counted};
          loaded = IO.LoadFromFileAuto(path);
        });
  } else {
    if (threads == 1) counted.emplace();
    loaded = IO.LoadFromFileAuto(path);
  }
  // Converting whatever the view held before would present an old picture
  // as the new file's result: an unrecognised file stops here.
  if (!loaded) ThrowRead(path, "not an image format Silbrix recognises");
  const TEnhanceMemoryOffer offer(std::move(memory));
  Progress(0);
  view_.Update();
  guard.Lock();
  // The steps around the enhancement are table mappings; where they apply,
  // they run as fewer passes with the same result.
  std::optional<tonal::ChannelSums> enhanced;
  DeckkraftPosition = kChainDeckkraft;
  if (ChainStepsApply(MainImageEnProc)) {
    enhanced = StretchBalanceEnhance(MainImageEnProc, 10 * DeckkraftPosition,
                                     counted ? counted->For(*MainImageEnProc.AttachedBitmap()) : nullptr);
  } else {
    MainImageEnProc.AdjustGainOffset();
    MainImageEnProc.WhiteBalance_GrayWorld();
    FilterImage(MainImageEnProc, TFilterType::AutoImageEnhance3, DeckkraftPosition, ContrastPosition);
  }
  DeckkraftPosition = kChainDeckkraft;
  const TBWProgress grayProgress = [this](int p) {
    Progress(p);
    if (ProcessMessages) ProcessMessages();
  };
  if (ChainStepsApply(MainImageEnProc)) {
    BalanceGrayContrast(MainImageEnProc, 10 * DeckkraftPosition, kChainContrast, grayProgress, threads,
                        enhanced ? &*enhanced : nullptr);
  } else {
    FilterImage(MainImageEnProc, TFilterType::WhiteBalance_GrayWorld, DeckkraftPosition, ContrastPosition);
    if (TIEBitmap* image = view_.CurrentBitmap()) ConvertToBW(*image, grayProgress, threads);
    MainImageEnProc.Contrast2(kChainContrast);
  }
  Progress(0);
  ImageLoaded = true;
}

int TConvertSession::SourceJpegQuality(const std::string& path, int current) {
  const std::string ext = LowerExtension(path);
  return ext == ".jpg" || ext == ".jpeg" ? EstimateJpegQuality(path) : current;
}

void TConvertSession::StampForSave(TImageEnIO& io, const std::string& makerHost) {
  io.Params.EXIF_Bitmap.reset();
  io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
  io.Params.EXIF_HasEXIFData = true;
  io.Params.EXIF_Software = "Silbrix Freeware Convert by " + makerHost;
}

void TConvertSession::SaveImage(const std::string& path) {
  // With a second thread the thumbnail and the EXIF block are made while the
  // pixels are encoded; the file is the same as when they come first.
  IO.Threads = Threads;
  IO.SaveToFile(path, 0, [this] { StampForSave(IO, MakerHost); });
  SaveDir = FolderOf(path);
  Progress(0);
}

}  // namespace silbrix
