/*
 * Reads a template into memory in blocks, and reduces a file name to a key under which different
 * spellings of one file compare equal.
 */
#include "lists/list_files.h"

#include <cctype>
#include <filesystem>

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
  // Both end of file and a failed read can end the loop, so the stream's error decides. On failure
  // *text keeps what was read before it.
  if (f->error() != 0) {
    ExplainOpenFailure(ctx, name, f->error());
    return false;
  }
  CheckLineEnds(ctx, name, *text);
  return true;
}

std::string SameFileKey(RunContext& ctx, const std::string& name) {
  std::string host;
  // A name that cannot be mapped still gets a key, from its own spelling.
  if (ctx.platform.HostPath(name, &host) != 0) host = name;
  std::filesystem::path p = std::filesystem::path(host).lexically_normal();
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (!ec) p = abs.lexically_normal();
  std::string file = p.filename().string();
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (p.parent_path() / file).string();
}

}  // namespace volken
