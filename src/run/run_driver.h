#pragma once

#include "run/run_world.h"

/// Exit codes of a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitSomeAnswersWithoutList = 2;

/// The whole run: banner, confirmation (unless settings say it was given beforehand), the sweep
/// over the country table with its retries, and the city list file. The console must be set up
/// before. Gives the process exit code: 0 when the run completed or the user declined; 1 when a
/// download failed for good (the last line before the blank one says why the last attempt
/// failed), the host's certificate was refused, HTTPS could not be had for want of the TLS
/// library, the records outgrew their bound or the file could not be written; 2 when the run
/// completed but some answers held no list of subsites: it wrote its file when it found any record,
/// and left the earlier file as it was when it found none.
int RunProgram(const RunWorld& world, const RunSettings& settings);
