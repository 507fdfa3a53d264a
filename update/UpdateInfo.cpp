#include "update/UpdateInfo.h"

#include "update/IniText.h"

namespace silbrix::update {

std::string UpdateInfoUrl(const std::string& host) { return "https://" + host + "/info2/silbrix.info"; }

void ReadUpdateInfo(std::string_view text, TUpdateResults& results) {
  const TIniText ini(text);
  // The build number is compared as an integer: "3500" is this version and
  // not newer, "3501" is.
  results.UpdateAvailable = ini.ReadInteger("NEWS", "Build", 0) > kThisBuild;
  results.UpdateUrl = ini.ReadString("NEWS", "Url", {});
  results.NewsPageUrl = ini.ReadString("NEWS", "NewsUrl", {});
}

}  // namespace silbrix::update
