// silbrix-cli convert: the photographer's main job. Each photo is opened,
// run through the automatic black-and-white chain and saved as the window's
// save command saves it, several files at a time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "cli/Cli.h"
#include "core/Parallel.h"
#include "core/Platform.h"
#include "app/ConvertSession.h"

namespace silbrix::cli {

namespace {

namespace fs = std::filesystem;

struct Job {
  std::string in;
  std::string out;
  std::string error;  // set when the job cannot or did not run
  bool done = false;
};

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
    else if (!quiet_ && !bar_)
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

void ConvertOne(Job& job, int threads) {
  TPlainImageHost host;
  TConvertSession session(host);
  session.Threads = threads;
  session.LoadAndConvert(job.in);
  session.SaveImage(job.out);
}

int Run(const ParsedArgs& a);

const Command& Cmd() {
  static const Command cmd{
      "convert",
      "Open photos, run the automatic black-and-white chain, save them",
      "IN... [-o OUT | --out-dir DIR] [--jobs N] [--overwrite]",
      "Each photo is read, stretched, white-balanced, lifted in the shadows, turned to gray in linear\n"
      "light and given contrast, then saved as JPEG (or the format OUT names) with the source's quality\n"
      "and EXIF data, a new thumbnail and the Software tag. By default the result goes beside the\n"
      "source as NAME_bw.jpg. Existing files are never replaced without --overwrite, and an input is\n"
      "never replaced at all.",
      {{"output", 'o', true, "OUT  output file (one input only)"},
       {"out-dir", 0, true, "DIR  write NAME_bw.jpg files into DIR"},
       {"jobs", 'j', true, "N  files converted at once (default: one per core)"},
       {"overwrite", 0, false, "replace existing output files"},
       {"quiet", 'q', false, "print nothing but errors"}},
      &Run};
  return cmd;
}

int Run(const ParsedArgs& a) {
  if (a.positional.empty()) throw UsageError("no input files (usage: silbrix-cli convert " + Cmd().usage + ")");
  if (a.Has("output") && a.Has("out-dir")) throw UsageError("-o and --out-dir exclude each other");
  if (a.Has("output") && a.positional.size() != 1) throw UsageError("-o names one output file; use --out-dir for several inputs");
  const int cores = DefaultWorkers();
  const int jobsWanted = a.GetInt("jobs", cores);
  if (jobsWanted < 1) throw UsageError("--jobs must be at least 1");
  const bool overwrite = a.Has("overwrite");
  std::string outDir;
  if (auto d = a.Get("out-dir")) {
    outDir = *d;
    if (!fs::is_directory(outDir)) throw UsageError("--out-dir " + outDir + " is not a folder");
  }

  std::vector<Job> jobs;
  for (const auto& in : a.positional) {
    Job j;
    j.in = in;
    if (auto o = a.Get("output"))
      j.out = *o;
    else if (!outDir.empty())
      j.out = (fs::path(outDir) / TConvertSession::DefaultSaveName(in)).string();
    else
      j.out = TConvertSession::FolderOf(in) + TConvertSession::DefaultSaveName(in);
    jobs.push_back(std::move(j));
  }
  // Refuse up front what would lose data: writing over an input, two inputs
  // writing one output, replacing a file without --overwrite.
  std::map<std::string, std::string> claimed;
  for (auto& j : jobs) {
    if (!fs::exists(j.in)) {
      j.error = "cannot read " + j.in + ": no such file";
      continue;
    }
    for (const auto& other : jobs)
      if (platform::SameFile(j.out, other.in)) j.error = "refusing to write over the input file " + other.in;
    if (!j.error.empty()) continue;
    const std::string key = fs::weakly_canonical(j.out).string();
    if (auto it = claimed.find(key); it != claimed.end()) {
      j.error = "not converting " + j.in + ": its output " + j.out + " is already the output of " + it->second;
      continue;
    }
    claimed[key] = j.in;
    // A device named on purpose is written into, not replaced.
    if (!overwrite && platform::IsOrdinaryFile(j.out)) {
      j.error = "not converting " + j.in + ": " + j.out + " exists (use --overwrite)";
      continue;
    }
    try {
      platform::AtomicFile::CheckTarget(j.out);
    } catch (const std::exception& e) {
      j.error = e.what();
    }
  }

  const int workers = std::min<int>(jobsWanted, static_cast<int>(jobs.size()));
  // The files have a pool of their own (a file is a job, not a piece of one
  // pass); with fewer files than cores the spare cores help inside each file.
  const int inner = std::max(1, cores / std::max(workers, 1));
  const bool bar = isatty(STDERR_FILENO) && !a.Has("quiet");
  Reporter reporter(jobs.size(), bar, a.Has("quiet"));
  std::atomic<std::size_t> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      Job& j = jobs[i];
      if (j.error.empty()) {
        reporter.Started(j.in);
        try {
          ConvertOne(j, inner);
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

  const auto failed = static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return !j.done; }));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!a.Has("quiet") || failed) {
    char line[160];
    std::snprintf(line, sizeof line, "Converted %zu of %zu file%s%s in %.1f s", jobs.size() - failed, jobs.size(),
                  jobs.size() == 1 ? "" : "s", failed ? (", " + std::to_string(failed) + " failed").c_str() : "", secs);
    std::cerr << line << "\n";
  }
  return failed ? 1 : 0;
}

}  // namespace

const Command& ConvertCommand() { return Cmd(); }

}  // namespace silbrix::cli
