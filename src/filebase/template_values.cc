/*
 * Gathers what template expansion reads into one context, copying the run's settings and start
 * date but keeping the record pointers, which must outlive it.
 */
#include "filebase/template_values.h"

namespace volken {

TemplateContext RecordTemplateContext(const RunContext& ctx, const AreaRecord* area,
                                      const GroupRecord* group, const FileHdrRecord* file) {
  TemplateContext t;
  t.file = file;
  t.area = area;
  t.group = group;
  t.ul_date = ctx.settings.uldate;
  t.count_digit = ctx.settings.count_digit;
  t.today = CalendarDate{ctx.stamp.day, ctx.stamp.month, ctx.stamp.year, ctx.stamp.weekday};
  return t;
}

}  // namespace volken
