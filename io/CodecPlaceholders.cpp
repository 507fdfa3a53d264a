// Codecs not built yet; each entry goes when its codec file arrives.
#include "io/Codecs.h"
#include "io/IOError.h"

namespace silbrix::codec {

// Expands to a reader with the codecs' reader signature that ignores the image and parameters and
// always fails with ThrowRead, naming the path.
#define SILBRIX_NOT_YET_R(name) \
  void name(const std::string& p, TIEBitmap&, TIOParams&) { ThrowRead(p, "format not supported yet"); }
// The writer counterpart: it leaves the image untouched and always fails through ThrowWrite
// instead, so a save ends in a write error.
#define SILBRIX_NOT_YET_W(name) \
  void name(const std::string& p, const TIEBitmap&, const TIOParams&) { ThrowWrite(p, "format not supported yet"); }

// Each line defines one function under the given name.
SILBRIX_NOT_YET_R(ReadTIFF)
SILBRIX_NOT_YET_W(WriteTIFF)
SILBRIX_NOT_YET_R(ReadGIF)
SILBRIX_NOT_YET_W(WriteGIF)
SILBRIX_NOT_YET_R(ReadBMP)
SILBRIX_NOT_YET_W(WriteBMP)
SILBRIX_NOT_YET_R(ReadPNM)
SILBRIX_NOT_YET_W(WritePNM)
SILBRIX_NOT_YET_R(ReadTGA)
SILBRIX_NOT_YET_W(WriteTGA)
SILBRIX_NOT_YET_R(ReadWebP)
SILBRIX_NOT_YET_W(WriteWebP)
SILBRIX_NOT_YET_R(ReadJP2)
SILBRIX_NOT_YET_W(WriteJP2)
SILBRIX_NOT_YET_W(WriteJ2K)
SILBRIX_NOT_YET_R(ReadHEIF)
SILBRIX_NOT_YET_W(WriteHEIF)
SILBRIX_NOT_YET_R(ReadRAW)

}  // namespace silbrix::codec
