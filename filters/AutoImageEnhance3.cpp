#include "filters/AutoImageEnhance3.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/EnhanceMemory.h"
#include "filters/FilterRow.h"
#include "filters/OffsetSum.h"
#include "filters/RecursiveGaussian.h"
#include "filters/TonalTables.h"

namespace silbrix {

using TChannelTables = std::array<std::array<std::uint8_t, 256>, 3>;

namespace {

// Width of the black border on the left and height of the one at the bottom.
constexpr int kBorder = kEnhanceBorder;

// m = 0.5 x S / ((W' - 1) x (H' - 1)). Though described as half the mean,
// the divisor is (W' - 1)(H' - 1), not W' H'; that is the offset the filter
// has always used, so it stays.
double Offset(double S, int width, int height) {
  const long double cells = static_cast<long double>(static_cast<std::int64_t>(width - 1) * (height - 1));
  return static_cast<double>(0.5L * S / cells);
}

// The input of a scale, padded: a plane of floats, or, for the first scale,
// the luma bytes, whose floats are made a few rows at a time where they are
// needed. The first scale reads its input three times (rows, sum, combine),
// always a row or a group of rows at a time, so a plane of its own would
// only be written once and read back from memory three times; it would also
// be one more plane whose pages the system has to provide before the work
// can start.
class TScaleInput {
 public:
  explicit TScaleInput(const TFloatPlane& plane) : plane_(plane), width_(plane.width) {}
  TScaleInput(const std::uint8_t* luma, int W, int H) : luma_(luma), W_(W), H_(H), width_(W + kBorder) {}

  // Floats a caller provides for rows or pieces of rows to be made in.
  std::vector<float> Scratch(int rows) const {
    return luma_ ? std::vector<float>(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width_)) : std::vector<float>();
  }
  // Columns x..x+n of padded row y.
  const float* Row(int y, int x, int n, float* scratch) const {
    if (!luma_) return plane_.Row(y) + x;
    float* out = scratch;
    // Padded column x' >= kBorder of a row y < H is pixel x' - kBorder;
    // everything else is black.
    const int lead = y < H_ ? std::clamp(kBorder - x, 0, n) : n;
    std::fill(out, out + lead, 0.0f);
    if (lead < n) EnhanceLumaFloats(luma_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(W_) + (x + lead - kBorder), out + lead, n - lead);
    return out;
  }
  // Rows y..y+n as a plane of n rows (made in scratch, of n rows).
  TFloatPlane Rows(int y, int n, float* scratch) const {
    if (!luma_) return TFloatPlane{plane_.Row(y), plane_.stride, width_, n};
    for (int r = 0; r < n; ++r) Row(y + r, 0, width_, scratch + static_cast<std::size_t>(r) * static_cast<std::size_t>(width_));
    return TFloatPlane{scratch, static_cast<std::size_t>(width_), width_, n};
  }
  void Prefetch(int y, int x, int n) const {
    if (!luma_) return YvVPrefetch(plane_.Row(y) + x, n);
    if (y >= H_) return;
    const int from = std::max(x, kBorder) - kBorder, to = x + n - kBorder;
    const std::uint8_t* row = luma_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(W_);
    for (int i = from; i < to; i += 64) __builtin_prefetch(row + i);
  }
 private:
  TFloatPlane plane_{};
  const std::uint8_t* luma_ = nullptr;
  int W_ = 0, H_ = 0;
  int width_;
};

struct Planes {
  std::unique_ptr<float[]> mem;
  TFloatPlane plane;
  Planes(int w, int h, TPages pages = TPages::Now)
      : mem(TakeEnhancePlane(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), pages)) {
    plane = TFloatPlane{mem.get(), static_cast<std::size_t>(w), w, h};
  }
  std::size_t Bytes() const { return static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height) * sizeof(float); }
};

// Progress: eight points per finished sweep plus Trunc(row / (rows - 1) *
// 0.09 * 100) within it (row / rows in the last sweep), 0.09 a double, sent
// for every row even when it repeats. The progress of the whole operation:
// eleven sweeps over the padded rows, each sending one value per row
// (without the change test): the luma, then per scale the rows, the forward
// and the backward column sweep and the combine, then the colour step, whose
// second sweep ends on the full count. The passes move the sweeps on as
// their pieces finish, so the values go out while the work runs, always in
// this order and from the calling thread; the colour step's two sweeps go
// out at the end, as it runs inside the second scale's last two.
class SweepProgress {
 public:
  static constexpr int kSweeps = 11;
  SweepProgress(TImageEnProc& proc, int rows) : proc_(proc), rows_(rows) {}
  // Sends every value up to `rows` rows into sweep `sweep` (rows beyond the
  // sweep's end carry into the following sweeps).
  void To(int sweep, long long rows) {
    const long long end = std::min(static_cast<long long>(sweep) * rows_ + rows, static_cast<long long>(kSweeps) * rows_);
    if (!proc_.OnProgress) {
      sent_ = std::max(sent_, end);
      return;
    }
    for (; sent_ < end; ++sent_) {
      const int s = static_cast<int>(sent_ / rows_), i = static_cast<int>(sent_ % rows_);
      const bool backward = s == 3 || s == 7, last = s == kSweeps - 1;
      const long double div = last ? rows_ : rows_ - 1;
      const int row = backward ? rows_ - 1 - i : i;
      proc_.DoProgress(8 * s + static_cast<int>(row / div * 0.09 * 100));
    }
  }
  // Sends the rest of the sweeps before `sweep`.
  void Through(int sweep) { To(sweep, 0); }

 private:
  TImageEnProc& proc_;
  int rows_;
  long long sent_ = 0;
};

// The blend of the filtered sample c over the unfiltered u: table[c * 256
// + u]. Where the whole table equals Round((c w + u (100 - w)) / 100) with
// halves up (the blend weight w in percent), weight is w, and the blend is
// worked out as that integer expression, many samples at a time, instead of
// looked up one by one in a table too big for the first-level cache.
struct TBlend {
  const std::uint8_t* table = nullptr;
  int weight = -1;
};

bool ArithmeticBlend(const std::vector<std::uint8_t>& table, int w) {
  if (w < 0 || w > 100 || table.size() != 256u * 256u) return false;
  for (int c = 0; c < 256; ++c)
    for (int u = 0; u < 256; ++u)
      if (table[static_cast<std::size_t>(c * 256 + u)] != (2 * (c * w + u * (100 - w)) + 100) / 200) return false;
  return true;
}

// The passes of one call. The border is never materialised: padded column
// x' >= 8 of a row y < H is pixel x' - 8, everything else is black. Black
// contributes luma 0, and the border's results are cropped away, so the
// output is written straight back into the processing bitmap.
class TEnhanceRun {
 public:
  TEnhanceRun(TImageEnProc& proc, TIEBitmap& bmp)
      : bmp_(bmp),
        W_(bmp.Width()),
        H_(bmp.Height()),
        Wp_(W_ + kBorder),
        Hp_(H_ + kBorder),
        threads_(proc.WorkerCount()),
        progress_(proc, Hp_) {}

  // With a blend table (the filtered sample c and the unfiltered u at
  // c * 256 + u), each pixel is blended over the pixel it replaces as it is
  // written, which the colour step still holds at that moment: the same
  // result as blending over a copy of the whole image taken beforehand.
  void Run(double Gamma, int Saturation, const TBlend& blend = {}, tonal::ChannelSums* sums = nullptr,
           const TChannelTables* before = nullptr) {
    before_ = before;
    blend_ = blend.table;
    blendWeight_ = blend.weight;
    sums_ = sums;
    // The luma is kept as bytes, for the first scale's input and the colour
    // step. Two planes suffice: the blur and the combine of a scale work in
    // place in the plane that ends up holding the scale's output, the first
    // scale's in L1, the second's in L2.
    luma8_ = TakeEnhanceLuma(static_cast<std::size_t>(W_) * static_cast<std::size_t>(H_));
    // Where the planes are not ready yet, the threads of the first scale ask
    // for their pages a few megabytes at a time between their pieces of
    // work, ahead of the row filter (which takes a fault on any page it
    // reaches first), instead of one thread waiting for all of them first.
    std::optional<Planes> L1, L2;
    LumaPass(threads_);
    const bool ahead = threads_ > 1 && !EnhancePlaneOffered();
    const TPages pages = ahead ? TPages::Later : TPages::Now;
    // An offer of memory belongs to the calling thread: planes on offer are
    // taken here.
    L1.emplace(Wp_, Hp_, pages);
    if (threads_ > 1) L2.emplace(Wp_, Hp_, pages);
    TPagesAhead pagesAhead;
    if (ahead) {
      pagesAhead.Add(L1->mem.get(), L1->Bytes());
      pagesAhead.Add(L2->mem.get(), L2->Bytes());
    }
    Scale(3.0, TScaleInput(luma8_.get(), W_, H_), L1->plane, 1, ahead ? &pagesAhead : nullptr);
    if (!L2) L2.emplace(Wp_, Hp_);
    const TEnhanceColour colour(Gamma, Saturation);
    std::vector<TColourWork> works(static_cast<std::size_t>(threads_));
    const TFinal toColour = [&](int worker, int y, int x, int n) {
      Colour(colour, works[static_cast<std::size_t>(worker)], L2->plane, y, x, n);
    };
    // (The offset the second scale's output would give is not needed.)
    Scale(1.5, TScaleInput(L1->plane), L2->plane, 5, nullptr, &toColour);
    if (sums_) {
      *sums_ = {};
      for (const TColourWork& w : works)
        for (std::size_t c = 0; c < 3; ++c) (*sums_)[c] += w.sums[c];
    }
    progress_.Through(SweepProgress::kSweeps);  // the colour step's two sweeps
  }

 private:
  // The sweep's progress still counts the padded rows, the border's
  // included, as when the luma was laid out in a plane of its own.
  void LumaPass(int threads) {
    ParallelFor(0, Hp_, threads, [&](int b, int e) {
      for (int y = b; y < std::min(e, H_); ++y) {
        if (before_) tonal::MapChannelsRow(bmp_.Row24(y), W_, *before_);
        EnhanceLumaRow(bmp_.Row24(y), Luma8(y), W_);
      }
    }, [&](int rows) { progress_.To(0, rows); });
    progress_.Through(1);
  }

  // Columns x..x+n of row y of a scale's output, final, on worker `worker`.
  using TFinal = std::function<void(int worker, int y, int x, int n)>;

  // Sweep `first` of the progress is the scale's row filter; the three
  // after it are its column sweeps and combine. With more than one thread,
  // the row filter's threads take pieces of `ahead` (when given) in turn
  // with their work. `final` (when given) hears of every piece of the output
  // as it is made.
  void Scale(double s, const TScaleInput& P, const TFloatPlane& G, int first, TPagesAhead* ahead,
             const TFinal* final = nullptr) {
    const TYvVCoefficients c = YvVCoefficients(s);
    if (threads_ == 1)
      ScaleSerial(c, P, G, first, final);
    else
      ScaleParallel(c, P, G, first, ahead, final);
    progress_.Through(first + 4);
  }

  // On one thread each scale makes two passes over its planes instead of
  // four: down, the row filter and the forward column sweep, a group of rows
  // at a time; up, the backward column sweep and the combine, row by row; each row
  // is handed on while it is in the cache. The sum behind the offset, one
  // serial chain of roundings over P in row order, is taken in the pass down
  // as the rows go by.
  void ScaleSerial(const TYvVCoefficients& c, const TScaleInput& P, const TFloatPlane& G, int first, const TFinal* final) {
    double S = 0;
    TYvVColumnPass columns(c, Wp_);
    std::vector<float> scratch = P.Scratch(kRowGroup);
    for (int y = 0; y < Hp_; y += kRowGroup) {
      const int e = std::min(Hp_, y + kRowGroup);
      const TFloatPlane in = P.Rows(y, e - y, scratch.data());
      YvVRows(c, in, GroupOf(G, y, e), 0, e - y);
      for (int r = y; r < e; ++r) {
        S = AddStoredRow(S, in.Row(r - y), Wp_);
        columns.Forward(G.Row(r), r == 0, r == Hp_ - 1);
      }
      progress_.To(first, 2LL * e);  // the row filter and the forward sweep
    }
    // Up: the whole width as one piece of the pass up that more threads share.
    TUpPass(*this, P, G, Offset(S, Wp_, Hp_), first, final).Run(TUpPiece{std::move(columns), 0, Hp_ - 1}, 0);
  }

  // Rows filtered side by side: the widest row filter takes sixteen at a
  // time (two vectors of eight), and sixteen rows of the plane and of the
  // input still sit in the second-level cache for the forward sweep.
  static constexpr int kRowGroup = 16;

  // Rows y..e of G as a plane of their own.
  static TFloatPlane GroupOf(const TFloatPlane& G, int y, int e) { return TFloatPlane{G.Row(y), G.stride, G.width, e - y}; }

  // With more threads each scale makes the same two passes, split so that
  // every thread has independent work in both and every row is handed on
  // while it is still in a cache: the memory, not the arithmetic, is what
  // two cores share here. Down: the threads take groups of rows from the top
  // in order and filter them; each thread also owns a band of columns, whose
  // forward sweep it runs over every group as soon as that group is
  // filtered, by whichever thread, and the first band's thread adds the rows
  // to the sum behind the offset as they go by. Up: each thread runs the
  // backward sweep and the combine of its band to the top, and a thread that
  // finishes first takes over half of what another has left (TUpPass). One
  // band a thread: the wider a band, the longer the runs of each row that a
  // thread reads and writes, which the memory serves faster; two bands a
  // thread, taken in turn, made both passes up slower.
  void ScaleParallel(const TYvVCoefficients& c, const TScaleInput& P, const TFloatPlane& G, int first,
                     TPagesAhead* ahead, const TFinal* final) {
    const int groups = (Hp_ + kRowGroup - 1) / kRowGroup;
    // Bands of whole cache lines, one a thread.
    const int bandWidth = (Wp_ + 16 * threads_ - 1) / (16 * threads_) * 16;
    const int bands = (Wp_ + bandWidth - 1) / bandWidth;
    const int owners = std::min(threads_, bands);
    std::vector<TYvVColumnPass> passes;
    passes.reserve(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b) passes.emplace_back(c, std::min(bandWidth, Wp_ - b * bandWidth));
    std::atomic<int> next{0}, filteredRows{0};
    const std::unique_ptr<std::atomic<bool>[]> filtered(new std::atomic<bool>[static_cast<std::size_t>(groups)]);
    for (int g = 0; g < groups; ++g) filtered[static_cast<std::size_t>(g)].store(false, std::memory_order_relaxed);
    double S = 0;
    ParallelChunks(0, owners, owners, 1, [&](int owner, int, int worker) {
      std::vector<float> scratch = P.Scratch(kRowGroup), row = P.Scratch(1);
      // A thread only ever waits for a group that another thread has taken
      // and is filtering, so pieces run one after the other (no second
      // thread to be had) still finish.
      for (int swept = 0; swept < groups;) {
        if (ahead) ahead->Step();
        if (filtered[static_cast<std::size_t>(swept)].load(std::memory_order_acquire)) {
          const int y = swept * kRowGroup, e = std::min(Hp_, y + kRowGroup);
          for (int r = y; r < e; ++r) {
            for (int band = owner; band < bands; band += owners)
              passes[static_cast<std::size_t>(band)].Forward(G.Row(r) + band * bandWidth, r == 0, r == Hp_ - 1);
            if (owner == 0) S = AddStoredRow(S, P.Row(r, 0, Wp_, row.data()), Wp_);
          }
          ++swept;
          if (worker == 0) progress_.To(first, filteredRows.load(std::memory_order_relaxed) + (owner == 0 ? e : 0));
          continue;
        }
        const int g = next.fetch_add(1);
        if (g >= groups) {
          std::this_thread::yield();
          continue;
        }
        const int y = g * kRowGroup, e = std::min(Hp_, y + kRowGroup);
        YvVRows(c, P.Rows(y, e - y, scratch.data()), GroupOf(G, y, e), 0, e - y);
        filteredRows += e - y;
        filtered[static_cast<std::size_t>(g)].store(true, std::memory_order_release);
      }
    });
    progress_.Through(first + 2);
    const double m = Offset(S, Wp_, Hp_);
    TUpPass up(*this, P, G, m, first, final);
    ParallelChunks(0, owners, owners, 1, [&](int band, int, int worker) {
      up.Run(TUpPiece{std::move(passes[static_cast<std::size_t>(band)]), band * bandWidth, Hp_ - 1}, worker);
    });
  }

  // Columns x.. of rows y..0 of a scale's pass up: the backward sweep from
  // row y with the state in `pass`.
  struct TUpPiece {
    TYvVColumnPass pass;
    int x, y;
  };

  // The pass up: on one thread one piece, the whole width; on more each
  // thread starts on its own band, and a thread that runs out of work is
  // handed the right half of what another has left
  // (the columns are independent, so a band splits at any row), instead of
  // waiting for it: a thread held up by something else on the machine no
  // longer holds up the whole pass.
  class TUpPass {
   public:
    TUpPass(TEnhanceRun& run, const TScaleInput& P, const TFloatPlane& G, double m, int first, const TFinal* final)
        : run_(run), P_(P), G_(G), m_(m), first_(first), final_(final) {}

    // Runs `piece` and then any that others hand over, until none is left.
    void Run(TUpPiece piece, int worker) {
      std::vector<float> row = P_.Scratch(1);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
      }
      for (std::optional<TUpPiece> next(std::move(piece)); next;) {
        try {
          Make(*next, worker, row.data());
        } catch (...) {
          const std::lock_guard<std::mutex> lock(mutex_);
          failed_ = true;
          --running_;
          handed_.notify_all();
          throw;
        }
        next.reset();
        std::unique_lock<std::mutex> lock(mutex_);
        --running_;
        // Waits only while another thread is making a piece: pieces run one
        // after the other on one thread (no second thread to be had) still
        // finish.
        for (;;) {
          if (failed_) break;
          if (!given_.empty()) {
            next.emplace(std::move(given_.back()));
            given_.pop_back();
            ++running_;
            break;
          }
          if (running_ == 0) break;
          idle_.store(++waiting_, std::memory_order_relaxed);
          handed_.wait(lock);
          idle_.store(--waiting_, std::memory_order_relaxed);
        }
        if (!next) handed_.notify_all();
      }
    }

   private:
    // Rows left below which, and columns below twice which, a piece is not
    // split: handing over costs a copy of the state.
    static constexpr int kMinRows = 64, kMinColumns = 256;

    void Make(TUpPiece& piece, int worker, float* row) {
      const int Hp = G_.height;
      for (int y = piece.y; y >= 0; --y) {
        const int x = piece.x, n = piece.pass.Width();
        // Going up, a band's row starts where the hardware has seen nothing
        // coming: the next one is asked for while this one is made.
        if (y > 0) {
          YvVPrefetch(G_.Row(y - 1) + x, n);
          P_.Prefetch(y - 1, x, n);
        }
        if (y == Hp - 1)
          piece.pass.Boundary(G_.Row(y) + x, m_);
        else
          piece.pass.Backward(G_.Row(y) + x, m_);
        EnhanceCombineRow(P_.Row(y, x, n, row), G_.Row(y) + x, n);
        if (final_) (*final_)(worker, y, x, n);
        // The backward sweep and the combine, as the share of all columns'
        // rows.
        const long long done = made_ += n;
        if (worker == 0) run_.progress_.To(first_ + 2, 2LL * done / G_.width);
        if (y > kMinRows && n >= 2 * kMinColumns && idle_.load(std::memory_order_relaxed) > 0) Hand(piece, y - 1);
      }
    }

    // Hands the right half of the columns, from row y up, to a thread that
    // waits for work.
    void Hand(TUpPiece& piece, int y) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_ <= static_cast<int>(given_.size())) return;
      const int n = piece.pass.Width(), half = n / 2 / 16 * 16;
      given_.push_back(TUpPiece{piece.pass.Part(half, n - half), piece.x + half, y});
      piece.pass = piece.pass.Part(0, half);
      handed_.notify_one();
    }

    TEnhanceRun& run_;
    const TScaleInput& P_;
    const TFloatPlane& G_;
    const double m_;
    const int first_;
    const TFinal* const final_;
    std::atomic<long long> made_{0};  // columns' rows made
    std::atomic<int> idle_{0};       // waiting_, read without the lock
    std::mutex mutex_;
    std::condition_variable handed_;
    std::vector<TUpPiece> given_;
    int running_ = 0, waiting_ = 0;
    bool failed_ = false;
  };

  // The colour step, on the pieces of rows that the second scale has made
  // final, while they are still in the cache, instead of in a pass of its
  // own over the image; the channels are summed as they are written. Per
  // thread: the pixels a piece had before (for the blend) and the sums.
  struct TColourWork {
    std::vector<TRGB> before;
    tonal::ChannelSums sums{};
  };

  // Padded columns x..x+n of row y.
  void Colour(const TEnhanceColour& colour, TColourWork& work, const TFloatPlane& L2, int y, int x, int n) const {
    const int from = std::max(x, kBorder) - kBorder, to = x + n - kBorder;
    if (y >= H_ || to <= from) return;
    TRGB* px = bmp_.Row24(y) + from;
    const int m = to - from;
    if (blend_) {
      work.before.resize(static_cast<std::size_t>(W_));
      std::copy(px, px + m, work.before.data());
    }
    colour.ApplyRow(px, L2.Row(y) + kBorder + from, Luma8(y) + from, m);
    if (blend_) BlendRow(px, work.before.data(), m);
    if (sums_) tonal::AddChannelSums24(px, m, work.sums);
  }

  void BlendRow(TRGB* row, const TRGB* before, int count) const {
    if (blendWeight_ >= 0) {
      // 16-bit lanes: the sum stays below 2 x 25500 + 100.
      // Byte stores may alias anything: the bounds and weights go to locals
      // first, or the loop reloads them and stays scalar.
      static_assert(sizeof(TRGB) == 3, "a row of pixels is a row of bytes");
      std::uint8_t* __restrict d = reinterpret_cast<std::uint8_t*>(row);
      const std::uint8_t* __restrict u = reinterpret_cast<const std::uint8_t*>(before);
      const auto a = static_cast<std::uint16_t>(blendWeight_), b = static_cast<std::uint16_t>(100 - blendWeight_);
      const int n = 3 * count;
      for (int i = 0; i < n; ++i)
        d[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(2 * (d[i] * a + u[i] * b) + 100) / 200);
      return;
    }
    for (int x = 0; x < count; ++x) {
      TRGB& d = row[x];
      const TRGB s = before[x];
      d.b = blend_[d.b * 256u + s.b];
      d.g = blend_[d.g * 256u + s.g];
      d.r = blend_[d.r * 256u + s.r];
    }
  }

  std::uint8_t* Luma8(int y) const { return luma8_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W_); }

  TIEBitmap& bmp_;
  const int W_, H_, Wp_, Hp_;
  const int threads_;
  SweepProgress progress_;
  std::unique_ptr<std::uint8_t[]> luma8_;
  const TChannelTables* before_ = nullptr;
  const std::uint8_t* blend_ = nullptr;
  int blendWeight_ = -1;
  tonal::ChannelSums* sums_ = nullptr;
};

}  // namespace

namespace {
// Returns whether `sums` (when given) received the channel sums.
bool RunEnhance(TImageEnProc& proc, double Gamma, int Saturation, const TBlend& blend, tonal::ChannelSums* sums,
                const TChannelTables* before = nullptr) {
  // The mapping goes into the luma pass only where the frame below hands
  // over the whole image itself and records nothing of it beforehand; an
  // undo snapshot or a selection's copy must see the mapped pixels.
  if (before) {
    TIEBitmap* image = proc.AttachedBitmap();
    const bool whole = image && image->PixelFormat() == ie24RGB && !proc.AutoUndo &&
                       !(proc.Host() && proc.Host()->HasSelection()) && Gamma > 0;
    if (!whole) {
      if (image && image->PixelFormat() == ie24RGB)
        tonal::MapChannels24(*image, 0, 0, image->Width(), image->Height(), *before, proc.WorkerCount());
      before = nullptr;
    }
  }
  // Checked before the frame opens, so an invalid call leaves no undo
  // snapshot and no format conversion behind.
  if (!(Gamma > 0)) throw EIEException("Invalid Gamma value");
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!proc.BeginImageProcessing(TIEPixelFormats{ie24RGB}, x1, y1, x2, y2, "AutoImageEnhance3", bmp, mask, 12, true))
    return false;
  // A 24-bit TIEBitmap carries no alpha channel, so there is nothing to set
  // aside and restore. A selection's rectangle is not the image.
  const bool summing = sums && !mask;
  TEnhanceRun(proc, *bmp).Run(Gamma, Saturation, blend, summing ? sums : nullptr, before);
  proc.EndImageProcessing(bmp, mask);
  proc.DoFinishWork();
  return summing;
}
}  // namespace

void TImageEnProc::AutoImageEnhance3(double Gamma, int Saturation) { RunEnhance(*this, Gamma, Saturation, {}, nullptr); }

bool AutoImageEnhance3Blended(TImageEnProc& proc, double Gamma, int Saturation, int pcf, std::array<std::uint64_t, 3>* sums,
                              const TChannelTables* before) {
  const TIEBitmap* image = proc.AttachedBitmap();
  if (!image || image->PixelFormat() != ie24RGB)
    throw std::invalid_argument("AutoImageEnhance3Blended: the image is not 24-bit");
  const std::vector<std::uint8_t>& table = tonal::BlendTable(pcf);
  return RunEnhance(proc, Gamma, Saturation, TBlend{table.data(), ArithmeticBlend(table, pcf) ? pcf : -1}, sums, before);
}

namespace {
struct TEnhanceParams {
  double Gamma;
  int Saturation;
};

// The depth correction and the open chain's enhancement differ only in the
// saturation kept. Gamma is an exponent's divisor: only positive values mean
// anything.
TFilterInfo EnhanceRow(TFilterHead head, int saturation) {
  return MakeFilterRow<TEnhanceParams>(
      std::move(head),
      {{&TEnhanceParams::Gamma, "gamma", 0.35, 0, 1e9, "G  output gamma", true},
       {&TEnhanceParams::Saturation, "saturation", saturation, 0, 100, "S  colour saturation kept, in percent"}},
      [](TImageEnProc& proc, const TEnhanceParams& p) { proc.AutoImageEnhance3(p.Gamma, p.Saturation); });
}
}  // namespace

const TFilterInfo& DepthFilterRow() {
  static const TFilterInfo row = EnhanceRow(
      {"depth", TFilterType::Tiefen, "Tiefen Korrektur", "Tiefen Korrektur", "Depth correction (adaptive shadow lift)"},
      80);
  return row;
}

const TFilterInfo& AutoEnhanceFilterRow() {
  static const TFilterInfo row = EnhanceRow(
      {"auto-enhance", TFilterType::AutoImageEnhance3, "", "", "Automatic enhancement as the open chain runs it"}, 85);
  return row;
}

}  // namespace silbrix
