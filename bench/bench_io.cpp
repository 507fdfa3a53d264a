// Image files on a 6000x4000 photo-like image: reading and writing JPEG
// against libjpeg-turbo alone, PPM, BMP and Targa in MB/s beside libvips,
// PNG of a black-and-white result beside libvips, ConvertToBW against libvips' sRGB -> B_W,
// and the undo snapshot against copying the same bytes to a file. Run
// `silbrix-cli bw` under /usr/bin/time -v for its peak memory.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/DecodeCount.h"
#include "core/BWConvert.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "io/IOError.h"
#include "io/JpegMemory.h"
#include "io/TImageEnIO.h"

namespace {

using namespace silbrix;
namespace fs = std::filesystem;

struct Fixture {
  std::string dir;
  // The uncompressed formats' files, on a memory file system where there is
  // one: their save ends in AtomicFile's fsync, which on a disk measures the
  // disk (250-670 MB/s here) rather than the codec. Real saves keep the
  // fsync; the peer writes to the same folder.
  std::string mem;
  std::string jpeg;  // the 24-MP JPEG, quality 90
  TIEBitmap photo;
  std::vector<std::uint8_t> rgb;  // same pixels in R,G,B order for libvips
  Fixture() {
    dir = (fs::temp_directory_path() / ("silbrix-bench-io-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    mem = dir;
    std::error_code ec;
    const fs::path shm = fs::path("/dev/shm") / ("silbrix-bench-io-" + std::to_string(::getpid()));
    if (fs::is_directory("/dev/shm", ec) && fs::create_directory(shm, ec)) mem = shm.string();
    jpeg = dir + "/photo.jpg";
    bench::MakePhotoLike(photo);
    TPlainImageHost host;
    host.Bitmap().Assign(photo);
    TImageEnIO io(&host);
    io.Params.JPEG_Quality = 90;
    io.SaveToFile(jpeg);
    rgb.resize(static_cast<std::size_t>(bench::kW) * bench::kH * 3);
    for (int y = 0; y < bench::kH; ++y) {
      const TRGB* s = photo.Row24(y);
      std::uint8_t* d = rgb.data() + static_cast<std::size_t>(y) * bench::kW * 3;
      for (int x = 0; x < bench::kW; ++x) d[3 * x] = s[x].r, d[3 * x + 1] = s[x].g, d[3 * x + 2] = s[x].b;
    }
    std::fprintf(stderr, "24-MP JPEG for `silbrix-cli bw` memory runs: %s\n", jpeg.c_str());
  }
  ~Fixture() {
    std::error_code ec;
    if (std::getenv("SILBRIX_BENCH_KEEP")) return;
    fs::remove_all(dir, ec);
    fs::remove_all(mem, ec);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void Counters(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<std::uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_Read_LoadFromFileAuto(benchmark::State& state) {
  const std::string path = F().jpeg;
  for (auto _ : state) {
    TPlainImageHost host;
    TImageEnIO io(&host);
    io.LoadFromFileAuto(path);
    benchmark::DoNotOptimize(host.Bitmap().GetScanLine(0));
  }
  Counters(state);
}

// The convert chain's first statistics: the channel histogram counted in a
// pass of its own after the read (0) or on the rows as they are decoded (1).
// Compare the CPU times of the two.
void BM_Read_ChannelHistogram(benchmark::State& state) {
  const std::string path = F().jpeg;
  const bool onDecode = state.range(0) == 1;
  for (auto _ : state) {
    TPlainImageHost host;
    TImageEnIO io(&host);
    if (onDecode) {
      const TDecodeCount count;
      io.LoadFromFileAuto(path);
      benchmark::DoNotOptimize(count.For(host.Bitmap()));
    } else {
      io.LoadFromFileAuto(path);
      const tonal::ChannelHistograms hist = tonal::ChannelHistograms24(host.Bitmap(), 1);
      benchmark::DoNotOptimize(hist.data());
    }
  }
  Counters(state);
}

// The peer: read the file and decode it with libjpeg-turbo into one buffer.
void BM_Read_LibjpegTurboAlone(benchmark::State& state) {
  const std::string path = F().jpeg;
  for (auto _ : state) {
    const std::vector<std::uint8_t> data = Slurp(path);
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), data.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    const std::size_t stride = (c.output_width * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> pixels(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = pixels.data() + stride * c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(pixels.data());
  }
  Counters(state);
}

void BM_Write_SaveToFile(benchmark::State& state) {
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  TImageEnIO io(&host);
  io.Params.JPEG_Quality = 90;
  const std::string out = F().dir + "/out.jpg";
  for (auto _ : state) io.SaveToFile(out);
  Counters(state);
}

void Encode(const TIEBitmap& img, unsigned char** buf, unsigned long* size) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, size);
  c.image_width = static_cast<JDIMENSION>(img.Width());
  c.image_height = static_cast<JDIMENSION>(img.Height());
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.GetScanLine(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
}

// The peer: encoding alone, into memory.
void BM_Write_LibjpegTurboEncodeAlone(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    Encode(F().photo, &buf, &size);
    benchmark::DoNotOptimize(buf);
    std::free(buf);
  }
  Counters(state);
}

// A second peer with the file write SaveToFile also does (write, fsync).
void BM_Write_LibjpegTurboEncodeAndFsync(benchmark::State& state) {
  const std::string out = F().dir + "/peer.jpg";
  for (auto _ : state) {
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    Encode(F().photo, &buf, &size);
    std::FILE* f = std::fopen(out.c_str(), "wb");
    std::fwrite(buf, 1, size, f);
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
    std::free(buf);
  }
  Counters(state);
}

void BM_ConvertToBW(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  TIEBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(F().photo);
    state.ResumeTiming();
    ConvertToBW(work, {}, threads);
    benchmark::DoNotOptimize(work.GetScanLine(0));
  }
  Counters(state);
}

void BM_Vips_sRGB_to_BW(benchmark::State& state) {
  vips_concurrency_set(static_cast<int>(state.range(0)));
  vips_cache_set_max(0);
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(F().rgb.data(), F().rgb.size(), bench::kW, bench::kH, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (vips_colourspace(in, &out, VIPS_INTERPRETATION_B_W, nullptr)) state.SkipWithError(vips_error_buffer());
    std::size_t size = 0;
    void* mem = out ? vips_image_write_to_memory(out, &size) : nullptr;
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    if (out) g_object_unref(out);
    g_object_unref(in);
  }
  Counters(state);
}

void BM_SaveUndo(benchmark::State& state) {
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  TImageEnProc proc(&host);
  for (auto _ : state) {
    proc.SaveUndo();
    state.PauseTiming();
    proc.ClearAllUndo();
    state.ResumeTiming();
  }
  Counters(state);
}

void BM_Undo(benchmark::State& state) {
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  TImageEnProc proc(&host);
  for (auto _ : state) {
    state.PauseTiming();
    proc.SaveUndo();
    state.ResumeTiming();
    proc.Undo();
  }
  Counters(state);
}

// The peer of both: the same bytes written to a new file.
void BM_CopyBytesToFile(benchmark::State& state) {
  const TIEBitmap& img = F().photo;
  const std::string out = F().dir + "/copy.bin";
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    std::fwrite(img.GetScanLine(0), 1, img.DataSize(), f);
    std::fclose(f);
    std::remove(out.c_str());
  }
  Counters(state);
}

// The uncompressed formats move the 72 MB of pixels between file and image
// rows in blocks: MB/s of pixel data, with the files in memory (F().mem),
// so the figures are the codecs' and not the disk's.
void Bytes(benchmark::State& state) {
  Counters(state);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bench::kW) * bench::kH * 3 / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

std::string SavedAs(const std::string& ext) {
  const std::string path = F().mem + "/photo." + ext;
  if (!fs::exists(path)) {
    TPlainImageHost host;
    host.Bitmap().Assign(F().photo);
    TImageEnIO io(&host);
    io.SaveToFile(path);
  }
  return path;
}

void BM_Read_Uncompressed(benchmark::State& state, const std::string& ext) {
  const std::string path = SavedAs(ext);
  for (auto _ : state) {
    TPlainImageHost host;
    TImageEnIO io(&host);
    io.LoadFromFileAuto(path);
    benchmark::DoNotOptimize(host.Bitmap().GetScanLine(0));
  }
  Bytes(state);
}

void BM_Write_Uncompressed(benchmark::State& state, const std::string& ext) {
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  TImageEnIO io(&host);
  const std::string out = F().mem + "/out." + ext;
  for (auto _ : state) io.SaveToFile(out);
  Bytes(state);
}

// Peers: libvips reading the same PPM into memory, and writing it.
void BM_Vips_ReadPPM(benchmark::State& state) {
  const std::string path = SavedAs("ppm");
  vips_cache_set_max(0);
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    std::size_t size = 0;
    void* mem = in ? vips_image_write_to_memory(in, &size) : nullptr;
    if (!mem) state.SkipWithError(vips_error_buffer());
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    if (in) g_object_unref(in);
  }
  Bytes(state);
}

void BM_Vips_WritePPM(benchmark::State& state) {
  const std::string out = F().mem + "/vips.ppm";
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(F().rgb.data(), F().rgb.size(), bench::kW, bench::kH, 3,
                                               VIPS_FORMAT_UCHAR);
    if (vips_image_write_to_file(in, out.c_str(), nullptr)) state.SkipWithError(vips_error_buffer());
    g_object_unref(in);
  }
  Bytes(state);
}

// The save of a converted (gray) photo with its new EXIF thumbnail and
// Software tag: 0 the thumbnail made first and then the file written, as one
// thread does it; 2 the thumbnail and EXIF block made while another thread
// encodes the pixels (the convert's save on two cores); 1 the same call on
// one thread.
void BM_Save_ConvertedWithThumbnail(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  ConvertToBW(host.Bitmap(), {}, 1);
  TImageEnIO io(&host);
  io.Params.JPEG_Quality = 90;
  io.Threads = threads;
  const auto stamp = [&io] {
    io.Params.EXIF_Bitmap.reset();
    io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
    io.Params.EXIF_HasEXIFData = true;
    io.Params.EXIF_Software = "Silbrix bench";
  };
  const std::string out = F().dir + "/saved.jpg";
  for (auto _ : state) {
    if (threads == 0) {
      stamp();
      io.SaveToFile(out);
    } else {
      io.SaveToFile(out, 0, stamp);
    }
  }
  Counters(state);
}

// The EXIF thumbnail alone (160 x 107, triangle filter) of the converted
// (gray) photo on 1 or 2 threads.
void BM_Save_Thumbnail(benchmark::State& state) {
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  ConvertToBW(host.Bitmap(), {}, 1);
  TImageEnIO io(&host);
  io.Threads = static_cast<int>(state.range(0));
  for (auto _ : state) io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
  Counters(state);
}

// The write that ends every save, alone: the encoded converted photo through
// WriteFileAtomic (temporary file, write, fsync, rename, folder fsync).
void BM_Save_WriteFileAtomic(benchmark::State& state) {
  TIEBitmap gray;
  gray.Assign(F().photo);
  ConvertToBW(gray, {}, 1);
  const jpeg::Encoded e = jpeg::Encode(gray, 90, {}, true, "bench");
  const std::string out = F().dir + "/written.jpg";
  for (auto _ : state) WriteFileAtomic(out, e.data.get(), e.size);
  state.counters["MB"] = static_cast<double>(e.size) / 1e6;
}

// Encoding alone, into memory, of a gray picture: 0 through libjpeg's colour
// conversion and chroma downsampling, 1 its gray handed over as the luma
// plane (the bytes are the same).
void BM_Encode_Gray(benchmark::State& state) {
  TIEBitmap gray;
  gray.Assign(F().photo);
  ConvertToBW(gray, {}, 1);
  const jpeg::TGrayInput way = state.range(0) ? jpeg::TGrayInput::Detect : jpeg::TGrayInput::AsColour;
  for (auto _ : state) {
    const jpeg::Encoded e = jpeg::Encode(gray, 90, {}, true, "bench", way);
    benchmark::DoNotOptimize(e.data.get());
  }
  Counters(state);
}

// A black-and-white result saved as PNG, beside libvips saving the same gray
// picture (one band, its default compression and filter).
void BM_Write_PNG_BW(benchmark::State& state) {
  TPlainImageHost host;
  host.Bitmap().Assign(F().photo);
  ConvertToBW(host.Bitmap(), {}, 1);
  TImageEnIO io(&host);
  const std::string out = F().dir + "/bw.png";
  for (auto _ : state) io.SaveToFile(out);
  Counters(state);
}

void BM_Vips_WritePNG_BW(benchmark::State& state) {
  TIEBitmap bw;
  bw.Assign(F().photo);
  ConvertToBW(bw, {}, 1);
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(bench::kW) * bench::kH);
  for (int y = 0; y < bench::kH; ++y)
    for (int x = 0; x < bench::kW; ++x) gray[static_cast<std::size_t>(y) * bench::kW + x] = bw.Row24(y)[x].g;
  const std::string out = F().dir + "/vips-bw.png";
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(gray.data(), gray.size(), bench::kW, bench::kH, 1, VIPS_FORMAT_UCHAR);
    if (vips_image_write_to_file(in, out.c_str(), nullptr)) state.SkipWithError(vips_error_buffer());
    g_object_unref(in);
  }
  Counters(state);
}

BENCHMARK_CAPTURE(BM_Read_Uncompressed, ppm, std::string("ppm"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read_Uncompressed, bmp, std::string("bmp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read_Uncompressed, tga, std::string("tga"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_ReadPPM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write_Uncompressed, ppm, std::string("ppm"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write_Uncompressed, bmp, std::string("bmp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write_Uncompressed, tga, std::string("tga"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_WritePPM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_PNG_BW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_WritePNG_BW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_LoadFromFileAuto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_ChannelHistogram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_LibjpegTurboAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_SaveToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_LibjpegTurboEncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_LibjpegTurboEncodeAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_ConvertedWithThumbnail)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_Thumbnail)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_WriteFileAtomic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode_Gray)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertToBW)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_sRGB_to_BW)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveUndo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBytesToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
