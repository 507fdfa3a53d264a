/*
 * Tests the curve preset library against a real folder. Each fixture test points the
 * application-data environment variable at a fresh temporary directory, so CurvePresetFolder
 * resolves to a "Silbrix" folder inside it that does not exist yet, and the variable is put back
 * afterwards. Presets are .acv files written by TIEColorCurve::SaveCurveToFile. The library lists
 * them with LoadPresetList, and Add, UpdateSelected, DeleteSelected and SelectAndLoad act on the
 * file behind a name or on the selected index. The tests pin down case-insensitive sorting and
 * matching, the file spelling kept for an existing preset, refused names, and the behaviour
 * without a folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "curve/CurvePresets.h"

namespace silbrix {
namespace {

namespace fs = std::filesystem;

// Points the local application-data folder at a fresh temporary folder.
class PresetFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the previous value so TearDown can restore it; an unset variable stays an empty
    // optional and is unset again rather than set to an empty string.
    if (const char* old = std::getenv(test::kAppDataVariable)) saved_ = old;
    test::SetEnvVar(test::kAppDataVariable, data_.Path());
    // Only a path: the folder itself is created by the first CurvePresetFolder call, as the first
    // test checks.
    folder_ = data_.File("Silbrix");
  }
  void TearDown() override {
    if (saved_)
      test::SetEnvVar(test::kAppDataVariable, *saved_);
    else
      test::UnsetEnvVar(test::kAppDataVariable);
  }
  // Always uses the lower-case extension, so this is the file the library writes for a new name;
  // it does not point at a file saved as .ACV.
  std::string Preset(const std::string& name) const { return folder_ + "/" + name + ".acv"; }
  // Writes a default-constructed curve; such files are 54 bytes in the size checks below.
  void WriteDefault(const std::string& name) const { TIEColorCurve().SaveCurveToFile(Preset(name)); }

  test::TempDir data_;
  std::string folder_;
  std::optional<std::string> saved_;
};

TEST_F(PresetFolder, FolderIsCreatedAndListedSortedIgnoringCase) {
  ASSERT_FALSE(fs::exists(folder_));
  EXPECT_EQ(fs::path(CurvePresetFolder()), fs::path(folder_));  // either separator on Windows
  EXPECT_TRUE(fs::is_directory(folder_));
  for (const char* n : {"beta", "Alpha", "gamma", "ALPHA2", "trailing.dots"}) WriteDefault(n);
  // The listing keeps .acv files in any letter case and drops other extensions, directories named
  // like presets, and names with two dots in a row.
  test::WriteFile(folder_ + "/notes.txt", "x");
  test::WriteFile(folder_ + "/upper.ACV", "x");
  fs::create_directory(folder_ + "/folder.acv");
  test::WriteFile(folder_ + "/two..dots.acv", "x");  // no preset can have this name

  TCurvePresetLibrary lib(CurvePresetFolder());
  lib.LoadPresetList();
  // Sorted ignoring case: "Alpha" precedes "ALPHA2" as its prefix, and "upper" comes from
  // upper.ACV with its extension stripped regardless of case.
  EXPECT_EQ(lib.Names(), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma", "trailing.dots", "upper"}));
  // Loading the list selects the first entry when there is one.
  EXPECT_EQ(lib.SelectedIndex(), 0);
}

// A preset copied as "MEIN.ACV" is listed, loaded, updated, re-added and
// deleted through its own file; no second file appears beside it.
TEST_F(PresetFolder, ExtensionInAnyLetterCaseIsOnePresetFile) {
  ASSERT_TRUE(fs::create_directories(folder_));
  TIEColorCurve warm;
  warm.SetChannel(ieccRed);
  warm.AddCurvePoint({128, 160});
  for (const char* f : {"MEIN.ACV", "Zart.Acv", "both.acv", "both.ACV"}) warm.SaveCurveToFile(folder_ + "/" + f);
  // Two files differ only in the case of the extension; the list has a single "both", whose path
  // resolves to the lower-case file, which now holds the default curve.
  TIEColorCurve().SaveCurveToFile(folder_ + "/both.acv");  // the lower-case spelling stands for "both"

  TCurvePresetLibrary lib(CurvePresetFolder());
  lib.LoadPresetList();
  ASSERT_EQ(lib.Names(), (std::vector<std::string>{"both", "MEIN", "Zart"}));
  EXPECT_EQ(lib.PresetPath("MEIN"), folder_ + "/MEIN.ACV");
  EXPECT_EQ(lib.PresetPath("both"), folder_ + "/both.acv");
  EXPECT_EQ(lib.PresetPath("neu"), folder_ + "/neu.acv");

  TIEColorCurve loaded;
  ASSERT_TRUE(lib.SelectAndLoad(0, loaded));
  // Index 0 is "both", the default curve, whose red channel has its two end points; index 1 is
  // MEIN, with the 128→160 point.
  EXPECT_EQ(loaded.GetCurvePointCount(ieccRed), 2);
  ASSERT_TRUE(lib.SelectAndLoad(1, loaded));
  EXPECT_EQ(loaded.Lut(ieccRed)[128], 160);

  const TIEColorCurve plain;
  ASSERT_TRUE(lib.UpdateSelected(plain));
  // 54 bytes for default curves and 58 bytes with one extra red point, so that point adds four
  // bytes.
  EXPECT_EQ(test::ReadFile(folder_ + "/MEIN.ACV").size(), 54u);
  // "mein" matches the listed "MEIN", so MEIN.ACV is rewritten and no second file is created.
  ASSERT_TRUE(lib.Add("mein", warm));
  EXPECT_EQ(test::ReadFile(folder_ + "/MEIN.ACV").size(), 58u);
  EXPECT_EQ(lib.Names().size(), 3u);
  EXPECT_FALSE(fs::exists(folder_ + "/mein.acv"));
  EXPECT_FALSE(fs::exists(folder_ + "/MEIN.acv"));

  lib.SetSelectedIndex(2);
  ASSERT_TRUE(lib.DeleteSelected());
  EXPECT_FALSE(fs::exists(folder_ + "/Zart.Acv"));
  // Once the entry is gone, the path for that name falls back to the lower-case extension.
  EXPECT_EQ(lib.PresetPath("Zart"), folder_ + "/Zart.acv");  // gone: a new one would be written plainly
}

TEST_F(PresetFolder, AddUpdateSelectAndDelete) {
  TCurvePresetLibrary lib(CurvePresetFolder());
  WriteDefault("Soft");
  lib.LoadPresetList();
  TIEColorCurve curve;
  // An empty name returns false instead of throwing, and nothing is added.
  EXPECT_FALSE(lib.Add("", curve));  // a cancelled prompt
  EXPECT_EQ(lib.Names().size(), 1u);

  curve.SetChannel(ieccRed);
  curve.AddCurvePoint({128, 160});
  ASSERT_TRUE(lib.Add("Warm", curve));
  EXPECT_EQ(lib.Names(), (std::vector<std::string>{"Soft", "Warm"}));
  // Add selects the entry it wrote, whether new or matched.
  EXPECT_EQ(lib.SelectedIndex(), 1);
  EXPECT_EQ(test::ReadFile(Preset("Warm")).size(), 58u);

  // Another letter case is the same preset: its file is overwritten.
  curve.ResetAllCurves();
  ASSERT_TRUE(lib.Add("sOFT", curve));
  EXPECT_EQ(lib.Names(), (std::vector<std::string>{"Soft", "Warm"}));
  EXPECT_EQ(lib.SelectedIndex(), 0);
  EXPECT_FALSE(fs::exists(Preset("sOFT")));
  // Only Soft.acv and Warm.acv remain; the reset curve went into Soft.acv.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);

  TIEColorCurve loaded;
  ASSERT_TRUE(lib.SelectAndLoad(1, loaded));
  EXPECT_EQ(loaded.Lut(ieccRed)[128], 160);
  // An index out of range returns false and clears the selection to -1.
  EXPECT_FALSE(lib.SelectAndLoad(7, loaded));
  EXPECT_EQ(lib.SelectedIndex(), -1);

  // Update and delete without a selection do nothing.
  EXPECT_FALSE(lib.UpdateSelected(curve));
  EXPECT_FALSE(lib.DeleteSelected());
  EXPECT_EQ(test::ReadFile(Preset("Warm")).size(), 58u);

  lib.SetSelectedIndex(1);
  ASSERT_TRUE(lib.UpdateSelected(curve));  // default curves now
  EXPECT_EQ(test::ReadFile(Preset("Warm")).size(), 54u);
  ASSERT_TRUE(lib.DeleteSelected());
  EXPECT_EQ(lib.Names(), (std::vector<std::string>{"Soft"}));
  EXPECT_FALSE(fs::exists(Preset("Warm")));
  EXPECT_EQ(lib.SelectedIndex(), -1);

  // A file that is already gone: the entry still goes, without an error.
  fs::remove(Preset("Soft"));
  lib.SetSelectedIndex(0);
  // Deleting succeeds even though the file is already gone, and the entry is still removed.
  EXPECT_TRUE(lib.DeleteSelected());
  EXPECT_TRUE(lib.Names().empty());
}

TEST_F(PresetFolder, NamesThatWouldLeaveTheFolderAreRefused) {
  TCurvePresetLibrary lib(CurvePresetFolder());
  lib.LoadPresetList();
  // Separators of both kinds, parent references, a drive prefix, control characters, an embedded
  // NUL (length 5 keeps it in the string), DEL and a name made only of spaces.
  const std::string names[] = {"../evil", "..", "a/b", "sub/../../x", "a\\b", "C:evil", "/abs",
                               "tab\tname", "new\nline", std::string("nul\0x", 5), "del\x7f", "   "};
  TIEColorCurve curve;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    // Both Add and PresetPath refuse these with invalid_argument.
    EXPECT_THROW(lib.Add(n, curve), std::invalid_argument);
    EXPECT_THROW(lib.PresetPath(n), std::invalid_argument);
  }
  EXPECT_TRUE(lib.Names().empty());
  // Nothing was written anywhere: neither in the folder nor beside it.
  EXPECT_TRUE(fs::is_empty(folder_));
  // The data folder holds only the preset folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_.Path()), fs::directory_iterator()), 1);
  // Leading and trailing spaces, hyphens and single dots are accepted.
  EXPECT_NO_THROW(CheckPresetName(" Soft light - v2.1 "));
}

// Sets LC_ALL while it lives.
struct ScopedLcAll {
  // Saves the old LC_ALL so the destructor can restore or unset it, as the fixture does for the
  // application-data variable.
  explicit ScopedLcAll(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) saved = old;
    test::SetEnvVar("LC_ALL", value);
  }
  ~ScopedLcAll() {
    if (saved)
      test::SetEnvVar("LC_ALL", *saved);
    else
      test::UnsetEnvVar("LC_ALL");
  }
  std::optional<std::string> saved;
};

TEST_F(PresetFolder, GermanNamesInAnyCaseAreOnePreset) {
  // Case matching and sorting follow the German locale while this object lives.
  const ScopedLcAll german("de_DE.UTF-8");
  ASSERT_EQ(fs::path(CurvePresetFolder()), fs::path(folder_));
  for (const char* n : {"Zart", "Über", "Äpfel", "Straße"}) WriteDefault(n);
  // A Latin-1 byte is not valid UTF-8: the file exists but is not listed.
  test::WriteFile(Preset("Latin-1 \xFC"), "x");  // no UTF-8 text: left out
  TCurvePresetLibrary lib(CurvePresetFolder());
  lib.LoadPresetList();
  EXPECT_EQ(lib.Names(), (std::vector<std::string>{"Äpfel", "Straße", "Über", "Zart"}));

  TIEColorCurve curve;
  curve.SetChannel(ieccRed);
  curve.AddCurvePoint({128, 160});
  ASSERT_TRUE(lib.Add("Weiche Kurve ü", curve));
  // Each spelling that differs only in letter case finds the same entry at index 4 and overwrites
  // its file, so no new file appears.
  for (const char* other : {"weiche kurve Ü", "WEICHE KURVE Ü"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(lib.IndexOf(other), 4);
    ASSERT_TRUE(lib.Add(other, curve));
    EXPECT_EQ(lib.SelectedIndex(), 4);
    EXPECT_FALSE(fs::exists(Preset(other)));
  }
  ASSERT_TRUE(lib.Add("STRASSE", curve));  // full case folding: the same as Straße
  EXPECT_EQ(lib.SelectedIndex(), 1);
  // Straße.acv now holds the curve with the red point, so it is 58 bytes.
  EXPECT_EQ(test::ReadFile(Preset("Straße")).size(), 58u);
  EXPECT_EQ(lib.Names().size(), 5u);
  // Four default presets, the Latin-1 file and "Weiche Kurve ü": six files but only five names.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 6);
  // A name that is not valid UTF-8 throws and adds nothing.
  EXPECT_THROW(lib.Add("Kurve \xFC", curve), std::invalid_argument);
  EXPECT_EQ(lib.Names().size(), 5u);
}

TEST(PresetLibrary, WithoutAFolderNothingIsWrittenAnywhere) {
  // With an empty folder path the list stays empty and Add throws runtime_error.
  TCurvePresetLibrary lib("");
  lib.LoadPresetList();
  EXPECT_TRUE(lib.Names().empty());
  TIEColorCurve curve;
  EXPECT_THROW(lib.Add("Warm", curve), std::runtime_error);
  EXPECT_TRUE(lib.Names().empty());
}

}  // namespace
}  // namespace silbrix
