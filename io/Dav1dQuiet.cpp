// libdav1d reports what it finds wrong in a damaged AV1 stream ("Unknown OBU
// type ...", "Error parsing OBU data") on stderr through its default logger,
// and libheif leaves that logger in place: a damaged AVIF gave the user the
// library's lines before our one error line. Every program that links io/
// exports io/'s symbols, so this dav1d_open is the one libheif binds to,
// whether libheif came with the program or with the HEIF module; it opens
// the real decoder with a logger that drops the messages. Why the stream
// failed still reaches the user through libheif's error.
#if defined(__linux__)
#include <dav1d/dav1d.h>
#include <dav1d/version.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <string>

namespace {

using OpenFn = int (*)(Dav1dContext**, const Dav1dSettings*);

void DropMessage(void*, const char*, va_list) {}

// The library's own dav1d_open. Whoever calls dav1d_open has loaded the
// library already; the handle search starts at the library itself, so it
// finds its definition, never this one.
OpenFn RealOpen() {
  static const OpenFn real = [] {
    const std::string soname = "libdav1d.so." + std::to_string(DAV1D_API_VERSION_MAJOR);
    void* lib = dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    return lib ? reinterpret_cast<OpenFn>(dlsym(lib, "dav1d_open")) : nullptr;
  }();
  return real;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dav1d_open(Dav1dContext** out, const Dav1dSettings* s) {
  const OpenFn real = RealOpen();
  if (!real) return DAV1D_ERR(ENOSYS);
  if (!s) return real(out, s);
  Dav1dSettings quiet = *s;
  quiet.logger.cookie = nullptr;
  quiet.logger.callback = DropMessage;
  return real(out, &quiet);
}
#endif
