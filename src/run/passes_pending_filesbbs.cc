// Passes not built yet: they do nothing until their subsystem replaces
// this file.
#include "run/passes.h"

namespace volken {

void OpenFilesBbs(RunContext&, uint16_t) {}
void WriteFilesBbsEntry(RunContext&, uint16_t) {}
void FinishFilesBbsArea(RunContext&, uint16_t) {}
void UpdateRaHeader(RunContext&, uint16_t) {}

}  // namespace volken
