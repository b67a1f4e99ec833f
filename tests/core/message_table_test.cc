// The table of messages stays whole: every message the sources show is in
// it, with a class, and docs/messages.md explains every entry.
#include "core/message_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef VOLKEN_SOURCE_DIR
#error "VOLKEN_SOURCE_DIR is the checkout (tests/core/CMakeLists.txt)"
#endif

namespace volken::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The end of a string or character literal that starts at `at`.
size_t SkipLiteral(const std::string& s, size_t at) {
  const char quote = s[at];
  size_t i = at + 1;
  while (i < s.size() && s[i] != quote) i += s[i] == '\\' ? 2 : 1;
  return i + 1;
}

// The source without its comments (literals kept as they are).
std::string WithoutComments(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '"' || s[i] == '\'') {
      const size_t end = SkipLiteral(s, i);
      out.append(s, i, end - i);
      i = end;
    } else if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i);
      if (i == std::string::npos) break;
      i += 2;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The arguments of the call whose '(' is at `open`, split at the commas
// between them.
Strings Arguments(const std::string& s, size_t open) {
  Strings args(1);
  int depth = 0;
  for (size_t i = open; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const size_t end = SkipLiteral(s, i);
      args.back().append(s, i, end - i);
      i = end;
      continue;
    }
    ++i;
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return args;
    } else if (c == ',' && depth == 1) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return args;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// The text of adjacent string literals ("a" "b").
std::string LiteralText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '"') continue;
    const size_t end = SkipLiteral(s, i);
    for (size_t k = i + 1; k + 1 < end; ++k) {
      if (s[k] == '\\' && k + 2 < end) ++k;
      out += s[k];
    }
    i = end - 1;
  }
  return out;
}

// `expr` split at an operator outside parentheses and literals.
Strings SplitTopLevel(const std::string& expr, char op) {
  Strings parts(1);
  int depth = 0;
  for (size_t i = 0; i < expr.size();) {
    const char c = expr[i];
    if (c == '"' || c == '\'') {
      const size_t end = SkipLiteral(expr, i);
      parts.back().append(expr, i, end - i);
      i = end;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && (c == op || (op == '?' && c == ':' && parts.size() > 1 &&
                                   expr.compare(i, 2, "::") != 0 && expr[i - 1] != ':'))) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
    ++i;
  }
  return parts;
}

// The formats an argument shows: a literal as it stands, the texts joined
// with '+' (a Format call gives its format, anything else is a %s), each
// branch of a ?: on its own.
Strings FormatsOf(const std::string& arg) {
  const Strings branches = SplitTopLevel(arg, '?');
  if (branches.size() > 1) {
    Strings out;
    for (size_t i = 1; i < branches.size(); ++i)
      for (const std::string& f : FormatsOf(branches[i])) out.push_back(f);
    return out;
  }
  std::string format;
  for (const std::string& part : SplitTopLevel(arg, '+')) {
    const std::string p = Trim(part);
    if (p.starts_with('"')) {
      format += LiteralText(p);
    } else if (p.starts_with("Format(") || p.starts_with("std::string(\"")) {
      const Strings inner = Arguments(p, p.find('('));
      format += Trim(inner[0]).starts_with('"') ? LiteralText(inner[0]) : "%s";
    } else {
      format += "%s";
    }
  }
  return {format};
}

struct Shown {
  std::string where;
  std::string format;
};

// The calls that show a message: which argument it is, and what the call
// adds to it.
struct Call {
  const char* name;
  size_t message;
  const char* then = "";
};
const Call kCalls[] = {
    {"ShowMessage", 1},
    {"ShowText", 1},
    {"Fatal", 1},
    {"FatalText", 0},
    // An area's failure (AreaFiles, AreaUpdate), a reader's warning.
    {"Fail", 0},
    {"warn", 0},
    // An output that could not be put in place: the text, then its name.
    {"Finish", 0, "%s"},
};

// Every message the sources under src/ show, with its format.
std::vector<Shown> ShownMessages() {
  std::vector<Shown> out;
  const fs::path src = fs::path(VOLKEN_SOURCE_DIR) / "src";
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cc" && ext != ".h") continue;
    const std::string name = e.path().filename().string();
    if (name.starts_with("messages.") || name.starts_with("message_table.")) continue;
    const std::string code = WithoutComments(ReadFile(e.path().string()));
    for (const Call& call : kCalls) {
      const std::string word = call.name;
      for (size_t at = code.find(word + "("); at != std::string::npos;
           at = code.find(word + "(", at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) ||
                       code[at - 1] == '_' || code[at - 1] == ':'))
          continue;
        const Strings args = Arguments(code, at + word.size());
        if (args.size() <= call.message) continue;
        const std::string where =
            e.path().lexically_relative(VOLKEN_SOURCE_DIR).string() + ":" +
            std::to_string(std::count(code.begin(), code.begin() + at, '\n') + 1);
        for (const std::string& f : FormatsOf(args[call.message]))
          out.push_back({where, f + call.then});
      }
    }
  }
  return out;
}

// A format of the sources is in the table when an entry prints it: every
// fixed character of it fixed in the entry too.
bool InTable(const std::string& format) {
  size_t fixed = 0;
  FormatMatches(format, "", false, &fixed);
  for (const MessageEntry& e : MessageTable()) {
    size_t entry_fixed = 0;
    if (FormatMatches(e.format, format, true, &entry_fixed) && entry_fixed >= fixed) return true;
  }
  return false;
}

TEST(MessageTable, EveryMessageOfTheSourcesIsInIt) {
  const std::vector<Shown> shown = ShownMessages();
  // The scan finds the calls (a broken scan would pass everything).
  ASSERT_GE(shown.size(), 80u);
  size_t checked = 0;
  for (const Shown& s : shown) {
    size_t fixed = 0;
    FormatMatches(s.format, "", false, &fixed);
    if (fixed == 0) continue;  // a text handed on: its makers are in the table
    ++checked;
    EXPECT_TRUE(InTable(s.format)) << s.where << ": \"" << s.format << "\" is not in the table";
  }
  EXPECT_GE(checked, 70u);
}

TEST(MessageTable, DocsExplainEveryEntry) {
  const std::string docs =
      ReadFile((fs::path(VOLKEN_SOURCE_DIR) / "docs" / "messages.md").string());
  ASSERT_FALSE(docs.empty());
  // Each entry is an item of its own: "- `format` — class. ...".
  for (const MessageEntry& e : MessageTable()) {
    const std::string item = "- `" + std::string(e.format) + "` \u2014 ";
    const size_t at = docs.find(item);
    EXPECT_NE(at, std::string::npos) << e.format << " is not an item of docs/messages.md";
    if (at == std::string::npos) continue;
    EXPECT_EQ(docs.compare(at + item.size(), std::strlen(MessageClassName(e.cls)),
                           MessageClassName(e.cls)),
              0)
        << e.format << ": its item does not say " << MessageClassName(e.cls);
  }
}

// Finished texts, built by their callers, find their entries: the one with
// the most fixed characters wins.
TEST(MessageTable, ClassOfAFinishedText) {
  const struct {
    const char* text;
    MessageClass cls;
  } cases[] = {
      {"Opening FILES.BBS : one\\files.bbs", MessageClass::kProgress},
      // A name that holds " is " stays what its message is.
      {"Opening FILES.BBS : C:\\this is the list", MessageClass::kProgress},
      {"Decoding Area .... : 12 Utilities", MessageClass::kProgress},
      {"Decoding Area .... : 12 What is new", MessageClass::kProgress},
      {"File is locked by another program : C:\\RA\\FILES.RA", MessageClass::kProgress},
      {"FILES.RA is held by dosemu2.bin (process 4242)", MessageClass::kProgress},
      {"Area Write locked 0", MessageClass::kProgress},
      {"Unknown keyword in volken.cfg line 9 : ADDHEADRA 1", MessageClass::kWarning},
      {"WRAP in volken.cfg line 8 is not a number : WRAPPING 1", MessageClass::kWarning},
      {"Switch /Q ignored", MessageClass::kWarning},
      {"-F reads its number from -L20", MessageClass::kWarning},
      {"Cannot open strip.tbl (/srv/bbs/strip.tbl) : No such file or directory",
       MessageClass::kWarning},
      {"Filelist 001 : all.lst is the main configuration file (volken.cfg)",
       MessageClass::kFailure},
      {"Filelist 002 : all.lst is already written by filelist 001", MessageClass::kFailure},
      {"Area 3 : FILES.BBS files\\files.bbs is a directory", MessageClass::kFailure},
      {"Error in writing filelist 003 : all.lst", MessageClass::kFailure},
      {"Unable to open Stat configuration : top.cfg ", MessageClass::kFailure},
      {"Error in updating header file", MessageClass::kFatal},
      {"Enable to create filelist top 001 all.lst area.txt", MessageClass::kFatal},
      {"Waited 10 minutes for C:\\RA\\FILES.RA : giving up", MessageClass::kFatal},
      {"Not enough room to update RA Header", MessageClass::kFatal},
      // Nothing new passes unseen.
      {"A message nobody wrote down", MessageClass::kWarning},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassOfText(c.text), c.cls) << c.text;
}

TEST(MessageTable, FormatsMatchWhatTheyPrint) {
  const struct {
    const char* format;
    const char* text;
    bool matches;
  } cases[] = {
      {"Area Write locked %d", "Area Write locked 0", true},
      {"Area Write locked %d", "Area Write locked -12", true},
      {"Area Write locked %d", "Area Write locked ", false},
      {"Area Write locked %d", "Area Write locked x", false},
      {"Filelist %03d : %s", "Filelist 007 : a : b", true},
      {"error %04X", "error 07FF", true},
      {"Decoding Area .... : %d %*.*s", "Decoding Area .... : 3 ", true},
      {"100%% sure", "100% sure", true},
      {"%s is held by %s (process %d)", "a (b) is held by x (process 5)", true},
      {"Successful Terminated", "Successful Terminated ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMatches(c.format, c.text), c.matches) << c.text;
}

}  // namespace
}  // namespace volken::test
