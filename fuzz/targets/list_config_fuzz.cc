// List blocks: DecodeFileListCfg on a configuration file with its
// templates, area list files and stamps beside it, then the lists' passes
// on a few areas and records, in a scratch directory.
//
// Input: a bundle (fuzz_support.h): "volken.cfg" is the configuration
// file; "FILES.RA" holds up to 8 area records the lists are offered and
// "records" up to 32 header records each of them takes, with "descs"
// their descriptions (separated by zero bytes); every other file is
// written as it is (templates, area lists, stamps).
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/guarded.h"
#include "filebase/area_consumer.h"
#include "filebase/file_pass.h"
#include "fuzz_support.h"
#include "lists/file_lists.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  volken::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volken;
  const fuzz::Bundle b =
      fuzz::ParseBundle(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fuzz::Find(b, "volken.cfg")) return 0;
  {
    fuzz::Scratch scratch;
    scratch.Write(b);
    fuzz::SandboxPlatform platform(scratch.path());
    RunContext ctx(platform);
    ctx.stamp = fuzz::SandboxPlatform::FixedTime();
    ctx.settings.cfg_name = "volken.cfg";
    try {
      std::unique_ptr<FileLists> lists = DecodeFileListCfg(ctx, "volken.cfg");
      std::unique_ptr<Stream> stats;
      if (lists->needs_area_stats_file())
        stats = GuardedOpen(ctx, "AREATMP.STC", "wb+", ShareMode::kDenyNone);
      std::vector<FileHdrRecord> records;
      if (const std::string* r = fuzz::Find(b, "records")) {
        for (size_t at = 0; at + FileHdrRecord::kSize <= r->size() && records.size() < 32;
             at += FileHdrRecord::kSize) {
          records.emplace_back();
          std::memcpy(records.back().b.data(), r->data() + at, FileHdrRecord::kSize);
        }
      }
      std::vector<std::string> descs;
      if (const std::string* d = fuzz::Find(b, "descs")) {
        size_t from = 0;
        while (from <= d->size()) {
          size_t zero = d->find('\0', from);
          if (zero == std::string::npos) zero = d->size();
          descs.push_back(d->substr(from, zero - from));
          from = zero + 1;
        }
      }
      const DescSettings ds = DescSettingsOf(ctx.settings);
      std::string layout;
      if (const std::string* areas = fuzz::Find(b, "FILES.RA")) {
        for (size_t at = 0, n = 1; at + AreaRecord::kSize <= areas->size() && n <= 8;
             at += AreaRecord::kSize, ++n) {
          Area area;
          area.number = static_cast<uint16_t>(n);
          std::memcpy(area.record.b.data(), areas->data() + at, AreaRecord::kSize);
          if (!area.record.in_use()) continue;
          if (lists->SelectListsForArea(ctx, area) > 0) {
            int prev = 0;
            for (size_t i = 0; i < records.size(); ++i) {
              const std::string& desc = i < descs.size() ? descs[i] : std::string();
              PassRecord pr(records[i], desc, ds, layout);
              pr.prev_name_length = prev;
              pr.position = static_cast<int64_t>(i * FileHdrRecord::kSize);
              lists->Take(ctx, pr);
              prev = records[i].name_length();
            }
          }
          lists->FinishAreaInLists(ctx, area, stats.get());
        }
      }
      lists->FinishGeneralLists(ctx);
      lists->CommitLists(ctx);
      if (!ctx.output_failed) lists->WriteLastRunStamps(ctx);
    } catch (const RunExit&) {
    }
    // Nothing is left under a temporary name, whether the lists were put in
    // place or the run ended on the way.
    std::string input(reinterpret_cast<const char*>(data), size);
    for (char& c : input) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (input.find("vtmp") == std::string::npos) {
      for (const auto& [name, bytes] : scratch.Snapshot())
        FUZZ_CHECK(name.size() < 5 || name.compare(name.size() - 5, 5, ".vtmp") != 0,
                   "a temporary list file left behind: " + name);
    }
  }
  FUZZ_CHECK(fuzz::NoDescriptorLeft(), "descriptors left open");
  return 0;
}
