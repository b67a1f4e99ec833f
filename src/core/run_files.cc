/*
 * Collects the names of files read and written in one list, then compares them by the file each
 * resolves to, not by spelling. Input and Output must come before Check, which marks clashing
 * outputs; Refused reports those marks.
 */
#include "core/run_files.h"

#include <unordered_map>
#include <utility>

#include "core/messages.h"

namespace volken {

void RunFiles::Input(const std::string& name, std::string what) {
  if (name.empty()) return;
  File f;
  f.name = name;
  f.what = std::move(what);
  files_.push_back(std::move(f));
}

RunFiles::Id RunFiles::Output(const std::string& name, std::string prefix, std::string writer) {
  if (name.empty()) return -1;
  File f;
  f.name = name;
  f.prefix = std::move(prefix);
  f.writer = std::move(writer);
  f.output = true;
  files_.push_back(std::move(f));
  // The id is an index into the list inputs share: after two inputs, the first output gets 2.
  // Entries must therefore never be removed or reordered.
  return static_cast<Id>(files_.size() - 1);
}

bool RunFiles::Refused(Id id) const {
  return id >= 0 && static_cast<size_t>(id) < files_.size() &&
         files_[static_cast<size_t>(id)].refused;
}

void RunFiles::Check(RunContext& ctx) {
  bool any_output = false;
  for (const File& f : files_) any_output = any_output || f.output;
  if (!any_output) return;
  Platform& p = ctx.platform;
  // The files by what they stand for (SameFileKey), each the first that
  // named it. Most names are existing files: QuickIdentify saves making
  // their paths canonical.
  std::unordered_map<std::string, size_t> inputs;
  // Inputs are all mapped first, so an output clashes even with an input named after it.
  for (size_t i = 0; i < files_.size(); ++i) {
    FileIdentity id;
    if (!files_[i].output && p.QuickIdentify(files_[i].name, &id) == 0)
      inputs.emplace(SameFileKey(id), i);
  }
  std::unordered_map<std::string, size_t> outputs;
  for (size_t i = 0; i < files_.size(); ++i) {
    File& f = files_[i];
    FileIdentity id;
    if (!f.output || p.QuickIdentify(f.name, &id) != 0) continue;
    std::string why;
    const std::string key = SameFileKey(id);
    // An output that does not exist yet passes here but is still compared by key below.
    if (id.exists && !id.regular) {
      why = id.directory ? " is a directory" : " is not a regular file";
    } else if (auto in = inputs.find(key); in != inputs.end()) {
      const File& input = files_[in->second];
      why = " is " + input.what;
      if (input.name != f.name) why += " (" + input.name + ")";
    } else if (auto out = outputs.find(key); out != outputs.end()) {
      why = " is already written by " + files_[out->second].writer;
    } else {
      // Only accepted outputs claim a key, so a third output of one file also names the first's
      // writer.
      outputs.emplace(key, i);
      continue;
    }
    f.refused = true;
    ++refusals_;
    ShowText(ctx, f.prefix + f.name + why, MessageClass::kFailure);
    // DatabaseOutputs::FinishFileDatabases reads this flag and then leaves the old databases in
    // place.
    ctx.output_failed = true;
  }
}

}  // namespace volken
