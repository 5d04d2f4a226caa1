#include "ops/unit.h"

namespace sq {

namespace {

/** Nothing but the overview built anew (after an open, a recovery, a join). */
void BuildGraph(TOperationContext&) {}

const TRegistration reg{{.Name = "BuildGraph", .BuildsOverview = true}, BuildGraph};

const TCatalogueRegistration texts{
    {"Operations", "BuildGraph", "Caption", "Построение графика", "Creating graph"},
};

}  // namespace

}  // namespace sq
