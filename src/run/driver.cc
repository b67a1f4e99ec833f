#include "run/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "config/main_config.h"
#include "config/strip_table.h"
#include "core/area.h"
#include "core/context.h"
#include "core/guarded.h"
#include "core/messages.h"
#include "db/database_outputs.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "filebase/files_bbs.h"
#include "lists/file_lists.h"
#include "platform/dos_path.h"
#include "reports/area_reports.h"
#include "reports/top_ten_report.h"
#include "run/command_line.h"
#include "run/display.h"
#include "screen/screen.h"
#include "screen/status.h"

namespace volken {

namespace {

constexpr int kMaxArea = 65535;

// The run from its start sequence to its end: what the driver owns (the
// Remote Access configuration files, the area loop) and the order of the
// passes, which only the driver knows.
class Run {
 public:
  Run(RunContext& ctx, ScreenDisplay& display) : ctx_(ctx), display_(display) {}

  void Start(const CommandLine& command_line);
  void AreaLoop();
  void End(const std::optional<RectBuffer>& saved);
  // Every file the driver holds, closed (the exit path).
  void CloseFiles();

 private:
  void LoadLogo();
  void FetchGroup(Area& area);
  AreaJobs JobsFor(const Area& area) const;
  void SurveyAreas();
  void ProcessArea(const Area& area, UpdateChain& updates);
  void UpdateAgain(const Area& area, UpdateChain& updates);
  void ShowAreaStatus(const Area& area);

  RunContext& ctx_;
  ScreenDisplay& display_;
  std::unique_ptr<Stream> area_cfg_;    // VOLKENCFGPATH, open for the whole run
  std::unique_ptr<Stream> group_cfg_;   // GRPPATH, open for the whole run
  std::unique_ptr<Stream> area_stats_;  // AREATMP.STC, when statistics are requested
  FilePass file_pass_;
  std::unique_ptr<DatabaseOutputs> databases_;  // with /N: the lists' DATABASE lines
  std::unique_ptr<FileLists> lists_;            // with /N
  // Set by the file-list configuration and its passes.
  int list_blocks_ = 0;  // blocks read, the defaults block included
  bool area_stats_requested_ = false;
  // From the area configuration as the run starts: its records (whose
  // leftovers are settled then) and the areas the run will update.
  uint16_t areas_settled_ = 0;
  std::vector<uint16_t> updates_;
};

// The LOGO image: its first 4000 bytes become the status screen (a shorter
// file leaves the rest of the screen blank).
void Run::LoadLogo() {
  const std::string& name = ctx_.settings.logo;
  std::unique_ptr<Stream> f = OpenOrExplain(ctx_, name, "rb", ShareMode::kDenyNone);
  if (!f) Fatal(ctx_, "Enable to open LOGO file : %s", name.c_str());
  std::vector<uint8_t> image(Screen::kBytes);
  const size_t got = f->Read(image.data(), 1, image.size());
  if (f->error() != 0) {
    ExplainOpenFailure(ctx_, name, f->error());
    Fatal(ctx_, "Enable to open LOGO file : %s", name.c_str());
  }
  LoadScreenImage(display_.screen(), std::span<const uint8_t>(image.data(), got));
}

// The group record of an area: read for a group number from 1 to 32767 when
// the group file holds it; otherwise the area has an empty group record (an
// earlier area's group must not show up in its texts or database records).
void Run::FetchGroup(Area& area) {
  area.group.Clear();
  const uint16_t g = area.record.group();
  if (g == 0 || static_cast<int16_t>(g - 1) < 0) return;
  int64_t offset = static_cast<int64_t>(g - 1) * GroupRecord::kSize;
  if (group_cfg_->Seek(offset, SEEK_SET) != 0) return;
  GroupRecord r;
  if (GuardedRead(ctx_, r.b.data(), GroupRecord::kSize, 1, *group_cfg_) == 1) area.group = r;
}

// The jobs of an area: /E, /U and the header text only within /F../L
// (compared unsigned); the lists for any area they take.
AreaJobs Run::JobsFor(const Area& area) const {
  const RunSettings& s = ctx_.settings;
  AreaJobs jobs;
  const bool in_range = area.number >= s.first_area && area.number <= s.last_area;
  jobs.export_bbs = in_range && s.export_bbs != 0;
  jobs.update = in_range && s.update != 0;
  jobs.header_text = in_range && s.add_header_ra != 0;
  jobs.lists = 0;
  return jobs;
}

void Run::ShowAreaStatus(const Area& area) {
  const RunSettings& s = ctx_.settings;
  AreaStatusValues v;
  v.area_number = area.number;
  v.area_name = area.record.name();
  v.wrap = s.wrap;
  v.strip_high = s.strip_high;
  v.export_files_bbs = area.jobs.export_bbs;
  v.add_header_ra = area.jobs.header_text;
  v.do_wrap = s.dowrap;
  v.update_file_base = area.jobs.update;
  // The lists are the blocks after the defaults block; 0 without /N.
  v.list_count = (s.make_lists && list_blocks_ > 0) ? list_blocks_ - 1 : 0;
  v.lists_for_area = s.make_lists ? area.jobs.lists : 0;
  display_.ShowArea(v);
}

void Run::Start(const CommandLine& command_line) {
  RunSettings& s = ctx_.settings;
  if (command_line.action == CommandLine::Action::kUsage) {
    PrintUsage(stdout);
    throw RunExit(1);
  }
  for (const std::string& note : command_line.notes) ShowText(ctx_, note);
  ReadMainConfig(ctx_);
  // The current drive, for names that begin with a backslash.
  ctx_.platform.SetCurrentDrive(DriveOf(s.ra_area_cfg));

  // One run per installation, before anything is created or changed.
  if (!s.ra_area_cfg.empty() && ctx_.platform.TakeRunLock(s.ra_area_cfg) == EACCES)
    Fatal(ctx_, "volken is already running on this installation");

  LoadLogo();
  display_.Enter();

  s.strip_codes = std::string(LoadStripTable(ctx_).view());
  if (s.make_lists) {
    databases_ = std::make_unique<DatabaseOutputs>();
    lists_ = DecodeFileListCfg(ctx_, s.cfg_name, databases_.get());
    list_blocks_ = lists_->block_count();
    area_stats_requested_ = lists_->area_stats_requested();
  }
  LogText(ctx_, "Current configuration : %s", s.cfg_name.c_str());

  area_cfg_ = OpenOrExplain(ctx_, s.ra_area_cfg, "rb", ShareMode::kDenyNone);
  if (!area_cfg_) Fatal(ctx_, "Enable to open RA area configuration file");
  group_cfg_ = OpenOrExplain(ctx_, s.grp_path, "rb", ShareMode::kDenyNone);
  if (!group_cfg_) Fatal(ctx_, "Enable to open RA group configuration file");
  // A list with NTOPAREA writes its records there even when no report is
  // asked for.
  if (area_stats_requested_ || (lists_ && lists_->needs_area_stats_file())) {
    area_stats_ = OpenOrExplain(ctx_, "AREATMP.STC", "wb+", ShareMode::kDenyNone);
    if (!area_stats_) Fatal(ctx_, "Enable to open 'AREATMP.STC' statistics file");
  }
  if (s.last_area == 0) s.last_area = 65535;
  SurveyAreas();
}

// Every record of the area configuration, before the area loop: the
// leftovers of interrupted runs are settled for all of them, whatever the
// switches and the /F../L range (a leftover must not wait for a run that
// opens its area), and the areas the run will update are noted, so that an
// intent file is made ahead only for one of them.
void Run::SurveyAreas() {
  Area area;
  int number = 0;
  while (number < kMaxArea &&
         GuardedRead(ctx_, area.record.b.data(), AreaRecord::kSize, 1, *area_cfg_) == 1) {
    area.number = static_cast<uint16_t>(++number);
    if (area.record.in_use() && JobsFor(area).update) updates_.push_back(area.number);
  }
  areas_settled_ = static_cast<uint16_t>(number);
  if (!ctx_.settings.ra_base_path.empty()) SettleAllLeftovers(ctx_, areas_settled_);
  if (area_cfg_->Seek(0, SEEK_SET) != 0) Fatal(ctx_, "Enable to open RA area configuration file");
}

// One area in use: its FILES.BBS, its file base, the pass with the
// consumers chosen for it, then the area's completion. On the way out of a
// failure the objects put back what they hold: the file base's backups
// first, then the FILES.BBS.
void Run::ProcessArea(const Area& area, UpdateChain& updates) {
  std::optional<FilesBbsExport> files_bbs;
  if (area.jobs.export_bbs) files_bbs.emplace(ctx_, area);
  // A record the area configuration gained during the run.
  if (area.number > areas_settled_)
    SettleLeftovers(ctx_, AreaFileNamesFor(ctx_.settings.ra_base_path, area.number), area.number);
  AreaFiles files;
  OpenAreaFiles(ctx_, area, files, updates);
  ShowAreaStatus(area);

  std::vector<AreaConsumer*> consumers;
  if (files_bbs && files_bbs->active()) consumers.push_back(&*files_bbs);
  if (area.jobs.lists > 0) consumers.push_back(lists_.get());
  const AreaStats stats = file_pass_.ProcessAreaFiles(ctx_, area, files, consumers);

  if (list_blocks_ > 0) lists_->FinishAreaInLists(ctx_, area, area_stats_.get());
  if (files_bbs) files_bbs->Finish(ctx_, stats);
  if (!FinishAreaFiles(ctx_, area, files, stats, updates)) UpdateAgain(area, updates);
}

// Another program wrote into the area's file base while it was updated
// (a node registering a download just as the files were moved aside): its
// update was put back, with that write, and is made again, for the file
// base alone (the outputs of the area are written).
void Run::UpdateAgain(const Area& area, UpdateChain& updates) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ShowMessage(ctx_,
                "Area %d was written by another program during its update : updating it again",
                area.number);
    AreaFiles files;
    OpenAreaFiles(ctx_, area, files, updates);
    const AreaStats stats = file_pass_.ProcessAreaFiles(ctx_, area, files, {});
    if (FinishAreaFiles(ctx_, area, files, stats, updates)) return;
  }
  // The update that was asked for did not happen: the run says so at its end.
  ShowMessage(ctx_, "Area %d kept changing during its update : left as it was", area.number);
  ctx_.output_failed = true;
}

void Run::AreaLoop() {
  // Each area's update is committed as the next one begins; leaving the
  // loop through a failure, the chain commits or puts back what it holds
  // before the failure is shown.
  UpdateChain updates(ctx_, updates_);
  Area area;
  int number = 1;
  while (GuardedRead(ctx_, area.record.b.data(), AreaRecord::kSize, 1, *area_cfg_) == 1) {
    if (number > kMaxArea) {
      // Area numbers are 16-bit: a further record would be area 1 again.
      ShowMessage(ctx_, "More than 65535 areas : the rest is ignored");
      break;
    }
    area.number = static_cast<uint16_t>(number);
    if (area.record.in_use()) {
      FetchGroup(area);
      area.jobs = JobsFor(area);
      if (list_blocks_ > 0) area.jobs.lists = lists_->SelectListsForArea(ctx_, area);
      if (area.jobs.any()) ProcessArea(area, updates);
    }
    ++number;
    area.record.Clear();
  }
  // The directories are looked up no more than a few times from here on.
  ctx_.platform.EndDirectoryCache();
  updates.Finish();
}

void Run::End(const std::optional<RectBuffer>& saved) {
  if (lists_) {
    lists_->FinishGeneralLists(ctx_);
    // The statistics reports, when a list asks for them.
    if (area_stats_requested_) UpdateAreaReports(ctx_, *lists_, *area_cfg_, area_stats_);
    if (lists_->top_ten_requested()) UpdateTopTenReports(ctx_, *lists_, *area_cfg_);
    lists_->CommitLists(ctx_);
  }
  if (databases_) {
    databases_->WriteAreaGroupFiles(ctx_, *lists_, *area_cfg_, *group_cfg_);
    databases_->FinishFileDatabases(ctx_);
  }
  // Only a run that listed everything moves the last-run window on; a stamp
  // that cannot be written is a failed output too, so it comes before the
  // final message.
  if (lists_ && !ctx_.output_failed) lists_->WriteLastRunStamps(ctx_);
  // A run that went through but could not write an output says so.
  ShowMessage(ctx_, ctx_.output_failed ? "Terminated with errors" : "Successful Terminated");
  CloseFiles();
  display_.SlideOutTo(saved);
}

void Run::CloseFiles() {
  area_cfg_.reset();
  group_cfg_.reset();
  area_stats_.reset();
  lists_.reset();  // unfinished lists: the old files stay
  databases_.reset();
}

}  // namespace

int VolkenMain(int argc, const char* const* argv, Platform& platform) {
  RunContext ctx(platform);
  // The command line is read first: --help and --version touch nothing.
  const CommandLine command_line = ParseCommandLine(argc, argv, ctx.settings);
  if (command_line.action == CommandLine::Action::kHelp) {
    PrintUsage(stdout);
    return 0;
  }
  if (command_line.action == CommandLine::Action::kVersion) {
    PrintVersion(stdout);
    return 0;
  }
  ScreenDisplay display;
  ctx.display = &display;
  int code = 0;
  bool done = false;
  {
    Run run(ctx, display);
    try {
      ctx.settings.cfg_name = command_line.cfg_name;
      ctx.stamp = platform.Now();
      OpenLog(ctx);
      std::optional<RectBuffer> saved = SaveRect(display.screen(), 0, 0, 80, 25);
      run.Start(command_line);
      run.AreaLoop();
      run.End(saved);
      done = true;
      if (ctx.output_failed) {
        code = 2;
        // Cron mails what reaches standard error: a run that lost an output
        // says so there too (the log says which).
        if (!display.on_terminal()) std::fputs("Terminated with errors\n", stderr);
      }
    } catch (const RunExit& e) {
      code = e.code;
      // Shown once every pass on the way out has put back what it held.
      if (!e.message.empty()) ShowText(ctx, e.message);
      // Cron and scripts see why a run failed; a terminal gets it on the way
      // out of its status screen.
      const std::string& why = e.message.empty() && e.aborted ? "User aborted program" : e.message;
      if (!why.empty() && !display.on_terminal()) {
        fwrite(why.data(), 1, why.size(), stderr);
        fputc('\n', stderr);
      }
    } catch (const std::bad_alloc&) {
      code = 1;
      try {
        ShowText(ctx, "Not Enough memory");
      } catch (...) {
      }
    }
    run.CloseFiles();
  }
  // ExitCleanup: cursor to row 24, every file closed (the log flushed), the
  // terminal back on its normal screen.
  display.Leave(done);
  if (ctx.log) ctx.log->Close();
  ctx.log.reset();
  fflush(stdout);
  return code;
}

}  // namespace volken
