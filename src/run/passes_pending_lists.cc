// Passes not built yet: they do nothing until their subsystem replaces
// this file.
#include "run/passes.h"

namespace volken {

void DecodeFileListCfg(RunContext&) {}
void SelectListsForArea(RunContext& ctx, uint16_t) { ctx.lists_for_area = 0; }
void AddRecordToLists(RunContext&, uint16_t) {}
void FinishAreaInLists(RunContext&, uint16_t) {}
void FinishGeneralLists(RunContext&) {}
void WriteAreaGroupFiles(RunContext&) {}

}  // namespace volken
