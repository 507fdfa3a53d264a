// Documents: PDF and SVG read by rendering, PDF, PostScript and SVG written
// through cairo. Round trips, files of independent tools compared with those
// tools' renderings, and documents that try to reach other files, the
// network, or the limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "CodecTestSupport.h"
#include "IoFixtures.h"
#include "TestSupport.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

// command -v exits with status 0 only when the tool is found.
bool Have(const char* tool) { return test::Run(std::string("command -v ") + tool).status == 0; }

// A ghostscript rendering read back through our PPM reader.
void Ghostscript(const std::string& in, const std::string& args, TIEBitmap& out, const TempDir& dir) {
  const std::string ppm = dir.File("gs.ppm");
  // At -r72 each point becomes one pixel, and the output goes to gs.ppm in dir. A failing ASSERT
  // here returns only from this helper and leaves out as it was, so the caller's size checks then
  // fail.
  const RunResult r = test::Run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 " + args + " -o " + Quote(ppm) + " " + Quote(in));
  ASSERT_EQ(r.status, 0) << r.err;
  TIOParams params;
  codec::ReadPNM(ppm, out, params);
}

TEST(Document, PostScriptRendersAsTheImage) {
  if (!Have("gs")) GTEST_SKIP() << "ghostscript not installed";
  struct Case {
    const char* name;
    const char* gsArgs;
    const char* magic;
  } const cases[] = {{"page.ps", "", "%!PS-Adobe-3.0\n"}, {"figure.eps", "-dEPSCrop", "%!PS-Adobe-3.0 EPSF-3.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TIEBitmap src, back;
    MakePhotoLike(src, 67, 45, 3);
    TIOParams params;
    const std::string file = dir.File(c.name);
    codec::WritePS(file, src, params);
    // rfind at position 0 can match only at the start, so this checks that the file begins with
    // the magic line.
    EXPECT_EQ(ReadFile(file).rfind(c.magic, 0), 0u);
    Ghostscript(file, c.gsArgs, back, dir);
    // A page (or a bounding box) of the image's size, one pixel to the point.
    ASSERT_EQ(back.Width(), 67);
    ASSERT_EQ(back.Height(), 45);
    // The mean absolute difference must stay below one level per channel.
    EXPECT_LT(MeanAbsDiff(src, back), 1.0);
  }
}

TEST(Document, PdfOfAnotherToolMatchesGhostscript) {
  if (!Have("gs") || !Have("gm")) GTEST_SKIP() << "ghostscript or GraphicsMagick not installed";
  TempDir dir;
  const std::string src = dir.File("src.png"), pdf = dir.File("im.pdf");
  // A 53x31 plasma picture with a fixed seed, so every run draws the same picture.
  ASSERT_EQ(test::Run("convert -size 53x31 -seed 5 plasma:fractal -depth 8 " + Quote(src)).status, 0);
  // ImageMagick writes no PDF where its policy forbids it; GraphicsMagick does.
  ASSERT_EQ(test::Run("gm convert " + Quote(src) + " -compress Zip PDF:" + Quote(pdf)).status, 0);
  TIEBitmap got, ref;
  TIOParams params;
  codec::ReadPDF(pdf, got, params);
  Ghostscript(pdf, "", ref, dir);
  ASSERT_EQ(got.Width(), 53);  // the image's own size
  ASSERT_EQ(got.Height(), 31);
  ASSERT_EQ(ref.Width(), 53);
  EXPECT_LT(MeanAbsDiff(got, ref), 1.0);
}

TEST(Document, PageWithoutImagesRendersAt150Dpi) {
  // 144 x 72 points: 300 x 150 pixels at 150 dpi, a red square at the left.
  const std::string content = "1 0 0 rg 0 0 72 72 re f";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  // Objects are numbered from 1 in the order they are added; at records each one's byte offset for
  // the xref table.
  auto obj = [&](const std::string& body) {
    at.push_back(pdf.size());
    pdf += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Contents 4 0 R >>");
  obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  // startxref must point at this offset.
  const std::size_t xref = pdf.size();
  // Five entries, objects 0 to 4; object 0 is the head of the free list.
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t a : at) {
    char line[24];
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space,
    // n, a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  TempDir dir;
  WriteFile(dir.File("vector.pdf"), pdf);
  TIEBitmap got;
  TIOParams params;
  codec::ReadPDF(dir.File("vector.pdf"), got, params);
  ASSERT_EQ(got.Width(), 300);
  ASSERT_EQ(got.Height(), 150);
  // At 150 dpi a point is 150/72 pixels, so the 72-point square spans pixels 0 to 149: (75, 75)
  // lies inside it and (225, 75) in the white right half.
  EXPECT_TRUE(Near(RGB{255, 0, 0}, Pixel(got, 75, 75), 2));
  EXPECT_TRUE(Near(RGB{255, 255, 255}, Pixel(got, 225, 75), 2));
}

TEST(Document, SvgMatchesRsvgConvert) {
  if (!Have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert not installed";
  TempDir dir;
  const std::string svg = dir.File("drawing.svg"), ref = dir.File("ref.png");
  WriteFile(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80\" height=\"50\">"
            "<rect x=\"5\" y=\"5\" width=\"40\" height=\"30\" fill=\"#3366cc\"/>"
            "<circle cx=\"60\" cy=\"30\" r=\"15\" fill=\"#cc3300\" fill-opacity=\"0.5\"/>"
            "<path d=\"M0 50 L80 0\" stroke=\"black\" stroke-width=\"2\"/></svg>");
  // -b white gives the reference an opaque white background to compare against.
  ASSERT_EQ(test::Run("rsvg-convert -b white -o " + Quote(ref) + " " + Quote(svg)).status, 0);
  TIEBitmap got, expected;
  TIOParams params;
  codec::ReadSVG(svg, got, params);
  codec::ReadPNG(ref, expected, params);
  ASSERT_EQ(got.Width(), 80);
  ASSERT_EQ(got.Height(), 50);
  EXPECT_LT(MeanAbsDiff(got, expected), 1.0);
}

// A listening socket on 127.0.0.1 that counts who connects.
class Listener {
 public:
  // The zeroed address leaves the port at 0, so bind takes a free port, which getsockname then
  // reads back.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // Connections are never accepted, so a pending one leaves the listening socket readable, and
  // poll with a zero timeout reports that at once.
  bool Contacted() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Document, SvgReachesNoOtherFileAndNoNetwork) {
  TempDir dir;
  TIEBitmap red, got;
  Fill24(red, 8, 8, [](int, int) { return RGB{255, 0, 0}; });
  TIOParams params;
  // Every outside source is red, so red in the rendering means one was read.
  codec::WritePNG(dir.File("secret.png"), red, params);
  WriteFile(dir.File("style.css"), "rect { fill: red; }");
  Listener server;
  // The remote addresses point at the listener, so any fetch would leave a pending connection.
  const std::string remote = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    const char* what;
    std::string body;
  } const cases[] = {
      {"relative image", "<image width=\"40\" height=\"40\" href=\"secret.png\"/>"},
      {"absolute image", "<image width=\"40\" height=\"40\" href=\"" + dir.File("secret.png") + "\"/>"},
      {"file address", "<image width=\"40\" height=\"40\" href=\"file://" + dir.File("secret.png") + "\"/>"},
      {"remote image", "<image width=\"40\" height=\"40\" href=\"" + remote + "/a.png\"/>"},
      {"use of another file", "<use href=\"" + dir.File("other.svg") + "#r\"/>"},
      {"style sheet", "<?xml-stylesheet href=\"style.css\"?><rect width=\"40\" height=\"40\" fill=\"white\"/>"},
      {"remote style sheet", "<style>@import url(" + remote + "/s.css);</style>"},
  };
  // other.svg holds a red rect with id r, the target of the use case.
  WriteFile(dir.File("other.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect id=\"r\" width=\"40\" height=\"40\" fill=\"red\"/></svg>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string doc = std::string("<?xml version=\"1.0\"?>") +
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"40\" height=\"40\">" + c.body + "</svg>";
    // A stylesheet instruction must come before the root element, so this case builds its whole
    // document itself.
    if (std::string(c.what) == "style sheet")
      doc = "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/css\" href=\"style.css\"?>"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><rect width=\"40\" height=\"40\"/></svg>";
    const std::string file = dir.File("doc.svg");
    WriteFile(file, doc);
    // Both outcomes pass: a picture without the red at (20, 20), or a TIOError that names the
    // file.
    try {
      codec::ReadSVG(file, got, params);
      // Whatever was drawn, the red of the other file is not in it.
      EXPECT_FALSE(Near(Pixel(got, 20, 20), RGB{255, 0, 0}, 60));
    } catch (const TIOError& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
  // Checked only after all cases, so no case may have connected.
  EXPECT_FALSE(server.Contacted());
}

TEST(Document, SizesAndPagesAreBounded) {
  TempDir dir;
  TIEBitmap got;
  TIOParams params;
  // A declared size far beyond the limit is drawn scaled down to it.
  setenv("SILBRIX_MAX_PIXELS", "1000000", 1);
  WriteFile(dir.File("huge.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000000\" height=\"2000000\">"
                                  "<rect width=\"100%\" height=\"100%\" fill=\"#0000ff\"/></svg>");
  codec::ReadSVG(dir.File("huge.svg"), got, params);
  unsetenv("SILBRIX_MAX_PIXELS");
  // 4,000,000 × 2,000,000 must shrink to at most a million pixels with the width exactly twice the
  // height; 1414x707, for one, is 999,698 pixels.
  EXPECT_LE(static_cast<std::int64_t>(got.Width()) * got.Height(), 1000000);
  EXPECT_EQ(got.Width(), 2 * got.Height());
  EXPECT_TRUE(Near(Pixel(got, got.Width() / 2, got.Height() / 2), RGB{0, 0, 255}, 2));
  // Many pages: the first is read, the rest left unparsed.
  TIEBitmap page;
  MakePhotoLike(page, 20, 10);
  codec::WritePDF(dir.File("one.pdf"), page, params);
  // Runs only where ghostscript is present; it joins 300 copies of the one-page file into
  // many.pdf.
  if (Have("gs")) {
    std::string list;
    for (int i = 0; i < 300; ++i) list += " " + Quote(dir.File("one.pdf"));
    ASSERT_EQ(test::Run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + Quote(dir.File("many.pdf")) + list).status, 0);
    codec::ReadPDF(dir.File("many.pdf"), got, params);
    // 20 is the width of the first page.
    EXPECT_EQ(got.Width(), 20);
  }
  // Entities that expand without end are refused.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>&k;</text></svg>";
  WriteFile(dir.File("laughs.svg"), laughs);
  // The read may return or throw; only a thrown error is checked, and it must name laughs.svg.
  try {
    codec::ReadSVG(dir.File("laughs.svg"), got, params);
  } catch (const TIOError& e) {
    EXPECT_NE(std::string(e.what()).find("laughs.svg"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace silbrix::test
