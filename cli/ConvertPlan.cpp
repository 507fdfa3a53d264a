/*
 * Plans the convert command's jobs without writing anything. Folders among the inputs are expanded
 * into their readable images, and each file gets a default output name STEM_bw.EXT, either beside
 * it or under the output folder. A map from normalized output keys to the input that claimed them
 * is shared across the loop, so the first input keeps the plain name and later ones get numbered
 * names or errors. A set of all input keys keeps a numbered name from landing on any input. Each
 * job then records its refusal, skip or overwrite state from the options.
 */
#include "cli/ConvertPlan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/Platform.h"
#include "io/FormatTable.h"

namespace silbrix::cli {

namespace {

namespace fs = std::filesystem;

bool Readable(const fs::path& p) {
  // Readability is judged by the extension alone, through the format table; the file's contents
  // are not opened.
  const TIEFormatInfo* f = FindFormat(FormatFromExtension(ExtensionOf(p.filename().string())));
  return f && f->canRead;
}

// "storm_bw" -> "storm", "storm_bw-2" -> "storm", anything else -> "".
std::string ResultBase(const std::string& stem) {
  // rfind takes the last "_bw": "a_bw_bw" leaves an empty tail and gives base "a_bw", while a stem
  // that starts with "_bw" gives no base.
  auto pos = stem.rfind("_bw");
  if (pos == std::string::npos || pos == 0) return {};
  const std::string tail = stem.substr(pos + 3);
  if (!tail.empty()) {
    // A suffix must be '-' followed by digits with no leading zero: "-2" and "-10" pass, but "-",
    // "-02" and "x" do not.
    if (tail.size() < 2 || tail[0] != '-' || tail[1] == '0') return {};
    for (std::size_t i = 1; i < tail.size(); ++i)
      if (tail[i] < '0' || tail[i] > '9') return {};
  }
  return stem.substr(0, pos);
}

bool SameFolder(const fs::path& a, const std::string& b) {
  if (b.empty()) return false;
  std::error_code ec;
  // The error_code form returns false when either path cannot be examined, so a missing skip
  // folder skips nothing.
  return fs::equivalent(a, b, ec);
}

std::string Key(const std::string& path) {
  std::error_code ec;
  // Keys let two spellings of one path compare equal; when weakly_canonical fails, the absolute,
  // lexically normalized path is used instead.
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

struct Source {
  std::string path;
  fs::path relFolder;  // folder below the named input folder ("" for files)
};

}  // namespace

std::vector<std::string> ImagesInFolder(const std::string& folder, bool recursive, const std::string& skipFolder) {
  std::vector<fs::path> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code fe;
    if (e.is_regular_file(fe) && Readable(e.path())) files.push_back(e.path());
  };
  if (recursive) {
    // Subfolders that deny permission are passed over; any other read error aborts the whole
    // listing.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
      std::error_code de;
      if (it->is_directory(de) && SameFolder(it->path(), skipFolder)) {
        // The output folder is not descended into, so results written under the input folder are
        // not read back as inputs.
        it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    fs::directory_iterator it(folder, ec), end;
    if (ec) throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
      take(*it);
    }
  }
  // Sorting the full paths gives the name order the header promises.
  std::sort(files.begin(), files.end());
  // Stems of the images per folder, to recognise earlier results among them.
  std::map<fs::path, std::set<std::string>> stems;
  for (const auto& f : files) stems[f.parent_path()].insert(f.stem().string());
  std::vector<std::string> out;
  for (const auto& f : files) {
    const std::string base = ResultBase(f.stem().string());
    // A result name is dropped only when its base stem is among the same folder's images:
    // storm_bw.jpg goes when storm.png is there, but is kept when it stands alone.
    if (!base.empty() && stems[f.parent_path()].count(base)) continue;
    out.push_back(f.string());
  }
  return out;
}

std::vector<ConvertJob> PlanConvert(const std::vector<std::string>& inputs, const ConvertPlanOptions& o) {
  std::vector<Source> sources;
  for (const auto& in : inputs) {
    std::error_code ec;
    // A folder's images keep their subfolder relative to it, which is repeated under outDir; a
    // plain file has none.
    if (fs::is_directory(in, ec)) {
      for (const auto& f : ImagesInFolder(in, o.recursive, o.outDir))
        sources.push_back({f, fs::path(f).lexically_relative(in).parent_path()});
    } else {
      sources.push_back({in, {}});
    }
  }

  std::vector<ConvertJob> jobs;
  std::map<std::string, std::string> claimed;  // output key -> input
  std::set<std::string> inputKeys;
  // All input keys are gathered first, so a numbered candidate also avoids inputs that come later
  // in the list.
  for (const auto& s : sources) inputKeys.insert(Key(s.path));
  for (const auto& s : sources) {
    ConvertJob j;
    j.in = s.path;
    std::error_code ec;
    // A missing input becomes an error job rather than stopping the plan, and the remaining inputs
    // are still planned.
    if (!fs::exists(j.in, ec)) {
      j.error = "cannot read " + j.in + ": no such file";
      jobs.push_back(std::move(j));
      continue;
    }
    const fs::path name(fs::path(j.in).filename());
    std::string stem = name.string();
    // Only the last extension is removed: "a.tar.gz" gives stem "a.tar", and a name without a dot
    // is kept whole.
    if (const auto dot = stem.find_last_of('.'); dot != std::string::npos) stem.erase(dot);
    const fs::path folder = o.outDir.empty() ? fs::path(j.in).parent_path() : fs::path(o.outDir) / s.relFolder;
    auto candidate = [&](int n) {
      // n of 1 gives "storm_bw.jpg" and n of 3 gives "storm_bw-3.jpg"; with an empty folder the
      // bare file name is the path.
      const std::string file = stem + "_bw" + (n > 1 ? "-" + std::to_string(n) : "") + "." + o.format;
      return folder.empty() ? file : (folder / file).string();
    };
    std::string firstOwner;
    if (o.output) {
      j.out = *o.output;
    } else {
      // The first input keeps the plain name; a later one whose plain name
      // is taken gets the next free number rather than a refusal.
      for (int n = 1;; ++n) {
        const std::string c = candidate(n);
        const std::string key = Key(c);
        if (const auto it = claimed.find(key); it != claimed.end()) {
          if (firstOwner.empty()) firstOwner = it->second;
          continue;
        }
        // Only numbered candidates skip names that are inputs; a plain name that is an input is
        // refused by the SameFile check below.
        if (n > 1 && inputKeys.count(key)) continue;
        j.out = c;
        break;
      }
      if (!firstOwner.empty())
        j.renamed = j.in + " -> " + j.out + " (" + fs::path(candidate(1)).filename().string() + " is the output of " +
                    firstOwner + ")";
    }
    for (const auto& other : sources)
      if (platform::SameFile(j.out, other.path)) j.error = "refusing to write over the input file " + other.path;
    if (!j.error.empty()) {
      jobs.push_back(std::move(j));
      continue;
    }
    const std::string key = Key(j.out);
    // With -o every job names the same output, so each input after the first to reach this point
    // is refused here.
    if (const auto it = claimed.find(key); it != claimed.end()) {
      j.error = "not converting " + j.in + ": its output " + j.out + " is already the output of " + it->second;
      jobs.push_back(std::move(j));
      continue;
    }
    // The output is claimed before the existence check, so a skipped or refused job still holds
    // its name against later inputs.
    claimed[key] = j.in;
    // A device named on purpose is written into, not replaced.
    if (platform::IsOrdinaryFile(j.out)) {
      // --skip-existing takes precedence over --overwrite when both are given.
      if (o.skipExisting) {
        j.skip = true;
      } else if (!o.overwrite) {
        j.error = "not converting " + j.in + ": " + j.out + " exists (use --overwrite or --skip-existing)";
      }
    }
    if (j.error.empty() && !j.skip) {
      try {
        // CheckTarget runs only for jobs that will write, and its exception text becomes the job's
        // error.
        platform::AtomicFile::CheckTarget(j.out);
      } catch (const std::exception& e) {
        j.error = e.what();
      }
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

}  // namespace silbrix::cli
