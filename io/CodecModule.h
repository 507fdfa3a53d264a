#pragma once
// What a codec module hands the program: the readers and writers of its
// formats. A module is a loadable library exporting one C function,
// silbrix_codec_module, that returns its TCodecModule. The program checks
// the layout number and its own version before using anything in it, so a
// module left over from another build is refused, never called.
#include "io/Codecs.h"

namespace silbrix::codec {

// Raised whenever TCodecModule or TCodecEntry change.
constexpr int kCodecModuleLayout = 1;

struct TCodecEntry {
  const char* codec;  // the name the program asks for, e.g. "HEIF"
  Reader read;        // nullptr where the module has none
  Writer write;
  HeaderReader header;
};

struct TCodecModule {
  int layout;           // kCodecModuleLayout of the module's build
  const char* version;  // the program version it was built with
  const TCodecEntry* entries;
  int count;
};

}  // namespace silbrix::codec

#define SILBRIX_CODEC_MODULE_ENTRY "silbrix_codec_module"

// Defines the module's entry point over a static table of entries.
#define SILBRIX_CODEC_MODULE(...)                                                              \
  extern "C" const silbrix::codec::TCodecModule* silbrix_codec_module() {                    \
    static const silbrix::codec::TCodecEntry entries[] = {__VA_ARGS__};                      \
    static const silbrix::codec::TCodecModule module = {                                     \
        silbrix::codec::kCodecModuleLayout, SILBRIX_MODULE_VERSION, entries,                 \
        static_cast<int>(sizeof entries / sizeof entries[0])};                               \
    return &module;                                                                          \
  }
