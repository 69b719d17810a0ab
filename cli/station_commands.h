// trevalon-cal for a station of several units: measure --all (every attached unit at once, one
// worker process per unit running this program with --serial) and watch (arrivals and removals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/cal_commands.h"

namespace cal {

// How often the workers and the requests to end are looked at.
constexpr std::uint32_t kWorkerPollMs = 50;

// measure [--save] --all: one result per unit (JSON Lines with --json), a summary line, and the
// exit status of exit_codes.h for a station (0 when every unit succeeded).
int MeasureAll(Console& console, const Options& options);

// The arguments a unit's worker runs with: the command line as given, without --all and --json,
// with --json and --serial SERIAL (the worker's output is read as JSON).
std::vector<std::string> WorkerArguments(const std::vector<std::string>& arguments, const std::string& serial);

// watch: each unit that arrives or leaves, until a request to end (the units attached at the
// start come first, as arrivals).
int Watch(Console& console, const Options& options);

}  // namespace cal
