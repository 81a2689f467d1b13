#pragma once

#include <string_view>

#include "run/run_stages.h"

/// Exit codes of a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

/// The whole run: banner, confirmation, the sweep over the country table with its retries, and
/// the city list file. Gives the process exit code: 0 when the run completed or the user
/// declined, 1 when a download failed for good or the file could not be written.
int RunProgram(RunStages& stages, std::string_view geo_host);
