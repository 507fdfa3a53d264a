// The heavy codecs live in modules (io/modules/, one per group of formats
// that share libraries) loaded the first time a file of theirs is read or
// written, so a program that never meets such a file never maps libheif,
// poppler, DCMTK and the rest. These forwarders keep the codec functions'
// names: the format table, the tests and the fuzz targets call them as if
// the codec were linked in.
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/Platform.h"
#include "io/CodecModule.h"
#include "io/IOError.h"

namespace silbrix::codec {

namespace {

struct TModuleState {
  const TCodecModule* module = nullptr;
  std::string file;
  std::string error;  // why it cannot be used, once tried and failed
};

std::string ModuleFile(const std::string& name) {
  const std::string dir = platform::ExecutableDir();
  if (dir.empty()) throw std::runtime_error("the program's own folder is unknown");
  const std::filesystem::path file =
      std::filesystem::path(dir) / SILBRIX_MODULE_DIR / ("codec-" + name + SILBRIX_MODULE_SUFFIX);
  return file.lexically_normal().string();
}

const TCodecModule* Load(const std::string& file) {
  void* library = platform::LoadCodeLibrary(file);
  using Entry = const TCodecModule* (*)();
  auto entry = reinterpret_cast<Entry>(platform::CodeLibrarySymbol(library, SILBRIX_CODEC_MODULE_ENTRY));
  if (!entry) throw std::runtime_error("it has no " SILBRIX_CODEC_MODULE_ENTRY " entry point");
  const TCodecModule* module = entry();
  if (!module || module->layout != kCodecModuleLayout || !module->version ||
      std::string(module->version) != SILBRIX_MODULE_VERSION)
    throw std::runtime_error(std::string("it belongs to another version of the program (") +
                             (module && module->version ? module->version : "unknown") + ", this is " +
                             SILBRIX_MODULE_VERSION + ")");
  return module;
}

// The entry of `codec` in module `name`, loading the module on first use;
// a module that failed once is not tried again. Throws std::runtime_error
// naming the format and the module's file.
const TCodecEntry& Codec(const char* name, const char* codec, const char* format) {
  static std::mutex mutex;
  static std::map<std::string, TModuleState> modules;
  const std::lock_guard<std::mutex> lock(mutex);
  TModuleState& state = modules[name];
  if (!state.module && state.error.empty()) {
    state.file = std::string("codec-") + name;
    try {
      state.file = ModuleFile(name);
      state.module = Load(state.file);
    } catch (const std::exception& e) {
      state.error = e.what();
    }
  }
  const std::string needs = std::string(format) + " needs the codec module " + state.file;
  if (!state.module) throw std::runtime_error(needs + ", which cannot be used: " + state.error);
  for (int i = 0; i < state.module->count; ++i)
    if (std::string(state.module->entries[i].codec) == codec) return state.module->entries[i];
  throw std::runtime_error(needs + ", which has no " + codec + " codec");
}

template <class F>
F Pick(const char* name, const char* codec, const char* format, F TCodecEntry::*member, const std::string& path,
       bool writing) {
  F f = nullptr;
  try {
    f = Codec(name, codec, format).*member;
  } catch (const std::runtime_error& e) {
    if (writing) ThrowWrite(path, e.what());
    ThrowRead(path, e.what());
  }
  if (!f) {
    const std::string why = std::string(format) + " cannot be " + (writing ? "written" : "read") + " by its module";
    if (writing) ThrowWrite(path, why);
    ThrowRead(path, why);
  }
  return f;
}

#define SILBRIX_FORWARD_READ(Fn, module, codec, format)                                  \
  void Fn(const std::string& path, TIEBitmap& out, TIOParams& params) {                  \
    Pick(module, codec, format, &TCodecEntry::read, path, false)(path, out, params);     \
  }
#define SILBRIX_FORWARD_WRITE(Fn, module, codec, format)                                 \
  void Fn(const std::string& path, const TIEBitmap& in, const TIOParams& params) {       \
    Pick(module, codec, format, &TCodecEntry::write, path, true)(path, in, params);      \
  }
#define SILBRIX_FORWARD_HEADER(Fn, module, codec, format)                                \
  void Fn(const std::string& path, TImageHeader& out, TIOParams& params) {               \
    Pick(module, codec, format, &TCodecEntry::header, path, false)(path, out, params);   \
  }

}  // namespace

SILBRIX_FORWARD_READ(ReadHEIF, "heif", "HEIF", "HEIF")
SILBRIX_FORWARD_WRITE(WriteHEIF, "heif", "HEIF", "HEIF")
SILBRIX_FORWARD_HEADER(ReadHEIFHeader, "heif", "HEIF", "HEIF")
SILBRIX_FORWARD_READ(ReadRAW, "raw", "RAW", "camera raw")
SILBRIX_FORWARD_HEADER(ReadRAWHeader, "raw", "RAW", "camera raw")
SILBRIX_FORWARD_READ(ReadPDF, "documents", "PDF", "PDF")
SILBRIX_FORWARD_WRITE(WritePDF, "documents", "PDF", "PDF")
SILBRIX_FORWARD_READ(ReadSVG, "documents", "SVG", "SVG")
SILBRIX_FORWARD_WRITE(WriteSVG, "documents", "SVG", "SVG")
SILBRIX_FORWARD_WRITE(WritePS, "documents", "PS", "PostScript")
SILBRIX_FORWARD_READ(ReadWMF, "documents", "WMF", "Windows Metafile")
SILBRIX_FORWARD_READ(ReadEMF, "documents", "EMF", "Enhanced Metafile")
SILBRIX_FORWARD_READ(ReadDICOM, "dicom", "DICOM", "DICOM")
SILBRIX_FORWARD_WRITE(WriteDICOM, "dicom", "DICOM", "DICOM")
SILBRIX_FORWARD_HEADER(ReadDICOMHeader, "dicom", "DICOM", "DICOM")
SILBRIX_FORWARD_READ(ReadJXR, "jxr", "JXR", "JPEG XR")
SILBRIX_FORWARD_WRITE(WriteJXR, "jxr", "JXR", "JPEG XR")

}  // namespace silbrix::codec
