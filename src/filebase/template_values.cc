/*
 * Bundles borrowed pointers and copied run settings into one context for template expansion.
 */
#include "filebase/template_values.h"

namespace volken {

TemplateContext AreaTemplateContext(const RunContext& ctx, const Area* area,
                                    const FileHdrRecord* file) {
  TemplateContext t;
  t.file = file;
  // Points into the caller's area, which must outlive the context; a null area gives null here.
  t.area = area ? &area->record : nullptr;
  t.group = area ? &area->group : nullptr;
  t.ul_date = ctx.settings.uldate;
  t.count_digit = ctx.settings.count_digit;
  t.today = CalendarDate{ctx.stamp.day, ctx.stamp.month, ctx.stamp.year, ctx.stamp.weekday};
  return t;
}

}  // namespace volken
