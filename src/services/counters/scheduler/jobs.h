// The jobs file: a YAML mapping from a free label to a job record, read once at start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "services/counters/scheduler/duration.h"

namespace services::counters::scheduler {

inline constexpr std::string_view kDefaultJobsPath = "/www/tolm_go/jobs.yml";
inline constexpr std::size_t kJobsFileLimit = 1024 * 1024;
inline constexpr std::size_t kJobsLimit = 1000;

struct Job {
  std::string Label;  // the file's key; names the job's row
  std::string Name;
  Duration Timeout{0};
  std::string Periodic;  // exactly "daily" makes the job daily
  std::string Perform;
  bool Active = false;
  std::string Type;  // "pg" or "tolm"

  bool Daily() const { return Periodic == "daily"; }
};

struct JobsFile {
  std::vector<Job> jobs;    // every entry with a record, active or not, by label
  std::size_t entries = 0;  // every entry of the mapping
  bool owner_only = false;  // no one but its owner may write the file
};

// COUNTER_JOBS_CONFIG, or kDefaultJobsPath when it is empty or unset.
std::string JobsPath();

// The file's jobs; an error only when the file can't be read. A text that doesn't decode
// gives the jobs decoded despite it, possibly none.
base::Result<JobsFile> ReadJobs(const std::string& path);

// The jobs of a YAML text: a syntax error gives none; a field of the wrong kind stays at its
// zero value, the rest of its record is kept.
JobsFile DecodeJobs(std::string_view yaml);

}  // namespace services::counters::scheduler
