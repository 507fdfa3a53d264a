// DICOM medical images, through DCMTK. Reading renders the first frame to 8
// bits per sample with the file's own first window (or VOI table) applied,
// as a viewer shows it at first; a file without either is shown over the
// range of its pixel values when it stores more than 8 bits (over its whole
// stored range the picture of a 12-bit scan would be nearly black), and as
// stored when it stores 8 bits or fewer. Colour files have no window and are
// read as RGB. Compressed transfer syntaxes are decoded where DCMTK has a
// decoder (JPEG, JPEG-LS, RLE). Writing makes a secondary-capture image:
// 8-bit MONOCHROME2 for a gray image, 8-bit RGB otherwise, uncompressed.
#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

// DCMTK keeps its decoders in a process-wide registry and logs to standard
// error; both are set once, on first use. Its messages are not lost: every
// failure comes back as a status that the error below carries.
void InitDcmtk() {
  static std::once_flag once;
  std::call_once(once, [] {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  });
}

struct Loaded {
  DcmFileFormat file;
  int width = 0, height = 0;
};

// Loads the data set (large elements, the pixel data among them, stay in the
// file until they are used) and checks the size the header declares.
void Load(const std::string& path, Loaded& out) {
  InitDcmtk();
  CheckOrdinaryInput(path);
  const OFCondition st = out.file.loadFile(path.c_str());
  if (st.bad()) ThrowRead(path, std::string("not a readable DICOM file (") + st.text() + ")");
  DcmDataset* ds = out.file.getDataset();
  Uint16 rows = 0, cols = 0;
  if (ds->findAndGetUint16(DCM_Rows, rows).bad() || ds->findAndGetUint16(DCM_Columns, cols).bad())
    ThrowRead(path, "the DICOM file holds no image (no rows or columns)");
  CheckImageSize(cols, rows, path);
  out.width = cols;
  out.height = rows;
}

void Check(const OFCondition& st, const std::string& path) {
  if (st.bad()) ThrowWrite(path, st.text());
}

std::string NewUid(const char* root) {
  char uid[100];
  dcmGenerateUniqueIdentifier(uid, root);
  return uid;
}

}  // namespace

void ReadDICOM(const std::string& path, TIEBitmap& out, TIOParams&) {
  Loaded f;
  Load(path, f);
  // First frame only; the other frames of a multi-frame file are never read.
  DicomImage img(&f.file, EXS_Unknown, CIF_UsePartialAccessToPixelData, 0, 1);
  if (img.getStatus() != EIS_Normal) ThrowRead(path, DicomImage::getString(img.getStatus()));
  if (static_cast<int>(img.getWidth()) != f.width || static_cast<int>(img.getHeight()) != f.height)
    ThrowRead(path, "the DICOM image's size does not match its header");
  const bool mono = img.isMonochrome();
  if (mono) {
    if (img.getWindowCount() > 0)
      img.setWindow(0);
    else if (img.getVoiLutCount() > 0)
      img.setVoiLut(0);
    else if (img.getDepth() > 8)
      img.setMinMaxWindow();
  }
  const auto* px = static_cast<const std::uint8_t*>(img.getOutputData(8));
  const std::size_t channels = mono ? 1 : 3;
  if (!px || img.getOutputDataSize(8) < channels * static_cast<std::size_t>(f.width) * f.height)
    ThrowRead(path, std::string("the DICOM pixel data cannot be decoded (") +
                        DicomImage::getString(img.getStatus()) + ")");
  out.Allocate(f.width, f.height, ie24RGB);
  for (int y = 0; y < f.height; ++y) {
    const std::uint8_t* s = px + static_cast<std::size_t>(y) * f.width * channels;
    TRGB* d = out.Row24(y);
    for (int x = 0; x < f.width; ++x, s += channels)
      d[x] = mono ? TRGB{s[0], s[0], s[0]} : TRGB{s[2], s[1], s[0]};
  }
}

void ReadDICOMHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  Loaded f;
  Load(path, f);
  out = TImageHeader{f.width, f.height, ie24RGB};
}

void WriteDICOM(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  if (img.Width() > 65535 || img.Height() > 65535)
    ThrowWrite(path, "DICOM images are at most 65535 pixels on a side");
  const bool gray = IsGray(img);
  const int w = img.Width(), h = img.Height(), channels = gray ? 1 : 3;
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  const std::string study = NewUid(SITE_STUDY_UID_ROOT), series = NewUid(SITE_SERIES_UID_ROOT),
                    instance = NewUid(SITE_INSTANCE_UID_ROOT);
  Check(ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage), path);
  Check(ds->putAndInsertString(DCM_SOPInstanceUID, instance.c_str()), path);
  Check(ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str()), path);
  Check(ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str()), path);
  // The attributes a secondary capture must carry, empty where we know
  // nothing: the picture comes from a photograph, not from a patient record.
  for (const DcmTagKey& empty : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex, DCM_StudyDate,
                                 DCM_StudyTime, DCM_ReferringPhysicianName, DCM_StudyID, DCM_AccessionNumber,
                                 DCM_SeriesNumber, DCM_InstanceNumber, DCM_PatientOrientation})
    Check(ds->insertEmptyElement(empty), path);
  Check(ds->putAndInsertString(DCM_Modality, "OT"), path);
  Check(ds->putAndInsertString(DCM_ConversionType, "WSD"), path);
  Check(ds->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(channels)), path);
  Check(ds->putAndInsertString(DCM_PhotometricInterpretation, gray ? "MONOCHROME2" : "RGB"), path);
  if (!gray) Check(ds->putAndInsertUint16(DCM_PlanarConfiguration, 0), path);
  Check(ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(h)), path);
  Check(ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(w)), path);
  Check(ds->putAndInsertUint16(DCM_BitsAllocated, 8), path);
  Check(ds->putAndInsertUint16(DCM_BitsStored, 8), path);
  Check(ds->putAndInsertUint16(DCM_HighBit, 7), path);
  Check(ds->putAndInsertUint16(DCM_PixelRepresentation, 0), path);
  std::vector<Uint8> px(static_cast<std::size_t>(w) * h * channels);
  Uint8* d = px.data();
  for (int y = 0; y < h; ++y) {
    const TRGB* s = img.Row24(y);
    for (int x = 0; x < w; ++x) {
      if (gray) {
        *d++ = s[x].g;
      } else {
        *d++ = s[x].r;
        *d++ = s[x].g;
        *d++ = s[x].b;
      }
    }
  }
  // Odd lengths are padded to even by DCMTK itself.
  Check(ds->putAndInsertUint8Array(DCM_PixelData, px.data(), px.size()), path);
  WriteThroughTemp(path, [&](const std::string& temp) {
    const OFCondition st = file.saveFile(temp.c_str(), EXS_LittleEndianExplicit);
    if (st.bad()) throw std::runtime_error(st.text());
  });
}

}  // namespace silbrix::codec
