#pragma once
// libjpeg's error handling for the codec's C++ code: errors jump back to the
// setjmp of the phase that called libjpeg, with the library's message kept.
// Each phase runs under its own setjmp with only trivially destructible
// locals; C++ work (size checks, allocation) happens between the phases.
#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace silbrix::jpeg {

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings about damaged data (a premature end, bad codes, lost sync) would
// otherwise yield a picture padded with gray: they are errors here. Only
// harmless notes about header versions pass.
inline void EmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  const int code = c->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
  ErrorExit(c);
}

inline void OutputMessage(j_common_ptr) {}

inline void InitErrors(ErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = &ErrorExit;
  e.pub.emit_message = &EmitMessage;
  e.pub.output_message = &OutputMessage;
  e.message[0] = 0;
}

}  // namespace silbrix::jpeg
