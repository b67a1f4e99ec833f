// Every message the run can show, with its class: what it means to the
// sysop who reads it later (in a cron mail, the journal, the log).
//
//   progress  the run at work; nothing to do
//   warning   something the sysop should know or mend; the run goes on
//   failure   an output could not be written (or an update was left undone);
//             the run goes on and ends with "Terminated with errors", exit 2
//   fatal     the run stops with exit code 1; the lines of a fatal message
//             that come before its last line are fatal too
//
// Without a terminal every line that is not progress also goes to standard
// error, so that a good night mails nothing. docs/messages.md explains each
// message and what to do about it.
//
// The table is keyed by the message's format text, as its caller writes it:
// a text that reaches ShowText whole (built by concatenation) is matched
// against the formats, each conversion (%s, %d, %03d, %04X, %*.*s ...)
// standing for what it prints. A text that matches none is a warning, so
// that nothing new goes unseen.
#ifndef VOLKEN_CORE_MESSAGE_TABLE_H_
#define VOLKEN_CORE_MESSAGE_TABLE_H_

#include <span>
#include <string_view>

namespace volken {

enum class MessageClass { kProgress, kWarning, kFailure, kFatal };

struct MessageEntry {
  const char* format;
  MessageClass cls;
};

// The whole table, in the order docs/messages.md follows.
std::span<const MessageEntry> MessageTable();

// The class of a message shown with this format; a format that is not in the
// table is classed by the finished `text`.
MessageClass ClassOfFormat(const char* format, std::string_view text);
// The class of a finished text: the entry that matches it with the most
// fixed characters (so that "Opening FILES.BBS : %s" wins over "%s is %s").
MessageClass ClassOfText(std::string_view text);

// Whether `text` is what `format` prints for some values: a conversion
// matches what it prints (digits with an optional sign for %d, hex digits
// for %X, any text for %s); "%%" is a '%'. With `any_conversion`, every
// conversion matches any text (for comparing one format with another).
// *fixed (when given) is the number of fixed characters of the format.
bool FormatMatches(std::string_view format, std::string_view text, bool any_conversion = false,
                   size_t* fixed = nullptr);

// "progress", "warning", "failure", "fatal".
const char* MessageClassName(MessageClass cls);

}  // namespace volken

#endif  // VOLKEN_CORE_MESSAGE_TABLE_H_
