#pragma once
// The update information file and the four results the background task
// hands to the completion handler.
#include <string>
#include <string_view>

namespace silbrix::update {

// The build number of this program; only a greater one is a newer version.
inline constexpr int kThisBuild = 3500;

// Where the information file lives on the maker's web server.
std::string UpdateInfoUrl(const std::string& host);

// Written by the background task only, read by the completion handler only
// after the task has ended; that ordering is the whole synchronisation.
struct TUpdateResults {
  bool InfoFetched = false;      // the last fetch returned a non-empty reply
  bool UpdateAvailable = false;  // "Build" is greater than kThisBuild
  std::string UpdateUrl;         // "Url": download page of the newest version
  std::string NewsPageUrl;       // "NewsUrl": a news page to show
};

// Reads section "NEWS" of the information file into UpdateAvailable,
// UpdateUrl and NewsPageUrl. A reply without that section (an HTML error
// page, say) offers nothing.
void ReadUpdateInfo(std::string_view text, TUpdateResults& results);

}  // namespace silbrix::update
