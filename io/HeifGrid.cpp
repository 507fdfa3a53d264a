// Just enough of the ISO base media file format to find the primary item's
// grid description, the coded items, and the 'ispe' sizes and decoder
// configurations around them. Every read is bounded by
// its box; anything unexpected gives up rather than guesses.
#include "io/HeifGrid.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

namespace silbrix::codec {

namespace {

// A non-owning view of bytes. Every box body found below points into the caller's file vector, so
// it is valid only while that vector lives.
struct Span {
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
};

// Reads big-endian fields in order. After any short read it parks at the end, so every later read
// also fails and returns 0 or an empty type, and Ok() stays false; callers check Ok() once after a
// run of reads.
class Cursor {
 public:
  explicit Cursor(Span s) : s_(s) {}
  // A big-endian number of `bytes` bytes (0 to 8); 0 past the end, which
  // also marks the cursor as failed.
  std::uint64_t Read(std::size_t bytes) {
    // Read(0) passes this check and returns 0 without failing, which is how zero-width 'iloc'
    // fields are skipped.
    if (bytes > 8 || s_.n - pos_ < bytes || pos_ > s_.n) {
      ok_ = false;
      pos_ = s_.n;
      return 0;
    }
    std::uint64_t v = 0;
    // Bytes 0x01 0x02 read as 2 give 0x0102, which is 258.
    for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | s_.p[pos_ + i];
    pos_ += bytes;
    return v;
  }
  std::string Type() {
    if (s_.n - pos_ < 4) {
      ok_ = false;
      pos_ = s_.n;
      return {};
    }
    std::string t(reinterpret_cast<const char*>(s_.p + pos_), 4);
    pos_ += 4;
    return t;
  }
  // The unread tail. Full boxes use it to hand the bytes after version and flags to Children.
  Span Rest() const { return Span{s_.p + pos_, s_.n - pos_}; }
  bool Ok() const { return ok_; }

 private:
  Span s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string type;
  Span body;
};

// The boxes directly inside `s`; stops at the first that does not fit.
std::vector<Box> Children(Span s) {
  std::vector<Box> out;
  std::size_t at = 0;
  // Loops while at least an 8-byte header remains. A size of 1 means a 64-bit size follows the
  // type, and a size of 0 means the box runs to the end of `s`.
  while (s.n - at >= 8) {
    Cursor c(Span{s.p + at, s.n - at});
    std::uint64_t size = c.Read(4);
    const std::string type = c.Type();
    std::size_t header = 8;
    if (size == 1) {
      size = c.Read(8);
      header = 16;
    } else if (size == 0) {
      size = s.n - at;
    }
    // A box that fails to parse ends the walk but keeps the earlier ones. For example, a 12-byte
    // box at the start of 20 bytes is kept with a 4-byte body, and a next header claiming 40 bytes
    // stops there.
    if (!c.Ok() || size < header || size > s.n - at) break;
    out.push_back(Box{type, Span{s.p + at + header, static_cast<std::size_t>(size) - header}});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

// Only the first box of a type is seen, so later duplicates are ignored.
const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// Version and flags of a full box, read off the front of its body.
struct Full {
  unsigned version = 0;
  std::uint32_t flags = 0;
};
// The version is the top byte and the flags are the low 24 bits; a body shorter than 4 bytes gives
// zeros and fails the cursor.
Full ReadFull(Cursor& c) {
  const auto v = static_cast<std::uint32_t>(c.Read(4));
  return Full{v >> 24, v & 0xFFFFFF};
}

std::uint32_t PrimaryId(const Box& pitm) {
  Cursor c(pitm.body);
  const Full f = ReadFull(c);
  // Version 0 stores a 16-bit id and later versions a 32-bit one; a short body yields 0.
  return static_cast<std::uint32_t>(c.Read(f.version == 0 ? 2 : 4));
}

// The first bytes of an item's data, from the file or the 'idat' box.
std::vector<std::uint8_t> ItemData(const Box& iloc, const Box* idat, Span file, std::uint32_t id, std::size_t most) {
  Cursor c(iloc.body);
  const Full f = ReadFull(c);
  if (f.version > 2) return {};
  const auto sizes = static_cast<unsigned>(c.Read(1));
  const auto sizes2 = static_cast<unsigned>(c.Read(1));
  // These are the nibbles of two bytes: offset, length and base-offset widths. For example, 0x44
  // 0x40 gives 4, 4 and 4. A width above 8 fails the cursor, so the item yields nothing.
  const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
  const std::size_t indexSize = f.version >= 1 ? (sizes2 & 15) : 0;
  const std::uint64_t count = c.Read(f.version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && c.Ok(); ++i) {
    const auto itemId = static_cast<std::uint32_t>(c.Read(f.version < 2 ? 2 : 4));
    // Construction method 0 reads from the file and 1 from 'idat'. Any other method, or 1 with no
    // 'idat', reads from an empty span: an offset of 0 adds no bytes, and any other offset returns
    // empty.
    const unsigned method = f.version >= 1 ? static_cast<unsigned>(c.Read(2) & 15) : 0;
    c.Read(2);  // data reference index
    const std::uint64_t base = c.Read(baseSize);
    const std::uint64_t extents = c.Read(2);
    std::vector<std::uint8_t> data;
    for (std::uint64_t k = 0; k < extents && c.Ok(); ++k) {
      c.Read(indexSize);
      const std::uint64_t offset = base + c.Read(offsetSize);
      std::uint64_t length = c.Read(lengthSize);
      // Extents of other items are still read so the cursor stays aligned. Once `most` bytes are
      // gathered, the rest are skipped.
      if (itemId != id || data.size() >= most) continue;
      const Span from = method == 1 ? (idat ? idat->body : Span{}) : (method == 0 ? file : Span{});
      if (offset > from.n) return {};
      // The length is clipped to the source rather than refused. For example, with 100 bytes,
      // offset 90 and length 50, it takes 10.
      if (length == 0 || length > from.n - offset) length = from.n - offset;  // 0: to the end
      // The budget caps each copy. With `most` 12 and 8 bytes held, an extent of 10 contributes 4.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, most - data.size()));
      data.insert(data.end(), from.p + offset, from.p + offset + take);
    }
    // The first entry for the id decides the result; if the box was cut short inside it, the
    // result is empty.
    if (itemId == id) return c.Ok() ? data : std::vector<std::uint8_t>{};
  }
  return {};
}

// The first item the given item refers to by `kind` ('dimg': the tiles).
std::uint32_t FirstReference(const Box& iref, std::uint32_t from, const char* kind) {
  // Each child of 'iref' is a box named by its reference kind, holding a from-id, a count and then
  // the to-ids. Ids are 16-bit in version 0 and 32-bit otherwise. The result is 0 when nothing
  // matches, which callers treat as "none".
  Cursor c(iref.body);
  const Full f = ReadFull(c);
  const std::size_t idSize = f.version == 0 ? 2 : 4;
  for (const Box& ref : Children(c.Rest())) {
    if (ref.type != kind) continue;
    Cursor r(ref.body);
    const auto fromId = static_cast<std::uint32_t>(r.Read(idSize));
    const std::uint64_t count = r.Read(2);
    if (r.Ok() && fromId == from && count > 0) return static_cast<std::uint32_t>(r.Read(idSize));
  }
  return 0;
}

// Item ids and types of the 'infe' entries (version 2 and later).
std::vector<std::pair<std::uint32_t, std::string>> ItemTypes(const Box& iinf) {
  // Entries below version 2 have no item type field and are skipped. An entry cut short is dropped
  // rather than ending the walk.
  std::vector<std::pair<std::uint32_t, std::string>> out;
  Cursor c(iinf.body);
  const Full f = ReadFull(c);
  c.Read(f.version == 0 ? 2 : 4);  // entry count: the boxes say it as well
  for (const Box& infe : Children(c.Rest())) {
    if (infe.type != "infe") continue;
    Cursor e(infe.body);
    const Full fe = ReadFull(e);
    if (fe.version < 2) continue;
    // Version 2 has a 16-bit id and version 3 and later a 32-bit one.
    const auto itemId = static_cast<std::uint32_t>(e.Read(fe.version == 2 ? 2 : 4));
    e.Read(2);  // protection index
    const std::string type = e.Type();
    if (e.Ok()) out.emplace_back(itemId, type);
  }
  return out;
}

// The first entry with the id wins. An unknown id yields an empty string, which matches no type
// the callers test for.
std::string ItemType(const Box& iinf, std::uint32_t id) {
  for (const auto& [itemId, type] : ItemTypes(iinf))
    if (itemId == id) return type;
  return {};
}

// The properties associated with each item, in the order 'ipma' gives them.
std::unordered_map<std::uint32_t, std::vector<const Box*>> Properties(const std::vector<Box>& parts,
                                                                      const std::vector<Box>& props) {
  // Every 'ipma' box adds to one map, so an item listed twice gets both lists appended. The
  // pointers refer into `props`, which must outlive the map.
  std::unordered_map<std::uint32_t, std::vector<const Box*>> out;
  for (const Box& ipma : parts) {
    if (ipma.type != "ipma") continue;
    Cursor c(ipma.body);
    const Full f = ReadFull(c);
    const std::uint64_t entries = c.Read(4);
    for (std::uint64_t i = 0; i < entries && c.Ok(); ++i) {
      const auto itemId = static_cast<std::uint32_t>(c.Read(f.version < 1 ? 2 : 4));
      const std::uint64_t n = c.Read(1);
      for (std::uint64_t k = 0; k < n && c.Ok(); ++k) {
        const std::uint64_t v = c.Read((f.flags & 1) ? 2 : 1);
        // Flag bit 0 selects 15-bit indices in two bytes instead of 7-bit ones in one, and the top
        // bit (the essential mark) is masked off. For example, the byte 0x83 becomes index 3,
        // which is props[2]. Indices past the end are dropped.
        const std::uint64_t index = v & ((f.flags & 1) ? 0x7FFF : 0x7F);  // 1-based, 0: none
        if (index != 0 && index <= props.size()) out[itemId].push_back(&props[index - 1]);
      }
    }
  }
  return out;
}

// The item's 'ispe' property, as width and height; zeros when it has none.
std::pair<std::uint32_t, std::uint32_t> DeclaredSize(const Box& iprp, std::uint32_t id) {
  // This rebuilds the whole association map on each call. The first readable 'ispe' of the item
  // wins.
  const std::vector<Box> parts = Children(iprp.body);
  const Box* ipco = Find(parts, "ipco");
  if (!ipco) return {0, 0};
  const std::vector<Box> props = Children(ipco->body);
  const auto all = Properties(parts, props);
  const auto item = all.find(id);
  if (item == all.end()) return {0, 0};
  for (const Box* prop : item->second) {
    if (prop->type != "ispe") continue;
    Cursor p(prop->body);
    ReadFull(p);
    const auto w = static_cast<std::uint32_t>(p.Read(4)), h = static_cast<std::uint32_t>(p.Read(4));
    if (p.Ok()) return {w, h};
  }
  return {0, 0};
}

}  // namespace

std::vector<HeifCodedItem> FindCodedItems(const std::vector<std::uint8_t>& file) {
  const std::vector<Box> top = Children(Span{file.data(), file.size()});
  const Box* meta = Find(top, "meta");
  // 'meta' is a full box, so its children start after 4 bytes of version and flags.
  if (!meta || meta->body.n < 4) return {};
  const std::vector<Box> boxes = Children(Span{meta->body.p + 4, meta->body.n - 4});
  const Box *iinf = Find(boxes, "iinf"), *iprp = Find(boxes, "iprp"), *iloc = Find(boxes, "iloc");
  if (!iinf || !iprp || !iloc) return {};
  const std::vector<Box> parts = Children(iprp->body);
  const Box* ipco = Find(parts, "ipco");
  if (!ipco) return {};
  const std::vector<Box> props = Children(ipco->body);
  const auto properties = Properties(parts, props);
  std::vector<HeifCodedItem> out;
  for (const auto& [id, type] : ItemTypes(*iinf)) {
    // Only HEVC and AV1 items are collected; grids, EXIF and other items are skipped.
    if (type != "hvc1" && type != "av01") continue;
    HeifCodedItem item;
    item.id = id;
    item.av1 = type == "av01";
    // SIZE_MAX lifts the byte budget, so the item's whole data is gathered.
    item.data = ItemData(*iloc, Find(boxes, "idat"), Span{file.data(), file.size()}, id, SIZE_MAX);
    const auto found = properties.find(id);
    // An item with no associations is still listed, with `declared` false and no configuration.
    if (found == properties.end()) {
      out.push_back(std::move(item));
      continue;
    }
    for (const Box* p : found->second) {
      if (p->type == "ispe") {
        Cursor c(p->body);
        ReadFull(c);
        const auto w = static_cast<std::uint32_t>(c.Read(4)), h = static_cast<std::uint32_t>(c.Read(4));
        // Here each later readable 'ispe' overwrites an earlier one, unlike DeclaredSize, which
        // keeps the first.
        if (c.Ok()) item.declared = true, item.declaredWidth = w, item.declaredHeight = h;
      } else if (p->type == (item.av1 ? "av1C" : "hvcC") && item.config.empty()) {
        item.config.assign(p->body.p, p->body.p + p->body.n);
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<HeifGrid> FindPrimaryGrid(const std::vector<std::uint8_t>& file) {
  const Span all{file.data(), file.size()};
  const std::vector<Box> top = Children(all);
  const Box* meta = Find(top, "meta");
  if (!meta || meta->body.n < 4) return std::nullopt;
  const std::vector<Box> boxes = Children(Span{meta->body.p + 4, meta->body.n - 4});
  const Box *pitm = Find(boxes, "pitm"), *iinf = Find(boxes, "iinf"), *iloc = Find(boxes, "iloc");
  if (!pitm || !iinf || !iloc) return std::nullopt;
  const std::uint32_t primary = PrimaryId(*pitm);
  if (ItemType(*iinf, primary) != "grid") return std::nullopt;
  // version, flags, rows - 1, columns - 1, then the output size in 16 or
  // 32 bits a side.
  const std::vector<std::uint8_t> g = ItemData(*iloc, Find(boxes, "idat"), all, primary, 12);
  // Eight bytes hold the 4-byte header and two 16-bit sides. 32-bit sides need all 12 bytes; with
  // fewer, the reads below fail and the result is nothing.
  if (g.size() < 8) return std::nullopt;
  HeifGrid grid;
  // Rows and columns are stored minus one. A stored 0 means 1, so each can reach 256.
  grid.rows = g[2] + 1u;
  grid.columns = g[3] + 1u;
  Cursor c(Span{g.data() + 4, g.size() - 4});
  // Bit 0 of the flags byte selects 32-bit sides.
  const std::size_t side = (g[1] & 1) ? 4 : 2;
  grid.outputWidth = static_cast<std::uint32_t>(c.Read(side));
  grid.outputHeight = static_cast<std::uint32_t>(c.Read(side));
  if (!c.Ok()) return std::nullopt;
  // Without 'iprp', both the declared size and the tile size stay 0. A 'dimg' reference that is
  // missing or unreadable also leaves the tile size 0.
  if (const Box* iprp = Find(boxes, "iprp")) {
    std::tie(grid.declaredWidth, grid.declaredHeight) = DeclaredSize(*iprp, primary);
    if (const Box* iref = Find(boxes, "iref"))
      if (const std::uint32_t tile = FirstReference(*iref, primary, "dimg"))
        std::tie(grid.tileWidth, grid.tileHeight) = DeclaredSize(*iprp, tile);
  }
  return grid;
}

}  // namespace silbrix::codec
