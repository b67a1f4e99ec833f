// Passes not built yet: they do nothing until their subsystem replaces
// this file.
#include "run/passes.h"

namespace volken {

void UpdateAreaReports(RunContext&) {}
void UpdateTopTenReports(RunContext&) {}

}  // namespace volken
