#include "curve/PresetNames.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace silbrix {

namespace {

icu::UnicodeString Folded(const std::string& utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

std::string ToUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The collation the user asked for. The environment is read as a POSIX
// system reads it (LC_ALL before LC_COLLATE before LANG); where none is set,
// as on Windows, ICU's default is the user's own locale. "C" and POSIX would
// give ICU's en_US_POSIX, which orders capitals before small letters, the
// opposite of ignoring case, so they get the root collation instead.
icu::Locale UserCollationLocale() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string id(value);
    id = id.substr(0, id.find_first_of(".@"));  // "de_DE.UTF-8" names the locale "de_DE"
    if (id.empty() || id == "C" || id == "POSIX") return icu::Locale::getRoot();
    return icu::Locale(id.c_str());
  }
  const icu::Locale& def = icu::Locale::getDefault();
  if (def == icu::Locale("en_US_POSIX")) return icu::Locale::getRoot();
  return def;
}

// A collator that ignores case (secondary strength keeps accents apart:
// "apfel" before "Äpfel"), or none if ICU has no data for any locale; the
// folded code points then decide alone.
std::unique_ptr<icu::Collator> MakeCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(UserCollationLocale(), status));
  if (U_FAILURE(status) || !c) {
    status = U_ZERO_ERROR;
    c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
  }
  c->setStrength(icu::Collator::SECONDARY);
  return c;
}

std::string SortKey(const icu::Collator* c, const icu::UnicodeString& folded) {
  if (!c) return {};
  std::string key(64, '\0');
  int32_t n = c->getSortKey(folded, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(n));
    n = c->getSortKey(folded, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(static_cast<std::size_t>(std::max(n, 0)));
  return key;
}

struct Keyed {
  std::string collation;  // the collator's sort key of the folded name
  std::string folded;     // UTF-8: byte order is code point order
  const std::string* name;
};

int Compare(const Keyed& a, const Keyed& b) {
  if (int c = a.collation.compare(b.collation)) return c;
  if (int c = a.folded.compare(b.folded)) return c;
  return a.name->compare(*b.name);
}

Keyed KeyOf(const icu::Collator* c, const std::string& name) {
  const icu::UnicodeString f = Folded(name);
  return Keyed{SortKey(c, f), ToUtf8(f), &name};
}

}  // namespace

std::size_t Utf8ErrorOffset(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return 0;  // no name is this long
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return std::string::npos;
}

bool IsValidUtf8(const std::string& text) { return Utf8ErrorOffset(text) == std::string::npos; }

std::string FoldPresetName(const std::string& name) {
  if (!IsValidUtf8(name)) throw std::invalid_argument("a preset name must be UTF-8 text");
  return ToUtf8(Folded(name));
}

bool SamePresetName(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Bytes that are no text have no letter case to ignore.
  if (!IsValidUtf8(a) || !IsValidUtf8(b)) return false;
  return Folded(a) == Folded(b);
}

int ComparePresetNames(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  const std::unique_ptr<icu::Collator> c = MakeCollator();
  const int r = Compare(KeyOf(c.get(), a), KeyOf(c.get(), b));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void SortPresetNames(std::vector<std::string>& names) {
  // One sort key per name, made once, rather than a collation per comparison.
  const std::unique_ptr<icu::Collator> c = MakeCollator();
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (const std::string& n : names) keyed.push_back(KeyOf(c.get(), n));
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) { return Compare(x, y) < 0; });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Keyed& k : keyed) sorted.push_back(*k.name);
  names = std::move(sorted);
}

}  // namespace silbrix
