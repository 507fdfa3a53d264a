// HD Photo / JPEG XR through jxrlib.
#include "io/CodecModule.h"

using namespace silbrix::codec;

SILBRIX_CODEC_MODULE({"JXR", &ReadJXR, &WriteJXR, nullptr})
