#pragma once
// Shared parts of the codecs that go through cairo: documents rendered to a
// bitmap in a confined process (PDF, SVG) and images drawn onto vector pages
// (PDF, PostScript).
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix::codec {

// Processor time a document may take to render before it is stopped.
constexpr int kRenderSeconds = 5;

// Pixel size for a document of w x h pixels at its own size: the same
// aspect, scaled down where it exceeds the pixel limit or the largest
// surface cairo draws (32767 on a side). Throws naming the file when the
// size is not a positive number.
void FitRenderSize(double w, double h, const std::string& path, int& pw, int& ph);

// Runs render() confined (time, memory, a process of its own) and turns the
// white-backed surface it returns into a 24-bit image. render runs in the
// child: whatever it throws becomes a TIOError naming the file.
void RenderConfined(const std::string& path, const std::function<cairo_surface_t*()>& render, TIEBitmap& out);

// An SVG document drawn by librsvg at its own size (scaled down to the
// limits) on white, with no base address: nothing outside the document is
// fetched. For the confined child; throws naming the file.
cairo_surface_t* RenderSvgDocument(const std::vector<std::uint8_t>& svg, const std::string& path);

// A white ARGB surface of w x h ready to draw on; throws naming the file.
cairo_surface_t* WhiteSurface(int w, int h, const std::string& path);

// The image as a cairo surface (opaque RGB), for painting onto a page.
cairo_surface_t* ImageSurface(const TIEBitmap& img24);

// Paints the image 1:1 onto a w x h page surface and finishes it; throws
// the surface's error.
void PaintPage(cairo_surface_t* page, const TIEBitmap& img24);

}  // namespace silbrix::codec
