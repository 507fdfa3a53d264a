#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "curve/CurvePresets.h"
#include "curve/PresetNames.h"

namespace silbrix {
namespace {

TEST(PresetNames, MatchByFullCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } const cases[] = {
      {"Weiche Kurve ü", "weiche kurve Ü", true},
      {"ÄÖÜ", "äöü", true},
      {"Straße", "STRASSE", true},  // full folding: ß is ss
      {"Maße", "masse", true},
      {"ẞ groß", "ss GROSS", true},  // the capital sharp s too
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // final sigma
      {"Soft", "sOFT", true},
      {"Über", "Uber", false},  // accents are no letter case
      {"apfel", "äpfel", false},
      {"Kurve 1", "Kurve 2", false},
      {"İstanbul", "istanbul", false},  // dotted capital I folds to i and a dot
      {"Weich", "Weiche", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SamePresetName(c.a, c.b), c.same);
    EXPECT_EQ(SamePresetName(c.b, c.a), c.same);
    EXPECT_EQ(FoldPresetName(c.a) == FoldPresetName(c.b), c.same);
  }
}

TEST(PresetNames, OnlyUtf8TextIsAName) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t badAt;  // npos: valid
  } const cases[] = {
      {"umlauts", "Weiche Kurve ü", std::string::npos},
      {"CJK and emoji", "曲线 \xF0\x9F\x8E\x9E", std::string::npos},
      {"Latin-1 umlaut", "Weiche Kurve \xFC", 13},
      {"cut sequence", "Kurve \xC3", 6},
      {"stray continuation", "\x80Kurve", 0},
      {"overlong slash", "a\xC0\xAF", 1},
      {"surrogate", "x\xED\xA0\x80", 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ErrorOffset(c.bytes), c.badAt);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.badAt == std::string::npos);
    if (c.badAt == std::string::npos) {
      EXPECT_NO_THROW(CheckPresetName(c.bytes));
      continue;
    }
    try {
      CheckPresetName(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("not valid UTF-8"), std::string::npos) << what;
      EXPECT_NE(what.find("at offset " + std::to_string(c.badAt)), std::string::npos) << what;
      EXPECT_TRUE(IsValidUtf8(what)) << "the message repeats the bad bytes";
    }
    EXPECT_THROW(FoldPresetName(c.bytes), std::invalid_argument);
    EXPECT_FALSE(SamePresetName(c.bytes, "Weiche Kurve ü"));
  }
}

// Sets LC_ALL for one test and puts the old value back.
class WithCollation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
  }
  void TearDown() override {
    if (saved_)
      setenv("LC_ALL", saved_->c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  std::optional<std::string> saved_;
};

TEST_F(WithCollation, GermanNamesSortByTheUsersLocaleIgnoringCase) {
  const std::vector<std::string> names = {"Zart", "Über", "oben", "Weiche Kurve ü", "strasse", "Äpfel",
                                          "Ölig", "apfel", "Straße", "ÜBER", "zart 2"};
  struct Case {
    const char* locale;
    std::vector<std::string> sorted;
  } const cases[] = {
      // Umlauts beside their base letters, case ignored: equal names in
      // another case (Straße, strasse; ÜBER, Über) stay together.
      {"de_DE.UTF-8",
       {"apfel", "Äpfel", "oben", "Ölig", "Straße", "strasse", "ÜBER", "Über", "Weiche Kurve ü", "Zart", "zart 2"}},
      // No locale to follow: Unicode's root order, which agrees for German.
      {"C",
       {"apfel", "Äpfel", "oben", "Ölig", "Straße", "strasse", "ÜBER", "Über", "Weiche Kurve ü", "Zart", "zart 2"}},
      // A Swedish user finds Ä and Ö after Z, and Ü with Y.
      {"sv_SE.UTF-8",
       {"apfel", "oben", "Straße", "strasse", "Weiche Kurve ü", "ÜBER", "Über", "Zart", "zart 2", "Äpfel", "Ölig"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    setenv("LC_ALL", c.locale, 1);
    std::vector<std::string> sorted = names;
    SortPresetNames(sorted);
    EXPECT_EQ(sorted, c.sorted);
    for (std::size_t i = 0; i + 1 < c.sorted.size(); ++i) {
      EXPECT_LT(ComparePresetNames(c.sorted[i], c.sorted[i + 1]), 0) << c.sorted[i] << " / " << c.sorted[i + 1];
      EXPECT_GT(ComparePresetNames(c.sorted[i + 1], c.sorted[i]), 0) << c.sorted[i] << " / " << c.sorted[i + 1];
    }
    EXPECT_EQ(ComparePresetNames("Über", "Über"), 0);
  }
}

}  // namespace
}  // namespace silbrix
