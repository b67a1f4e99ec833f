/*
 * Reads a template in pieces through the guarded stream and has its line ends checked afterwards.
 */
#include "lists/list_files.h"

#include "core/guarded.h"
#include "core/messages.h"

namespace volken {

bool ReadTemplate(RunContext& ctx, const std::string& name, std::string* text) {
  text->clear();
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, name, "rb", ShareMode::kDenyWrite);
  if (!f) return false;
  char piece[16 * 1024];
  for (;;) {
    const size_t got = GuardedRead(ctx, piece, 1, sizeof piece, *f);
    if (got == 0) break;
    text->append(piece, got);
  }
  // A zero read may be end of file or failure; the stream's error code decides.
  if (f->error() != 0) {
    ExplainOpenFailure(ctx, name, f->error());
    return false;
  }
  CheckLineEnds(ctx, name, *text);
  return true;
}

}  // namespace volken
