#pragma once
// Reader and writer of each file format, one file per codec. Readers deliver
// ie24RGB (ie1g for one-bit images), fill the EXIF fields where the format
// carries them, check the size with CheckImageSize before allocating and
// throw TIOError naming the file on any failure, a truncated file included.
// Writers take a 24-bit image (or 1-bit where the format has it) and write
// through platform::AtomicFile, so a failed write leaves no trace.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/TIEBitmap.h"
#include "io/TIOParams.h"

namespace silbrix::codec {

using Reader = void (*)(const std::string& path, TIEBitmap& out, TIOParams& params);
using Writer = void (*)(const std::string& path, const TIEBitmap& in, const TIOParams& params);

// What the reader would deliver, learnt from the file's header without
// decoding pixels: the size after the turn the file's orientation asks for,
// and the pixel format (ie1g or ie24RGB). Header readers fill the EXIF fields
// as the reader does, check the size with CheckImageSize and throw TIOError
// naming the file when the header is damaged; damaged pixel data go unseen.
struct TImageHeader {
  int Width = 0;
  int Height = 0;
  TIEPixelFormat PixelFormat = ie24RGB;
};
using HeaderReader = void (*)(const std::string& path, TImageHeader& out, TIOParams& params);

void ReadJPEG(const std::string&, TIEBitmap&, TIOParams&);
void WriteJPEG(const std::string&, const TIEBitmap&, const TIOParams&);
// WriteJPEG for parameters whose EXIF fields are still to be made final:
// `finishExif`, which may change only the EXIF fields of `params` (a new
// thumbnail, the Software tag), runs on the calling thread and the EXIF
// block is built there while the pixels are encoded on a thread of its own.
// The block then goes where WriteJPEG puts it: the file's bytes are the
// same. Nothing is written unless both sides succeed; an error of the EXIF
// side is the one thrown when both fail.
void WriteJPEGBeside(const std::string& path, const TIEBitmap& in, TIOParams& params,
                     const std::function<void()>& finishExif);
using WriterBeside = void (*)(const std::string& path, const TIEBitmap& in, TIOParams& params,
                              const std::function<void()>& finishExif);
void ReadPNG(const std::string&, TIEBitmap&, TIOParams&);
void WritePNG(const std::string&, const TIEBitmap&, const TIOParams&);
// A PNG held in memory (an icon's image); errors name `path`.
void DecodePNG(const std::vector<std::uint8_t>& data, const std::string& path, TIEBitmap& out, TIOParams& params);

void ReadTIFF(const std::string&, TIEBitmap&, TIOParams&);
void WriteTIFF(const std::string&, const TIEBitmap&, const TIOParams&);
// Bare Group 3 fax stream (no TIFF header), as one-bit 1728-pixel rows;
// ReadTIFF hands such files over when their name is .fax, .g3f or .g3n.
void ReadG3Fax(const std::string&, TIEBitmap&, TIOParams&);
void ReadGIF(const std::string&, TIEBitmap&, TIOParams&);
void WriteGIF(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadBMP(const std::string&, TIEBitmap&, TIOParams&);
void WriteBMP(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadPNM(const std::string&, TIEBitmap&, TIOParams&);
void WritePNM(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadTGA(const std::string&, TIEBitmap&, TIOParams&);
void WriteTGA(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadWebP(const std::string&, TIEBitmap&, TIOParams&);
void WriteWebP(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadJP2(const std::string&, TIEBitmap&, TIOParams&);   // JP2 file and J2K code stream
void WriteJP2(const std::string&, const TIEBitmap&, const TIOParams&);
void WriteJ2K(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadHEIF(const std::string&, TIEBitmap&, TIOParams&);
void WriteHEIF(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadRAW(const std::string&, TIEBitmap&, TIOParams&);  // camera raw, honours RAW_* params
void ReadPCX(const std::string&, TIEBitmap&, TIOParams&);
void WritePCX(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadDCX(const std::string&, TIEBitmap&, TIOParams&);  // first page
void WriteDCX(const std::string&, const TIEBitmap&, const TIOParams&);  // one page
void ReadICO(const std::string&, TIEBitmap&, TIOParams&);  // the largest image; cursors too
void WriteICO(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadWBMP(const std::string&, TIEBitmap&, TIOParams&);
void WriteWBMP(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadDDS(const std::string&, TIEBitmap&, TIOParams&);
void WriteDDS(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadPSD(const std::string&, TIEBitmap&, TIOParams&);  // the flattened image, PSB too
void WritePSD(const std::string&, const TIEBitmap&, const TIOParams&);
void WritePS(const std::string&, const TIEBitmap&, const TIOParams&);  // EPS for .eps names
void ReadPDF(const std::string&, TIEBitmap&, TIOParams&);  // the first page, rendered
void WritePDF(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadSVG(const std::string&, TIEBitmap&, TIOParams&);  // rendered at its own size
void WriteSVG(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadDICOM(const std::string&, TIEBitmap&, TIOParams&);  // first frame, the file's window applied
void WriteDICOM(const std::string&, const TIEBitmap&, const TIOParams&);  // secondary capture
// Pixels only, in the layout of TIOParams::BMPRAW; the file's size must match.
void ReadRawBitmap(const std::string&, TIEBitmap&, TIOParams&);
void WriteRawBitmap(const std::string&, const TIEBitmap&, const TIOParams&);
void ReadWMF(const std::string&, TIEBitmap&, TIOParams&);  // rendered at 96 dpi
void ReadEMF(const std::string&, TIEBitmap&, TIOParams&);  // the common records, rendered
void ReadJXR(const std::string&, TIEBitmap&, TIOParams&);  // HD Photo / JPEG XR
void WriteJXR(const std::string&, const TIEBitmap&, const TIOParams&);  // lossless

void ReadJPEGHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadPNGHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadTIFFHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadGIFHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadBMPHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadPNMHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadTGAHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadWebPHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadJP2Header(const std::string&, TImageHeader&, TIOParams&);
void ReadHEIFHeader(const std::string&, TImageHeader&, TIOParams&);  // through libheif
// From the file's boxes alone where they settle it (io/HeifHeader.h),
// otherwise through ReadHEIFHeader: the same answer without loading libheif.
void ReadHEIFBoxHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadRAWHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadPCXHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadDCXHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadICOHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadWBMPHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadDDSHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadPSDHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadDICOMHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadJXRHeader(const std::string&, TImageHeader&, TIOParams&);
void ReadRawBitmapHeader(const std::string&, TImageHeader&, TIOParams&);

}  // namespace silbrix::codec
