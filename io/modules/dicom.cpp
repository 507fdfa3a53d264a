// DICOM through DCMTK.
#include "io/CodecModule.h"

using namespace silbrix::codec;

SILBRIX_CODEC_MODULE({"DICOM", &ReadDICOM, &WriteDICOM, &ReadDICOMHeader})
