#pragma once

#include <iosfwd>

#include "cli/script.h"

namespace sq::cli {

/**
 * --each: the script run on every file, script.Jobs at a time, each in a
 * process of its own (a fork of this one: a job's failure, memory and files
 * stay its own). Each job's standard output is passed on whole when it ends,
 * then one line on err says "done" or "failed" with the reason, and a summary
 * ends the run. 0 when every file succeeded, 1 otherwise; SIGINT, SIGTERM or
 * SIGHUP stop every job (each cancels and removes its files) and give 130.
 */
int RunEach(const TScript& script, std::ostream& out, std::ostream& err);

}  // namespace sq::cli
