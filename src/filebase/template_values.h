// The values the template codes of an area's outputs read: the area and its
// group, the run's ULDATE and COUNTDIGIT, today's date from the run's start
// stamp.
#ifndef VOLKEN_FILEBASE_TEMPLATE_VALUES_H_
#define VOLKEN_FILEBASE_TEMPLATE_VALUES_H_

#include "core/area.h"
#include "core/context.h"
#include "template/template_expansion.h"

namespace volken {

// The template context for `area` (may be null: no area, as the general
// lists have) and `file` for the entry codes (may be null).
TemplateContext AreaTemplateContext(const RunContext& ctx, const Area* area,
                                    const FileHdrRecord* file);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_TEMPLATE_VALUES_H_
