/*
 * Expands ranges of codes, one per text line, into a flat zero-terminated table. LoadStripTable
 * feeds each line to one builder, whose first code carries over from line to line.
 */
#include "config/strip_table.h"

#include <cerrno>
#include <cstring>

#include "core/guarded.h"
#include "core/messages.h"
#include "text/blank_trim.h"

namespace volken {

std::string_view StripTable::view() const {
  const char* p = reinterpret_cast<const char*>(codes.data());
  return std::string_view(p, strnlen(p, codes.size()));
}

void StripTableBuilder::Append(uint8_t code) {
  // Room for 255 codes and the terminating zero.
  if (count_ < table_.codes.size() - 1) table_.codes[count_++] = code;
}

void StripTableBuilder::AddLine(std::string_view line) {
  std::string text(line);  // zero-terminated for the number reader
  int16_t number = static_cast<int16_t>(ReadNumber16(text.c_str()));
  if (number != 0) first_ = number;
  int16_t last = first_;
  // Without a second number the range is a single code; '176 223' adds 48 codes.
  if (text.size() >= 5) {
    int16_t second = static_cast<int16_t>(ReadNumber16(text.c_str() + 4));
    if (second != 0) last = second;
  }
  // An int counter can step past a last code of 32767 and end the loop, which an int16_t could
  // not. A last code below the first adds nothing.
  for (int code = first_; code <= last; ++code) Append(static_cast<uint8_t>(code & 0xFF));
}

StripTable LoadStripTable(RunContext& ctx) {
  StripTableBuilder builder;
  std::unique_ptr<Stream> f;
  if (ctx.settings.strip_table.empty()) {
    ExplainOpenFailure(ctx, "", ENOENT);
  } else {
    f = OpenOrExplain(ctx, ctx.settings.strip_table, "rt", ShareMode::kDenyWrite);
  }
  if (!f) Fatal(ctx, "Enable to read Strip characters table");
  std::string line;
  while (f->GetLine(&line, 255)) builder.AddLine(line);
  f->Close();
  return builder.table();
}

}  // namespace volken
