// The passes the run driver calls at its fixed points, in run order. Each
// lives in its subsystem; passes_pending.cc holds those not built yet, which
// do nothing.
#ifndef VOLKEN_RUN_PASSES_H_
#define VOLKEN_RUN_PASSES_H_

#include <cstdint>

#include "run/context.h"

namespace volken {

// Start of the run.
void DecodeFileListCfg(RunContext& ctx);  // with /N
// Per area.
void SelectListsForArea(RunContext& ctx, uint16_t n);
void OpenFilesBbs(RunContext& ctx, uint16_t n);
void OpenAreaFiles(RunContext& ctx, uint16_t n);
void ShowAreaStatus(RunContext& ctx, uint16_t n);
void ProcessAreaFiles(RunContext& ctx, uint16_t n);
void FinishAreaInLists(RunContext& ctx, uint16_t n);
void FinishFilesBbsArea(RunContext& ctx, uint16_t n);
void FinishAreaFiles(RunContext& ctx, uint16_t n);
// Called by the per-area file pass for each record, and by FinishAreaFiles.
void WriteFilesBbsEntry(RunContext& ctx, uint16_t n);
void AddRecordToLists(RunContext& ctx, uint16_t n);
void UpdateRaHeader(RunContext& ctx, uint16_t n);
// End of the run.
void FinishGeneralLists(RunContext& ctx);
void UpdateAreaReports(RunContext& ctx);
void UpdateTopTenReports(RunContext& ctx);
void WriteAreaGroupFiles(RunContext& ctx);

}  // namespace volken

#endif  // VOLKEN_RUN_PASSES_H_
