/*
 * Builds message texts from printf arguments and passes them on, to the log first and then to the
 * display. The class is looked up from the format while it is still at hand, otherwise from the
 * finished text. Lines reach the log once OpenLog has set ctx.log; before that, or when it failed,
 * they go to the display alone. The functions that end the run do so by throwing RunExit, so
 * destructors on the way out still run.
 */
#include "core/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace volken {

namespace {

constexpr size_t kLogBuffer = 5000;

}  // namespace

std::string FormatV(const char* format, va_list args) {
  char small[512];
  va_list copy;
  // The first vsnprintf uses up the list it is given; the copy leaves `args` intact for a second
  // pass.
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminating zero: 511 characters still fit the small buffer, 512 take the
  // second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatV(format, args);
  va_end(args);
  return s;
}

void OpenLog(RunContext& ctx) {
  int err = 0;
  ctx.log = Stream::Open(ctx.platform, "tivek.log", "ab", ShareMode::kDenyNone, &err, kLogBuffer,
                         /*guarded=*/false);
  // ctx.log is null here, so LogLine drops the line and the message still reaches the display.
  if (!ctx.log) ShowMessage(ctx, "Enable to open LOG file");
}

void LogLine(RunContext& ctx, const std::string& text) {
  if (!ctx.log) return;
  const LocalTime& t = ctx.stamp;
  std::string line =
      Format("%02d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  line += ' ';
  // A name or description holding ESC must not drive the terminal of
  // whoever reads the log (tail -f): its control bytes become '?'.
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20, turning
    // accented letters into '?'.
    const auto b = static_cast<unsigned char>(c);
    line += b < 0x20 || b == 0x7F ? '?' : c;
  }
  line += "\r\n";
  ctx.log->Put(line);  // write errors on the log are not checked
}

void ShowText(RunContext& ctx, const std::string& text, MessageClass cls) {
  LogLine(ctx, text);
  ctx.display->Message(text, cls);
}

void ShowText(RunContext& ctx, const std::string& text) { ShowText(ctx, text, ClassOfText(text)); }

void ShowMessage(RunContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  ShowText(ctx, text, ClassOfFormat(format, text));
}

void LogText(RunContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  LogLine(ctx, text);
}

void CheckLineEnds(RunContext& ctx, const std::string& name, std::string_view bytes) {
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i > 0 && bytes[i - 1] == '\r') continue;
    // insert reports true only for a name not yet in the set, which keeps the warning to one per
    // file.
    if (ctx.lf_warned.insert(name).second)
      ShowText(ctx, name + " has LF line ends; Remote Access expects CR LF");
    return;
  }
}

void Fatal(RunContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  FatalText(text);
}

// Nothing is shown or logged here: the text travels in the exception.
void FatalText(const std::string& text) { throw RunExit(1, text); }

void AbortRun(RunContext& ctx) {
  ShowText(ctx, "User aborted program");
  // The text is empty because the message has already been shown above.
  throw RunExit(1, std::string(), true);
}

}  // namespace volken
