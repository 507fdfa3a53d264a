/*
 * Tests the parts that read the update info file. TIniText looks up keys by section and reads
 * values as text or integers. ReadUpdateInfo fills TUpdateResults from the [NEWS] section.
 * IsWebAddress accepts only absolute http or https addresses, and UpdateInfoUrl names the file on
 * a host.
 */
#include <gtest/gtest.h>

#include "update/IniText.h"
#include "update/UpdateInfo.h"
#include "update/WebAddress.h"

namespace silbrix::update {
namespace {

TEST(IniText, FindsValuesWhateverTheLetterCase) {
  // The text mixes CRLF, LF and lone CR line endings, padded section headers and keys, a comment
  // line and a key that stands before any section.
  const TIniText ini(
      "\xEF\xBB\xBF; the maker's notes\r\n"
      "Build=1\r\n"  // before any section: nobody's key
      "[Other]\r\nBuild=2\r\n"
      "  [ News ]  \r\n"
      "  bUiLd =  3501 \r\n"
      "url=https://a.example/x?y=1\n"
      "not a key line\r"
      "NewsUrl=\n"
      "[NEWS]\nBuild=4000\nExtra=later section\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // These cases show the rules. Names match whatever their letter case, and the first match wins.
  // A value is split at the first "=" and trimmed, so "  bUiLd =  3501 " gives "3501". Keys in a
  // later repeat of a section are still found. A line without "=" is not a key.
  const Case cases[] = {
      {"NEWS", "Build", "3501"},                 // first section and key win
      {"news", "BUILD", "3501"},                 //
      {"NEWS", "Url", "https://a.example/x?y=1"},  // "=" inside the value stays
      {"NEWS", "NewsUrl", ""},                   // present but empty
      {"NEWS", "Extra", "later section"},        // a repeated section still counts
      {"OTHER", "build", "2"},                   //
      {"NEWS", "Missing", "<default>"},          //
      {"Nowhere", "Build", "<default>"},         //
      {"NEWS", "not a key line", "<default>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
}

TEST(IniText, ReadsOnlyWholeDecimalNumbers) {
  // Only an optional sign followed by decimal digits is read. Empty text, other characters, or a
  // number beyond int range give the default 99, while 2147483647, the int maximum, is still read.
  const std::pair<const char*, int> cases[] = {
      {"3501", 3501}, {"+3501", 3501}, {"-7", -7},        {"0", 0},       {"", 99},
      {"abc", 99},    {"3501b", 99},   {"3.6", 99},       {"0x1000", 99}, {"+-5", 99},
      {"- 5", 99},    {"+", 99},       {"99999999999", 99}, {"2147483647", 2147483647},
  };
  for (const auto& [value, expected] : cases) {
    const TIniText ini(std::string("[NEWS]\nBuild=") + value + "\n");
    EXPECT_EQ(ini.ReadInteger("NEWS", "Build", 99), expected) << value;
  }
  // A missing key also gives the default.
  EXPECT_EQ(TIniText("[NEWS]\n").ReadInteger("NEWS", "Build", 99), 99);
}

TEST(ReadUpdateInfo, OffersOnlyANewerBuild) {
  struct Case {
    const char* text;
    bool updateAvailable;
    const char* updateUrl;
    const char* newsPageUrl;
  };
  // In these cases build 3500 is not newer and 3501 is. A non-numeric or missing Build offers no
  // update, but the addresses are still read. A page that is not an ini file, or keys outside any
  // section, yield nothing.
  const Case cases[] = {
      {"[NEWS]\nBuild=3500\nUrl=https://u/\n", false, "https://u/", ""},
      {"[NEWS]\nBuild=3501\nUrl=https://u/\n", true, "https://u/", ""},
      {"[NEWS]\nBuild=99999\n", true, "", ""},
      {"[NEWS]\nBuild=0\nNewsUrl=https://n/\n", false, "", "https://n/"},
      {"[NEWS]\nBuild=neu\nUrl=https://u/\n", false, "https://u/", ""},
      {"[NEWS]\nUrl=https://u/\nNewsUrl=https://n/\n", false, "https://u/", "https://n/"},
      {"[news]\nBUILD=3600\nURL=https://u/\nnewsurl=https://n/\n", true, "https://u/", "https://n/"},
      {"<html><body><h1>404 Not Found</h1></body></html>", false, "", ""},
      {"Build=4000\n", false, "", ""},
  };
  for (const Case& c : cases) {
    TUpdateResults r;
    // The preset value proves that ReadUpdateInfo overwrites UpdateUrl, leaving it empty when the
    // text has no Url.
    r.UpdateUrl = "stale";
    ReadUpdateInfo(c.text, r);
    EXPECT_EQ(r.UpdateAvailable, c.updateAvailable) << c.text;
    EXPECT_EQ(r.UpdateUrl, c.updateUrl) << c.text;
    EXPECT_EQ(r.NewsPageUrl, c.newsPageUrl) << c.text;
  }
}

TEST(IsWebAddress, AcceptsOnlyAbsoluteHttpAndHttps) {
  // An address is accepted with http or https in any letter case and a non-empty host, which may
  // carry a port, path, query, fragment or user part. It is rejected with an empty host, without
  // "//", with another scheme, as a bare path or relative reference, or with any leading or
  // embedded whitespace.
  const std::pair<const char*, bool> cases[] = {
      {"https://www.silbrix.de/news.html", true},
      {"http://www.silbrix.de/", true},
      {"HTTPS://WWW.SILBRIX.DE", true},
      {"https://127.0.0.1:8443/x?y=z#f", true},
      {"https://user@host/", true},
      {"", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://:443/", false},
      {"https:www.silbrix.de", false},
      {"file:///etc/passwd", false},
      {"FILE://server/share/setup.exe", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"ftp://host/file", false},
      {"mailto:a@b.c", false},
      {"/usr/bin/xterm", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"calc.exe", false},
      {"../news.html", false},
      {"www.silbrix.de/news.html", false},
      {" https://host/", false},
      {"https://host/ --new-window", false},
      {"https://host/\tx", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(IsWebAddress(url), ok) << url;
}

TEST(UpdateInfoUrl, NamesTheFileOnTheHost) {
  EXPECT_EQ(UpdateInfoUrl("www.silbrix.de"), "https://www.silbrix.de/info2/silbrix.info");
  EXPECT_EQ(UpdateInfoUrl("127.0.0.1:8443"), "https://127.0.0.1:8443/info2/silbrix.info");
}

}  // namespace
}  // namespace silbrix::update
