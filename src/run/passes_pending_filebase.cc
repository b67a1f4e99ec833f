// Passes not built yet: they do nothing until their subsystem replaces
// this file.
#include "run/passes.h"

namespace volken {

void OpenAreaFiles(RunContext&, uint16_t) {}
void ProcessAreaFiles(RunContext&, uint16_t) {}
void FinishAreaFiles(RunContext&, uint16_t) {}

}  // namespace volken
