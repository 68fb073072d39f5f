#pragma once

#include <ostream>

#include "SummaryReporter.h"

namespace keelson_bench {

// Runs what cannot be a timed benchmark (system call counts, which scan maps
// which library) for the figures whose benchmarks ran, then writes the
// figures as one Markdown table with the machine they were taken on.
// Returns false if a figure that ran missed its target.
bool WriteFigures(const SummaryReporter& inResults, std::ostream& out);

}  // namespace keelson_bench
