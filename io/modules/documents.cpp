// Pages and drawings rendered or written through cairo: PDF (poppler), SVG
// (librsvg), PostScript, and the Windows metafiles (libwmf, our own EMF
// records).
#include "io/CodecModule.h"

using namespace silbrix::codec;

SILBRIX_CODEC_MODULE({"PDF", &ReadPDF, &WritePDF, nullptr}, {"SVG", &ReadSVG, &WriteSVG, nullptr},
                     {"PS", nullptr, &WritePS, nullptr}, {"WMF", &ReadWMF, nullptr, nullptr},
                     {"EMF", &ReadEMF, nullptr, nullptr})
