// Camera raw files through LibRaw.
#include "io/CodecModule.h"

using namespace silbrix::codec;

SILBRIX_CODEC_MODULE({"RAW", &ReadRAW, nullptr, &ReadRAWHeader})
