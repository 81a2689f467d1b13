#pragma once

#include "run/run_world.h"

/// Exit codes of a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitSomeAnswersWithoutList = 2;

/// The whole run: a check that the city list can be written where it goes, the banner and
/// confirmation (unless settings say it was given beforehand), the sweep over the country table
/// with its retries, and the city list file. The console must be set up before. Gives the process
/// exit code: 0 when the run completed or the user declined; 1 when the city list could not be
/// written (found before the banner, or at the end), a download failed for good (the last line
/// before the blank one says why the last attempt failed), the host refused the client three
/// times in a row or asked for a wait of more than 120 s before the next request, the host's
/// certificate was refused, HTTPS could not be had for want of the TLS library, or the records
/// outgrew their bound; 2 when the run completed but some answers held no list of subsites: it
/// wrote its file when it found any record, and left the earlier file as it was when it found
/// none. What it shows goes through a RunOutput, quiet as the settings say.
int RunProgram(const RunWorld& world, const RunSettings& settings);
