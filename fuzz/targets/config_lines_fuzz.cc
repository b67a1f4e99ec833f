// Main configuration lines: every line of the input through ApplyConfigLine,
// GetKeywordValue, ParseDriveLine and IsMainConfigLine, and the whole input
// as a configuration file through ApplyConfigFile.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/main_config.h"
#include "core/settings.h"
#include "fuzz_support.h"
#include "platform/stream.h"
#include "text/blank_trim.h"

namespace {

using namespace volken;

// Called after each line and again after the whole file, so a setting that breaks a limit is
// reported at the line that set it, before a later line can overwrite it.
void CheckTexts(const RunSettings& s) {
  for (const std::string* t : {&s.ra_area_cfg, &s.ra_base_path, &s.strip_table, &s.ra_header,
                               &s.grp_path, &s.cd_files_bbs, &s.logo, &s.fbbsfmt})
    FUZZ_CHECK(t->size() <= 255, "a text value longer than a line");
  for (const auto& [letter, dir] : s.drives) {
    FUZZ_CHECK(letter >= 'A' && letter <= 'Z', "a drive that is no letter");
    FUZZ_CHECK(!dir.empty() && dir.size() <= 255, "a drive directory empty or too long");
  }
}

// Lines build on each other: `s` carries the settings of all earlier calls, while `fbbsfmt` starts
// empty for each line.
void CheckLine(const std::string& raw, RunSettings& s) {
  std::vector<std::string> fbbsfmt;
  const bool known = ApplyConfigLine(raw, s, &fbbsfmt);
  std::string cleaned = raw;
  // Cuts the text at its first zero byte, so "WRAP", a zero byte and "X" leave 4 bytes; without a
  // zero byte the length stays as it is.
  cleaned.resize(strnlen(cleaned.c_str(), cleaned.size()));
  CleanCfgLine(cleaned);
  // A line that is empty after cleaning must count as known, although it holds no keyword.
  FUZZ_CHECK(known == (cleaned.empty() || IsMainConfigLine(cleaned)),
             "ApplyConfigLine and IsMainConfigLine disagree");
  if (std::optional<std::string> v = GetKeywordValue(cleaned)) {
    // Strictly shorter, so a value can never be the whole line, and an empty line may not yield
    // one at all.
    FUZZ_CHECK(v->size() < cleaned.size(), "a value longer than its line");
    FUZZ_CHECK(cleaned.find(*v) != std::string::npos, "a value that is not in its line");
  }
  char letter = 0;
  std::string dir;
  if (ParseDriveLine(cleaned, &letter, &dir)) {
    FUZZ_CHECK(letter >= 'A' && letter <= 'Z', "a drive that is no letter");
    // The test for empty has to stand beside the search, since find() reports an empty string as
    // found at 0.
    FUZZ_CHECK(!dir.empty() && cleaned.find(dir) != std::string::npos, "a drive directory");
  }
  CheckTexts(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RunSettings by_lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    // A piece holds at most 255 bytes, its LF included: 600 bytes without an LF become pieces of
    // 255, 255 and 90, each applied as a line of its own. The comparison at the end relies on
    // ApplyConfigFile dividing the text with the same effect.
    if (end - from > 255) end = from + 255;
    CheckLine(text.substr(from, end - from), by_lines);
    from = end;
  }

  fuzz::Scratch scratch;
  scratch.Write("volken.cfg", text);
  fuzz::SandboxPlatform platform(scratch.path());
  int err = 0;
  std::unique_ptr<Stream> f =
      Stream::Open(platform, "volken.cfg", "rt", ShareMode::kDenyWrite, &err);
  FUZZ_CHECK(f != nullptr, "the configuration file cannot be opened");
  RunSettings by_file;
  std::vector<std::string> fbbsfmt;
  int unknown = 0;
  ApplyConfigFile(*f, "volken.cfg", by_file, &fbbsfmt, [&unknown](const std::string& message) {
    FUZZ_CHECK(message.rfind("Unknown keyword in volken.cfg line ", 0) == 0 ||
                   message.rfind("Bad DRIVE line in volken.cfg line ", 0) == 0 ||
                   message.find(" in volken.cfg line ") != std::string::npos,
               "a warning of another form");
    ++unknown;
  });
  CheckTexts(by_file);
  // The file is its lines: the same settings either way.
  FUZZ_CHECK(by_file.ra_area_cfg == by_lines.ra_area_cfg && by_file.logo == by_lines.logo &&
                 by_file.drives == by_lines.drives && by_file.wrap == by_lines.wrap &&
                 by_file.giga_high == by_lines.giga_high,
             "the file and its lines give different settings");
  return 0;
}
