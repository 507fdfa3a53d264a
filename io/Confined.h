#pragma once
// Decoders whose library is not trusted with damaged input run in a process
// of their own (platform::RunConfined): a crash, a runaway loop or a huge
// allocation there ends in an error naming the file, never in the program.
#include <functional>
#include <string>

#include "core/TIEBitmap.h"

namespace silbrix::codec {

// Runs decode() confined to `cpuSeconds` of processor time and to the memory
// an image of the pixel limit needs, and hands back the image it made: one-bit
// images stay one-bit, every other format comes back 24-bit.
// Whatever decode throws, and every way the process can end early, becomes a
// TIOError naming the file; the result is checked against the pixel limit
// before anything is allocated here.
void DecodeConfined(const std::string& path, const std::function<void(TIEBitmap& img)>& decode, int cpuSeconds,
                    TIEBitmap& out);

}  // namespace silbrix::codec
