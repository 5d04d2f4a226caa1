#include "ops/unit.h"

namespace sq {

namespace {

/** Nothing but the overview built anew (after an open, a recovery, a join). */
void BuildGraph(TOperationContext&) {}

const TRegistration reg{{.Name = "BuildGraph", .BuildsOverview = true}, BuildGraph};

}  // namespace

}  // namespace sq
