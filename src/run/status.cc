// The status screen's values for the area being processed.
#include "screen/status.h"

#include "run/passes.h"

namespace volken {

void ShowAreaStatus(RunContext& ctx, uint16_t n) {
  const RunSettings& s = ctx.settings;
  AreaStatusValues v;
  v.area_number = n;
  v.area_name = ctx.area.name();
  v.wrap = s.wrap;
  v.strip_high = s.strip_high;
  v.export_files_bbs = s.export_bbs;
  v.add_header_ra = s.add_header_ra;
  v.do_wrap = s.dowrap;
  v.update_file_base = s.update;
  // The lists are the blocks after the defaults block; 0 without /N.
  v.list_count = (s.make_lists && ctx.list_blocks > 0) ? ctx.list_blocks - 1 : 0;
  v.lists_for_area = s.make_lists ? ctx.lists_for_area : 0;
  ShowAreaStatus(ctx.screen, v);
  if (ctx.refresh_display) ctx.refresh_display(false);
}

}  // namespace volken
