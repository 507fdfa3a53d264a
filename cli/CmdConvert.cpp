// silbrix-cli convert: the photographer's main job. Each photo is opened,
// run through the automatic black-and-white chain and saved as the window's
// save command saves it, several files at a time.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "cli/ConvertPlan.h"
#include "core/Parallel.h"
#include "io/FormatTable.h"
#include "core/Platform.h"
#include "app/ConvertSession.h"

namespace silbrix::cli {

namespace {

namespace fs = std::filesystem;

using Job = ConvertJob;

// Serialises everything written to the terminal from the workers.
class Reporter {
 public:
  Reporter(std::size_t total, bool bar, bool quiet) : total_(total), bar_(bar), quiet_(quiet) {}

  void Started(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_);
    current_ = name;
    Draw();
  }
  void Finished(const Job& job) {
    std::lock_guard<std::mutex> lock(m_);
    ++done_;
    ClearBar();
    if (!job.error.empty())
      std::cerr << "silbrix-cli convert: " << job.error << "\n";
    else if (job.skip) {
      if (!quiet_ && !bar_) std::cout << job.out << " (exists, skipped)\n";
    } else if (!quiet_ && !bar_)
      std::cout << job.out << "\n";
    Draw();
  }
  void End() {
    std::lock_guard<std::mutex> lock(m_);
    ClearBar();
  }

 private:
  void ClearBar() {
    if (bar_ && drawn_) std::cerr << "\r\033[K";
    drawn_ = false;
  }
  void Draw() {
    if (!bar_) return;
    constexpr int kWidth = 28;
    const int filled = total_ ? static_cast<int>(done_ * kWidth / total_) : kWidth;
    std::string name = current_;
    if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
    std::cerr << "\r\033[K[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << done_ << "/" << total_ << "  "
              << name << std::flush;
    drawn_ = true;
  }

  std::mutex m_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool bar_;
  bool quiet_;
  bool drawn_ = false;
  std::string current_;
};

void ConvertOne(Job& job, int threads, std::optional<int> quality, const TRawBitmapLayout& raw) {
  TPlainImageHost host;
  TConvertSession session(host);
  session.Threads = threads;
  session.IO.Params.BMPRAW = raw;
  session.LoadAndConvert(job.in);
  if (quality) session.IO.Params.JPEG_Quality = *quality;
  // Results keep the layout of the folders they came from.
  const fs::path folder = fs::path(job.out).parent_path();
  if (!folder.empty() && !fs::exists(folder)) fs::create_directories(folder);
  session.SaveImage(job.out);
}

std::string WritableFormats() {
  std::string s;
  for (const auto& f : FormatTable())
    if (f.canWrite && f.writer)
      for (const auto& e : f.extensions) {
        std::string low = e;
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s += (s.empty() ? "" : " ") + low;
      }
  return s;
}

int Run(const ParsedArgs& a);

const Command& Cmd() {
  static const Command cmd{
      "convert",
      "Open photos, run the automatic black-and-white chain, save them",
      "IN... [-o OUT | --out-dir DIR] [--recursive] [--format EXT] [--skip-existing] [--jobs N]",
      "Each photo is read, stretched, white-balanced, lifted in the shadows, turned to gray in linear\n"
      "light and given contrast, then saved as JPEG (or the format OUT or --format names) with the\n"
      "source's quality and EXIF data, a new thumbnail and the Software tag. By default the result goes\n"
      "beside the source as NAME_bw.jpg.\n"
      "A folder among the inputs converts the images in it (with --recursive those of its subfolders\n"
      "too, in the same layout under --out-dir); results of an earlier run there (NAME_bw.* beside\n"
      "NAME.*) are left out. --out-dir is created when missing. Two inputs with one default output name\n"
      "(storm.png, storm.heic) are written as storm_bw.jpg and storm_bw-2.jpg, as the summary says.\n"
      "Existing files are never replaced without --overwrite (--skip-existing leaves them alone and\n"
      "counts them as skipped), and an input is never replaced at all.",
      {{"output", 'o', true, "OUT  output file (one input file only)"},
       {"out-dir", 0, true, "DIR  write the results into DIR (created when missing)"},
       {"recursive", 'r', false, "convert the images in subfolders of folder inputs too"},
       {"format", 0, true, "EXT  format of the results named by default: jpg (default), png, tif, ..."},
       {"skip-existing", 0, false, "leave results that exist alone and count them as skipped"},
       {"jobs", 'j', true, "N  files converted at once (default: one per core)"},
       QualityOption(),
       {"overwrite", 0, false, "replace existing output files"},
       RawOption(),
       {"quiet", 'q', false, "print nothing but errors"}},
      &Run};
  return cmd;
}

void CheckOptions(const ParsedArgs& a) {
  if (a.positional.empty()) throw UsageError("no input files (usage: silbrix-cli convert " + Cmd().usage + ")");
  if (a.Has("output") && a.Has("out-dir")) throw UsageError("-o and --out-dir exclude each other");
  if (a.Has("overwrite") && a.Has("skip-existing")) throw UsageError("--overwrite and --skip-existing exclude each other");
  if (a.Has("output") && a.Has("format")) throw UsageError("--format names default outputs; -o names its own file");
  if (a.Has("output") && (a.positional.size() != 1 || fs::is_directory(a.positional[0])))
    throw UsageError("-o names one output file; use --out-dir for several inputs or a folder");
}

// The extension --format names, lower case without the dot, or a usage
// error when Silbrix does not write that format.
std::string FormatOption(const std::string& given) {
  std::string ext = given;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  const TIEFormatInfo* info = FindFormat(FormatFromExtension(ext));
  if (ext.empty() || !info || !info->canWrite || !info->writer)
    throw UsageError("--format " + given + " is not a format Silbrix writes (" + WritableFormats() + ")");
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// --out-dir, created when missing.
std::string OutDirOption(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) throw UsageError("--out-dir " + dir + " is not a folder");
  if (!fs::exists(dir, ec) && !fs::create_directories(dir, ec))
    throw std::runtime_error("cannot create the folder " + dir + ": " + ec.message());
  return dir;
}

ConvertPlanOptions PlanOptions(const ParsedArgs& a) {
  ConvertPlanOptions plan;
  plan.output = a.Get("output");
  plan.recursive = a.Has("recursive");
  plan.overwrite = a.Has("overwrite");
  plan.skipExisting = a.Has("skip-existing");
  if (auto f = a.Get("format")) plan.format = FormatOption(*f);
  if (auto d = a.Get("out-dir")) plan.outDir = OutDirOption(*d);
  return plan;
}

// Converts the jobs on `workers` threads of the file pool, each file taken
// by the next free worker. A file gets cores / workers threads of its own
// while there are files for every worker; the files that start when fewer
// are left than workers get every core, so that a core whose worker has run
// out of files helps finish the last ones instead of waiting.
void ConvertAll(std::vector<Job>& jobs, int workers, int cores, std::optional<int> quality, const TRawBitmapLayout& raw,
                Reporter& reporter) {
  const int shared = std::max(1, cores / std::max(workers, 1));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      Job& j = jobs[i];
      if (j.error.empty() && !j.skip) {
        reporter.Started(j.in);
        const bool tail = jobs.size() - i < static_cast<std::size_t>(workers);
        try {
          ConvertOne(j, tail ? cores : shared, quality, raw);
          j.done = true;
        } catch (const std::exception& e) {
          j.error = e.what();
        }
      }
      reporter.Finished(j);
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  reporter.End();
}

void PrintSummary(const std::vector<Job>& jobs, std::size_t failed, double secs) {
  const auto skipped = static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.skip; }));
  std::string line = "Converted " + std::to_string(jobs.size() - failed - skipped) + " of " + std::to_string(jobs.size()) +
                     " file" + (jobs.size() == 1 ? "" : "s");
  if (skipped) line += ", " + std::to_string(skipped) + " skipped";
  if (failed) line += ", " + std::to_string(failed) + " failed";
  char time[32];
  std::snprintf(time, sizeof time, " in %.1f s", secs);
  std::cerr << line << time << "\n";
  for (const auto& j : jobs)
    if (!j.renamed.empty() && j.done) std::cerr << "  renamed: " << j.renamed << "\n";
}

// File after file a batch frees large blocks (the image, the enhancement's
// planes) and asks for blocks of the same sizes again. The C library gives
// such blocks back to the system when they are freed, and the system then
// provides and clears every page again on first touch: about a tenth of a
// batch's time. Blocks up to the library's largest threshold (32 MiB: the
// planes of photos up to about 8 megapixels) stay in the process instead.
void KeepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

int Run(const ParsedArgs& a) {
  CheckOptions(a);
  const int cores = DefaultWorkers();
  const int jobsWanted = a.GetInt("jobs", cores);
  if (jobsWanted < 1) throw UsageError("--jobs must be at least 1");
  const std::optional<int> quality = ReadQuality(a);
  const TRawBitmapLayout raw = ReadRawLayout(a);
  std::vector<Job> jobs = PlanConvert(a.positional, PlanOptions(a));
  if (jobs.empty()) throw std::runtime_error("no images found in " + a.positional[0] + (a.positional.size() > 1 ? " and the other inputs" : ""));

  // The files have a pool of their own (a file is a job, not a piece of one
  // pass); with fewer files than cores the spare cores help inside each file.
  const int workers = std::min<int>(jobsWanted, static_cast<int>(jobs.size()));
  if (jobs.size() > 1) KeepFreedMemory();
  const bool bar = isatty(STDERR_FILENO) && !a.Has("quiet");
  Reporter reporter(jobs.size(), bar, a.Has("quiet"));
  const auto t0 = std::chrono::steady_clock::now();
  ConvertAll(jobs, workers, cores, quality, raw, reporter);
  const auto failed = static_cast<std::size_t>(
      std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return !j.done && !j.skip; }));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!a.Has("quiet") || failed) PrintSummary(jobs, failed, secs);
  return failed ? 1 : 0;
}

}  // namespace

const Command& ConvertCommand() { return Cmd(); }

}  // namespace silbrix::cli
