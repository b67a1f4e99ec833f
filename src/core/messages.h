// Messages and the log "tivek.log".
//
// ShowMessage appends a message to the log and hands it to the status
// display with its class (core/message_table.h): the five-line message area
// of the status screen, or a plain line on standard output, and standard
// error for what needs action; LogText only appends. Log lines are
// "YYYY:MM:DD HH:MM:SS text" with the run's start stamp and an explicit
// CR LF; control bytes of the text (from names and descriptions) are written
// as '?'. Message texts are kept whole (the screen shows the first 78).
#ifndef VOLKEN_CORE_MESSAGES_H_
#define VOLKEN_CORE_MESSAGES_H_

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/message_table.h"

namespace volken {

// Opens "tivek.log" in the working directory for appending (created when
// missing), with a 5000-byte buffer. On failure shows "Enable to open LOG
// file" (also on stderr) and the run goes on without a log.
void OpenLog(RunContext& ctx);

void ShowMessage(RunContext& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogText(RunContext& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a finished text (never read as a format), classed by the
// table, or with the class its caller knows.
void ShowText(RunContext& ctx, const std::string& text);
void ShowText(RunContext& ctx, const std::string& text, MessageClass cls);
void LogLine(RunContext& ctx, const std::string& text);

// Ends the run with exit code 1 and the message as its fatal error: it is
// shown once the passes on the way out have put back what they hold.
[[noreturn]] void Fatal(RunContext& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void FatalText(const std::string& text);
// Shows "User aborted program" and ends the run with exit code 1 (aborted).
[[noreturn]] void AbortRun(RunContext& ctx);

// Text files Remote Access reads (header texts, templates) want CR LF line
// ends. When `bytes` (a piece of the file `name`) holds a bare LF, shows
// "%s has LF line ends; Remote Access expects CR LF" once per file and run;
// the bytes are used as they stand all the same.
void CheckLineEnds(RunContext& ctx, const std::string& name, std::string_view bytes);

// printf into a std::string, whole whatever its length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

}  // namespace volken

#endif  // VOLKEN_CORE_MESSAGES_H_
