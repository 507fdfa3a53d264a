#include "io/HeifHeader.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>

#include "io/CodecUtil.h"
#include "io/Exif.h"
#include "io/IOError.h"

namespace silbrix::codec {

namespace {

// Limits well inside libheif's own (children of a box, items, extents of an
// item, memory of one block): a file past them is libheif's to judge, so
// the two readers never disagree about a file one of them refuses.
constexpr std::uint64_t kMaxMetaBytes = 16u << 20;
constexpr std::uint64_t kMaxExifBytes = 4u << 20;
constexpr std::size_t kMaxChildren = 1000;
constexpr std::size_t kMaxItems = 1000;
constexpr std::size_t kMaxExtents = 16;
constexpr std::uint32_t kMaxSide = 16384;

// Thrown inside the parser for anything it does not follow; never leaves it.
struct NotFollowed {};

constexpr std::uint32_t Tag(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

std::uint64_t BigEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Big-endian fields of one box body; running past its end is NotFollowed.
class Fields {
 public:
  Fields(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::size_t Left() const { return n_ - pos_; }
  const std::uint8_t* Take(std::size_t k) {
    if (k > Left()) throw NotFollowed{};
    const std::uint8_t* q = p_ + pos_;
    pos_ += k;
    return q;
  }
  std::uint64_t U(int bytes) { return bytes == 0 ? 0 : BigEndian(Take(static_cast<std::size_t>(bytes)), bytes); }
  std::uint32_t U8() { return static_cast<std::uint32_t>(U(1)); }
  std::uint32_t U16() { return static_cast<std::uint32_t>(U(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U(4)); }
  // Version and flags of a full box.
  std::uint32_t Version() { return U8(); }
  std::uint32_t Flags() { return static_cast<std::uint32_t>(U(3)); }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

struct Box {
  std::uint32_t type;
  const std::uint8_t* body;
  std::size_t size;
};

// The boxes filling a container's body exactly.
std::vector<Box> Children(const std::uint8_t* p, std::size_t n) {
  std::vector<Box> out;
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t left = n - pos;
    if (left < 8) throw NotFollowed{};
    std::uint64_t size = BigEndian(p + pos, 4);
    const auto type = static_cast<std::uint32_t>(BigEndian(p + pos + 4, 4));
    std::size_t head = 8;
    if (size == 1) {
      if (left < 16) throw NotFollowed{};
      size = BigEndian(p + pos + 8, 8);
      head = 16;
    } else if (size == 0) {
      throw NotFollowed{};  // "up to the end": libheif reads it its own way
    }
    if (type == Tag("uuid")) head += 16;
    if (size < head || size > left) throw NotFollowed{};
    out.push_back(Box{type, p + pos + head, static_cast<std::size_t>(size - head)});
    if (out.size() > kMaxChildren) throw NotFollowed{};
    pos += static_cast<std::size_t>(size);
  }
  return out;
}

struct Extent {
  std::uint64_t offset, length;
};
struct Location {
  std::uint32_t method = 0;
  std::vector<Extent> extents;
};

std::map<std::uint32_t, Location> ParseIloc(const Box& box) {
  Fields f(box.body, box.size);
  const std::uint32_t version = f.Version();
  f.Flags();
  if (version > 2) throw NotFollowed{};
  const std::uint32_t sizes = f.U16();
  const int offsetSize = static_cast<int>(sizes >> 12), lengthSize = static_cast<int>(sizes >> 8 & 15);
  const int baseSize = static_cast<int>(sizes >> 4 & 15), indexSize = version >= 1 ? static_cast<int>(sizes & 15) : 0;
  for (const int s : {offsetSize, lengthSize, baseSize, indexSize})
    if (s != 0 && s != 4 && s != 8) throw NotFollowed{};
  const std::uint32_t count = version < 2 ? f.U16() : f.U32();
  if (count > kMaxItems) throw NotFollowed{};
  std::map<std::uint32_t, Location> items;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = version < 2 ? f.U16() : f.U32();
    Location loc;
    if (version >= 1) loc.method = f.U16() & 15;
    if (f.U16() != 0) throw NotFollowed{};  // data in another file
    const std::uint64_t base = f.U(baseSize);
    const std::uint32_t extents = f.U16();
    if (extents > kMaxExtents) throw NotFollowed{};
    for (std::uint32_t e = 0; e < extents; ++e) {
      f.U(indexSize);
      const std::uint64_t offset = f.U(offsetSize);
      const std::uint64_t length = f.U(lengthSize);
      if (offset > UINT64_MAX - base) throw NotFollowed{};
      loc.extents.push_back(Extent{base + offset, length});
    }
    if (!items.emplace(id, std::move(loc)).second) throw NotFollowed{};
  }
  return items;
}

struct Item {
  std::uint32_t id;
  std::uint32_t type;
};

std::vector<Item> ParseIinf(const Box& box) {
  Fields f(box.body, box.size);
  const std::uint32_t version = f.Version();
  f.Flags();
  if (version > 1) throw NotFollowed{};
  const std::uint32_t count = version == 0 ? f.U16() : f.U32();
  const std::size_t used = box.size - f.Left();
  const std::vector<Box> entries = Children(box.body + used, f.Left());
  if (entries.size() != count || count > kMaxItems) throw NotFollowed{};
  std::vector<Item> items;
  for (const Box& e : entries) {
    if (e.type != Tag("infe")) throw NotFollowed{};
    Fields g(e.body, e.size);
    const std::uint32_t v = g.Version();
    g.Flags();
    if (v != 2 && v != 3) throw NotFollowed{};
    const std::uint32_t id = v == 2 ? g.U16() : g.U32();
    if (g.U16() != 0) throw NotFollowed{};  // protected item
    const std::uint32_t type = g.U32();
    for (const Item& seen : items)
      if (seen.id == id) throw NotFollowed{};
    items.push_back(Item{id, type});
  }
  return items;
}

struct Reference {
  std::uint32_t type, from;
  std::vector<std::uint32_t> to;
};

std::vector<Reference> ParseIref(const Box& box) {
  Fields f(box.body, box.size);
  const std::uint32_t version = f.Version();
  f.Flags();
  if (version > 1) throw NotFollowed{};
  const std::size_t used = box.size - f.Left();
  std::vector<Reference> refs;
  for (const Box& r : Children(box.body + used, f.Left())) {
    Fields g(r.body, r.size);
    Reference ref{r.type, version == 0 ? g.U16() : g.U32(), {}};
    const std::uint32_t count = g.U16();
    for (std::uint32_t i = 0; i < count; ++i) ref.to.push_back(version == 0 ? g.U16() : g.U32());
    if (g.Left() != 0) throw NotFollowed{};
    refs.push_back(std::move(ref));
  }
  return refs;
}

// Property indices (1-based into ipco) of each item, with their essential flag.
struct Association {
  std::uint32_t index;
  bool essential;
};

void ParseIpma(const Box& box, std::map<std::uint32_t, std::vector<Association>>& out) {
  Fields f(box.body, box.size);
  const std::uint32_t version = f.Version();
  const std::uint32_t flags = f.Flags();
  if (version > 1) throw NotFollowed{};
  const std::uint32_t count = f.U32();
  if (count > kMaxItems) throw NotFollowed{};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = version == 0 ? f.U16() : f.U32();
    const std::uint32_t n = f.U8();
    std::vector<Association>& list = out[id];
    if (!list.empty()) throw NotFollowed{};
    for (std::uint32_t k = 0; k < n; ++k) {
      if (flags & 1) {
        const std::uint32_t v = f.U16();
        list.push_back(Association{v & 0x7FFF, (v & 0x8000) != 0});
      } else {
        const std::uint32_t v = f.U8();
        list.push_back(Association{v & 0x7F, (v & 0x80) != 0});
      }
    }
  }
}

THeifHeader Parse(const THeifRead& read, std::uint64_t fileSize) {
  // The file's top-level boxes: its type first, the one 'meta' box, and
  // every box inside the file (one running past the end is libheif's case).
  std::vector<std::uint8_t> ftyp, meta;
  bool haveMeta = false;
  std::uint64_t pos = 0;
  std::size_t boxes = 0;
  while (pos < fileSize) {
    std::array<std::uint8_t, 16> h{};
    const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(16, fileSize - pos));
    if (avail < 8 || !read(pos, avail, h.data())) throw NotFollowed{};
    std::uint64_t size = BigEndian(h.data(), 4);
    const auto type = static_cast<std::uint32_t>(BigEndian(h.data() + 4, 4));
    std::uint64_t head = 8;
    if (size == 1) {
      if (avail < 16) throw NotFollowed{};
      size = BigEndian(h.data() + 8, 8);
      head = 16;
    } else if (size == 0) {
      throw NotFollowed{};
    }
    if (size < head || size > fileSize - pos || ++boxes > kMaxChildren) throw NotFollowed{};
    const std::uint64_t body = size - head;
    if (type == Tag("ftyp")) {
      if (pos != 0 || body < 8 || body > 4096) throw NotFollowed{};  // brand and version at least
      ftyp.resize(static_cast<std::size_t>(body));
      if (!read(pos + head, ftyp.size(), ftyp.data())) throw NotFollowed{};
    } else if (type == Tag("meta")) {
      if (haveMeta || body < 4 || body > kMaxMetaBytes) throw NotFollowed{};  // version and flags at least
      haveMeta = true;
      meta.resize(static_cast<std::size_t>(body));
      if (!read(pos + head, meta.size(), meta.data())) throw NotFollowed{};
    } else if (pos == 0) {
      throw NotFollowed{};
    }
    pos += size;
  }
  if (ftyp.size() < 8 || (ftyp.size() - 8) % 4 != 0 || !haveMeta) throw NotFollowed{};
  bool brand = false;
  for (std::size_t i = 8; i < ftyp.size(); i += 4) {
    const auto b = static_cast<std::uint32_t>(BigEndian(ftyp.data() + i, 4));
    brand = brand || b == Tag("heic") || b == Tag("heix") || b == Tag("mif1") || b == Tag("avif");
  }
  if (!brand) throw NotFollowed{};

  Fields mf(meta.data(), meta.size());
  if (mf.Version() != 0) throw NotFollowed{};
  mf.Flags();
  const Box* hdlr = nullptr;
  const Box *pitm = nullptr, *iinf = nullptr, *iloc = nullptr, *iref = nullptr, *iprp = nullptr, *idat = nullptr;
  const std::vector<Box> metaBoxes = Children(meta.data() + 4, meta.size() - 4);
  for (const Box& b : metaBoxes) {
    const Box** slot = b.type == Tag("hdlr")   ? &hdlr
                       : b.type == Tag("pitm") ? &pitm
                       : b.type == Tag("iinf") ? &iinf
                       : b.type == Tag("iloc") ? &iloc
                       : b.type == Tag("iref") ? &iref
                       : b.type == Tag("iprp") ? &iprp
                       : b.type == Tag("idat") ? &idat
                                               : nullptr;
    if (!slot) continue;
    if (*slot) throw NotFollowed{};
    *slot = &b;
  }
  if (!hdlr || !pitm || !iinf || !iloc || !iprp) throw NotFollowed{};
  {
    Fields f(hdlr->body, hdlr->size);
    f.Version();
    f.Flags();
    f.U32();
    if (f.U32() != Tag("pict")) throw NotFollowed{};
  }
  std::uint32_t primary = 0;
  {
    Fields f(pitm->body, pitm->size);
    const std::uint32_t v = f.Version();
    f.Flags();
    if (v > 1) throw NotFollowed{};
    primary = v == 0 ? f.U16() : f.U32();
  }
  const std::vector<Item> items = ParseIinf(*iinf);
  const std::map<std::uint32_t, Location> locations = ParseIloc(*iloc);
  const std::vector<Reference> refs = iref ? ParseIref(*iref) : std::vector<Reference>{};
  const auto known = [&](std::uint32_t id) {
    return std::any_of(items.begin(), items.end(), [id](const Item& i) { return i.id == id; });
  };
  for (const Reference& r : refs) {
    if (!known(r.from)) throw NotFollowed{};
    for (const std::uint32_t to : r.to)
      if (!known(to)) throw NotFollowed{};
  }
  const auto item = std::find_if(items.begin(), items.end(), [primary](const Item& i) { return i.id == primary; });
  if (item == items.end()) throw NotFollowed{};
  const std::uint32_t coding = item->type == Tag("hvc1") ? Tag("hvcC") : item->type == Tag("av01") ? Tag("av1C") : 0;
  if (!coding && item->type != Tag("grid")) throw NotFollowed{};
  if (!locations.count(primary)) throw NotFollowed{};
  // Every item's data must lie inside the file (or its 'idat' box): libheif
  // looks at some of them as it opens the file and calls a file cut short
  // of them truncated.
  for (const auto& [id, loc] : locations) {
    if (loc.method > 1 || (loc.method == 1 && !idat)) throw NotFollowed{};
    const std::uint64_t limit = loc.method == 0 ? fileSize : idat->size;
    for (const Extent& e : loc.extents)
      if (e.length == 0 || e.offset > limit || e.length > limit - e.offset) throw NotFollowed{};
  }

  std::vector<Box> properties;
  std::map<std::uint32_t, std::vector<Association>> associations;
  bool haveIpco = false;
  for (const Box& b : Children(iprp->body, iprp->size)) {
    if (b.type == Tag("ipco")) {
      if (haveIpco) throw NotFollowed{};
      haveIpco = true;
      properties = Children(b.body, b.size);
    } else if (b.type == Tag("ipma")) {
      ParseIpma(b, associations);
    }
  }
  // The properties act in the order the item lists them, as in libheif:
  // a quarter turn swaps the size known so far, and a size property sets
  // it. libheif's own writer lists a turned grid's rotation before its
  // size and gives that size already turned, which is why the order counts.
  // libheif refuses a file in which any coded item lacks its decoder
  // configuration, not only the primary image.
  for (const Item& i : items) {
    const std::uint32_t config = i.type == Tag("hvc1") ? Tag("hvcC") : i.type == Tag("av01") ? Tag("av1C") : 0;
    if (!config) continue;
    const auto found = associations.find(i.id);
    if (found == associations.end() ||
        std::none_of(found->second.begin(), found->second.end(), [&](const Association& a) {
          return a.index != 0 && a.index <= properties.size() && properties[a.index - 1].type == config;
        }))
      throw NotFollowed{};
  }
  THeifHeader out;
  bool haveSize = false, haveRotation = false, haveCoding = coding == 0;
  for (const Association& a : associations[primary]) {
    if (a.index == 0) continue;
    if (a.index > properties.size()) throw NotFollowed{};
    const Box& p = properties[a.index - 1];
    Fields f(p.body, p.size);
    if (p.type == Tag("ispe")) {
      if (haveSize || f.Version() != 0) throw NotFollowed{};
      f.Flags();
      out.width = f.U32();
      out.height = f.U32();
      haveSize = true;
    } else if (p.type == Tag("irot")) {
      if (haveRotation) throw NotFollowed{};
      haveRotation = true;
      out.rotation = static_cast<int>(f.U8() & 3);
      if (out.rotation % 2 == 1) std::swap(out.width, out.height);
    } else if (p.type == Tag("imir")) {
      f.U8();
      out.mirrored = true;
    } else if (p.type == Tag("pixi")) {
      if (f.Version() != 0) throw NotFollowed{};
      f.Flags();
      const std::uint32_t channels = f.U8();
      if (channels > 0) out.bitDepth = static_cast<int>(f.U8());
    } else if (p.type == coding) {
      haveCoding = true;
    } else if (p.type == Tag("clap") || (a.essential && p.type != Tag("colr"))) {
      // A crop, or a property the picture cannot be shown without that
      // this reader does not know.
      throw NotFollowed{};
    }
  }
  if (!haveSize || !haveCoding || out.width == 0 || out.height == 0 || out.width > kMaxSide || out.height > kMaxSide)
    throw NotFollowed{};

  // The first EXIF item, in item order, that describes the primary image.
  for (const Item& i : items) {
    if (i.type != Tag("Exif")) continue;
    const bool describes = std::any_of(refs.begin(), refs.end(), [&](const Reference& r) {
      return r.type == Tag("cdsc") && r.from == i.id && std::find(r.to.begin(), r.to.end(), primary) != r.to.end();
    });
    if (!describes) continue;
    const auto loc = locations.find(i.id);
    if (loc == locations.end()) throw NotFollowed{};
    std::vector<std::uint8_t>& data = out.exif;
    for (const Extent& e : loc->second.extents) {
      // Inside the file or 'idat': checked with every item's data above.
      if (e.length > kMaxExifBytes - data.size()) throw NotFollowed{};
      const std::size_t at = data.size();
      data.resize(at + static_cast<std::size_t>(e.length));
      if (loc->second.method == 0) {
        if (!read(e.offset, static_cast<std::size_t>(e.length), data.data() + at)) throw NotFollowed{};
      } else {
        std::copy_n(idat->body + e.offset, static_cast<std::size_t>(e.length), data.data() + at);
      }
    }
    out.hasExif = true;
    break;
  }
  return out;
}

}  // namespace

std::optional<THeifHeader> ParseHeifHeader(const THeifRead& read, std::uint64_t fileSize) {
  try {
    return Parse(read, fileSize);
  } catch (const NotFollowed&) {
    return std::nullopt;
  }
}

void ReadHEIFBoxHeader(const std::string& path, TImageHeader& out, TIOParams& params) {
  CheckOrdinaryInput(path);
  std::optional<THeifHeader> head;
  {
    std::ifstream file(path, std::ios::binary);
    if (file.seekg(0, std::ios::end)) {
      const std::streamoff end = file.tellg();
      const auto read = [&file](std::uint64_t offset, std::size_t size, std::uint8_t* to) {
        file.clear();
        return static_cast<bool>(file.seekg(static_cast<std::streamoff>(offset))) &&
               static_cast<bool>(file.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(size)));
      };
      if (end > 0) head = ParseHeifHeader(read, static_cast<std::uint64_t>(end));
    }
  }
  // libheif has the last word on every file the boxes alone do not settle,
  // errors included.
  if (!head) {
    ReadHEIFHeader(path, out, params);
    return;
  }
  CheckImageSize(head->width, head->height, path);
  // The block starts with the offset of its TIFF header, as libheif hands
  // it over; a damaged one leaves the file without EXIF data.
  const std::vector<std::uint8_t>& block = head->exif;
  if (head->hasExif && block.size() >= 4) {
    const std::size_t offset = static_cast<std::size_t>(BigEndian(block.data(), 4));
    if (offset <= block.size() - 4) ReadExif(block.data() + 4 + offset, block.size() - 4 - offset, params);
  }
  out = TImageHeader{static_cast<int>(head->width), static_cast<int>(head->height), ie24RGB};
}

}  // namespace silbrix::codec
