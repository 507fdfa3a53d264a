#pragma once
// The resamplers behind TImageEnProc::Resample and ResampleTo, as free
// functions on buffers so that tests and benchmarks can drive them with a
// chosen thread count.
#include <functional>
#include <vector>

#include "core/TIEBitmap.h"
#include "core/TImageEnProc.h"

namespace silbrix {

// Receives the progress of one resampling call in percent; callers filter
// repeats.
using ResampleProgress = std::function<void(int percent)>;

struct ResampleOptions {
  // Threads for the kernel resampler's row pass, the calling thread
  // included; 0 chooses by image size (one thread for small images).
  int threads = 0;
  // Rows per band of that pass; 0 chooses. Results never depend on either.
  int bandRows = 0;
};

// Source pixels below which the row pass stays on the calling thread.
constexpr long long kResampleThreadThreshold = 512LL * 512LL;

// Interleaved 8-bit channels per pixel of the formats the filtering
// resamplers work on directly (8-bit gray, 24-bit, CIE Lab, CMYK and 32-bit
// with alpha); 0 for the others.
int ResampleChannels(TIEPixelFormat pf);

// Kernel of filters rfTriangle..rfLinear, evaluated in double precision.
double ResampleKernelValue(TResampleFilter filter, double x);
double ResampleKernelSupport(TResampleFilter filter);

// One source position and its integer weight for a target position.
struct ResampleTap {
  int pos;
  int weight;
};
// The taps of every target position along one axis of N source and N2
// target samples, zero weights left out, positions mirrored and clamped.
std::vector<std::vector<ResampleTap>> KernelContributions(int N, int N2, TResampleFilter filter);

// Each writes into dst, already allocated with the target size in the
// source's pixel format.
// Point sampling, any pixel format.
void ResamplePoint(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress);
// Two-pass kernel resampling (filters 1..8); channel formats only.
void ResampleKernel(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter, const ResampleOptions& options,
                    const ResampleProgress& progress);
// Separable linear interpolation or box averaging; channel formats only.
void ResampleFastLinear(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress);
// Area coverage with linear (bicubic = false) or cubic sub-pixel
// interpolation; channel formats only.
void ResampleArea(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleProgress& progress);
// The same two on bands of target rows on worker threads as `options` asks;
// the forms above run on the calling thread. Results never depend on the
// split.
void ResampleFastLinear(const TIEBitmap& src, TIEBitmap& dst, const ResampleOptions& options,
                        const ResampleProgress& progress);
void ResampleArea(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleOptions& options,
                  const ResampleProgress& progress);

// Runs body(y0, y1, rowDone) over bands of the rows 0 .. rows - 1, on as many
// threads as `options` asks (0: by the source's pixel count), the body
// calling rowDone after each row; `report` receives the rows done, on the
// calling thread only.
using ResampleBand = std::function<void(int y0, int y1, const std::function<void()>& rowDone)>;
// The threads `options` asks for: its count, or by the source's pixel count.
int ResampleThreads(const ResampleOptions& options, long long pixels);
void ResampleRowBands(int rows, long long pixels, const ResampleOptions& options, const ResampleBand& body,
                      const std::function<void(int rowsDone)>& report);

// The whole of ResampleTo's work for an already settled target size: Target
// is allocated in the source's format and filled. Formats the filtering
// resamplers do not take are resampled through a 24-bit copy.
void ResampleBitmap(const TIEBitmap& src, TIEBitmap& dst, int width, int height, TResampleFilter filter,
                    const ResampleOptions& options, const ResampleProgress& progress);

}  // namespace silbrix
