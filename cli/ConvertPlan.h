#pragma once
// What `convert` will do before it does it: which files the inputs name
// (folders opened, subfolders with --recursive), where each result goes, and
// which jobs are refused, skipped or renamed. Planning touches no file.
#include <optional>
#include <string>
#include <vector>

namespace silbrix::cli {

struct ConvertJob {
  std::string in;
  std::string out;
  std::string error;    // set when the job cannot or did not run
  std::string renamed;  // set when the default name was taken by another input
  bool skip = false;    // --skip-existing found the output there already
  bool done = false;
};

struct ConvertPlanOptions {
  std::optional<std::string> output;  // -o: one input, this output
  std::string outDir;                 // --out-dir, or empty: beside the source
  std::string format = "jpg";         // extension of the default output names
  bool recursive = false;
  bool overwrite = false;
  bool skipExisting = false;
};

// The images a folder holds: regular files whose extension names a readable
// format, in name order, as paths; with `recursive` also those of every
// subfolder, `skipFolder` (the output folder, if inside) excepted. Files
// named like an earlier result of another image in the same folder
// (NAME_bw.EXT, NAME_bw-2.EXT beside NAME.*) are left out, so that a folder
// converted in place can be topped up without converting its results again.
std::vector<std::string> ImagesInFolder(const std::string& folder, bool recursive, const std::string& skipFolder);

// One job per input file, in order. Folders among `inputs` are expanded; the
// layout below a folder is kept under outDir. Outputs that two inputs would
// share get "-2", "-3"... after "_bw" for all but the first, with `renamed`
// saying so.
std::vector<ConvertJob> PlanConvert(const std::vector<std::string>& inputs, const ConvertPlanOptions& options);

}  // namespace silbrix::cli
