// HEIF and AVIF through libheif and its decoders.
#include "io/CodecModule.h"

using namespace silbrix::codec;

SILBRIX_CODEC_MODULE({"HEIF", &ReadHEIF, &WriteHEIF, &ReadHEIFHeader})
