#pragma once
// Steps of the open-and-convert chain taken together, with fewer passes over
// the pixels than running them one by one and exactly the same result. Every
// step of the chain maps pixels through tables whose parameters are
// statistics of the image (ranges, means, histograms); statistics of a mapped
// image follow from the histogram of the image before the mapping, and
// tables compose, so one count and one mapping can stand for several steps.
#include <optional>

#include "core/BWConvert.h"
#include "core/TImageEnProc.h"
#include "filters/TonalTables.h"

namespace silbrix {

// Whether the steps below apply to the processor's image: a 24-bit whole
// image (no selection) with no undo to record. Elsewhere the caller runs
// the steps one by one.
bool ChainStepsApply(const TImageEnProc& proc);

// AdjustGainOffset then WhiteBalance_GrayWorld: one count, one mapping.
// `counted`, when given, is the image's channel histogram counted already
// (while it was decoded) and stands for the count.
void StretchAndBalance(TImageEnProc& proc, const tonal::ChannelHistograms* counted = nullptr);

// FilterImage of the automatic enhancement at pcf percent, without the
// copy of the image that its blend keeps: the colour step blends each pixel
// over the one it replaces. Returns the channel sums of the result, taken
// as it was written, where they could be (see AutoImageEnhance3Blended).
std::optional<tonal::ChannelSums> EnhanceBlended(TImageEnProc& proc, int pcf);

// StretchAndBalance then EnhanceBlended, with the stretch's and balance's
// mapping made by the enhancement as it first reads each row, instead of in
// a pass of its own.
std::optional<tonal::ChannelSums> StretchBalanceEnhance(TImageEnProc& proc, int pcf,
                                                        const tonal::ChannelHistograms* counted = nullptr);

// The gray-world balance blended in at pcf percent over the unbalanced
// image (FilterImage's blend), then ConvertToBW (its progress and worker
// count as given) and Contrast2(amount): one count, the gray conversion
// through the composed tables counting the grays, and the contrast mapping.
// `summed`, when given, holds the image's channel sums and stands for the
// count.
void BalanceGrayContrast(TImageEnProc& proc, int pcf, double amount, const TBWProgress& progress, int threads,
                         const tonal::ChannelSums* summed = nullptr);

}  // namespace silbrix
