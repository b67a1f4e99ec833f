// The values the template codes of an area's outputs read: the area and its
// group, the run's ULDATE and COUNTDIGIT, today's date from the run's start
// stamp.
#ifndef VOLKEN_FILEBASE_TEMPLATE_VALUES_H_
#define VOLKEN_FILEBASE_TEMPLATE_VALUES_H_

#include "core/area.h"
#include "core/context.h"
#include "template/template_expansion.h"

namespace volken {

// The template context of the records given, each may be null: `area` and
// its `group` (the general lists have none), `file` for the entry codes.
TemplateContext RecordTemplateContext(const RunContext& ctx, const AreaRecord* area,
                                      const GroupRecord* group, const FileHdrRecord* file);
// The same for the area the run is on (may be null: no area).
inline TemplateContext AreaTemplateContext(const RunContext& ctx, const Area* area,
                                           const FileHdrRecord* file) {
  return RecordTemplateContext(ctx, area ? &area->record : nullptr, area ? &area->group : nullptr,
                               file);
}

}  // namespace volken

#endif  // VOLKEN_FILEBASE_TEMPLATE_VALUES_H_
