/*
 * Loads the job records of the scheduler from a YAML file. ReadJobs checks the kind and size of
 * the file, reads it into memory and hands the text to DecodeJobs, which turns each usable entry
 * into a Job with the help of small lenient field readers. File trouble is an error, whereas
 * trouble in the text only means fewer jobs or zero fields.
 */
#include "services/counters/scheduler/jobs.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace services::counters::scheduler {

namespace {

// The node is tested first because asking a missing yaml-cpp node for its kind throws.
std::string Text(const YAML::Node& n) { return n && n.IsScalar() ? n.Scalar() : std::string(); }

// A bare integer counts nanoseconds, a text goes through the duration notation; anything
// else is left at zero.
Duration Timeout(const YAML::Node& n) {
  if (!n || !n.IsScalar()) return Duration(0);
  auto parsed = ParseDuration(n.Scalar());
  return parsed ? *parsed : Duration(0);
}

bool Active(const YAML::Node& n) {
  if (!n || !n.IsScalar()) return false;
  bool v = false;
  // decode reports an unreadable text by returning false, where as<bool>() would throw; such a job
  // stays inactive.
  return YAML::convert<bool>::decode(n, v) && v;
}

}  // namespace

std::string JobsPath() {
  const char* path = std::getenv("COUNTER_JOBS_CONFIG");
  return path == nullptr || *path == 0 ? std::string(kDefaultJobsPath) : std::string(path);
}

JobsFile DecodeJobs(std::string_view yaml) {
  JobsFile out;
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception&) {
    return out;
  }
  if (!root.IsMap()) return out;
  for (const auto& entry : root) {
    // Counts entries, not jobs: one without a record uses up a place too, so entries may exceed
    // the number of jobs but not kJobsLimit.
    if (out.entries == kJobsLimit) break;
    ++out.entries;
    if (!entry.first.IsScalar() || !entry.second.IsMap()) continue;
    // Looking up a missing key through a const node gives an undefined node and adds nothing to
    // the mapping.
    const YAML::Node& r = entry.second;
    out.jobs.push_back(Job{.Label = entry.first.Scalar(),
                           .Name = Text(r["name"]),
                           .Timeout = Timeout(r["timeout"]),
                           .Periodic = Text(r["periodic"]),
                           .Perform = Text(r["perform"]),
                           .Active = Active(r["active"]),
                           .Type = Text(r["type"])});
  }
  std::sort(out.jobs.begin(), out.jobs.end(), [](const Job& a, const Job& b) { return a.Label < b.Label; });
  return out;
}

base::Result<JobsFile> ReadJobs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  struct stat st {};
  if (!in || ::stat(path.c_str(), &st) != 0)
    return base::Fail(base::Code::kNotFound, "open " + path + ": no such file or not readable");
  // A directory may open without an error, so the kind is checked before anything is read.
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Code::kInvalid, "read " + path + ": not a regular file");
  if (static_cast<std::size_t>(st.st_size) > kJobsFileLimit)
    return base::Fail(base::Code::kInvalid,
                      "read " + path + ": larger than " + std::to_string(kJobsFileLimit) + " bytes");
  std::string text;
  // One byte over the limit, so that a file that grew after the size check is still noticed.
  text.resize(kJobsFileLimit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets only the eof and fail bits, which is the normal case here; gcount
  // then gives the real length.
  if (in.bad()) return base::Fail(base::Code::kInternal, "read " + path + ": read error");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kJobsFileLimit)
    return base::Fail(base::Code::kInvalid,
                      "read " + path + ": larger than " + std::to_string(kJobsFileLimit) + " bytes");
  JobsFile out = DecodeJobs(text);
  // Mode 0644 gives true and 0664 false. It is only reported; the jobs are returned either way.
  out.owner_only = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return out;
}

}  // namespace services::counters::scheduler
