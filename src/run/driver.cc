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
#include "core/run_files.h"
#include "db/database_outputs.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "filebase/files_bbs.h"
#include "lists/file_lists.h"
#include "platform/dos_path.h"
#include "reports/area_reports.h"
#include "reports/report_files.h"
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
  bool AreaConfigTakesLists();
  void CheckFiles();
  void CreateAreaStatsFile();
  void CloseAreaStatsFile();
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
  std::optional<StatReports> reports_;          // with /N: the stat configurations
  // Every file the run reads and writes, checked before anything is written.
  RunFiles files_;
  RunFiles::Id area_stats_output_ = -1;
  // Set by the file-list configuration and its passes.
  int list_blocks_ = 0;  // blocks read, the defaults block included
  bool area_stats_requested_ = false;
  // From the area configuration as the run starts: its records (whose
  // leftovers are settled then), the areas in use and the areas the run
  // will update, each area's FILES.BBS when it is exported (indexed by area
  // number) and whether the file ends in a partial record.
  uint16_t areas_settled_ = 0;
  int areas_in_use_ = 0;
  bool partial_record_ = false;
  std::vector<uint16_t> updates_;
  std::vector<RunFiles::Id> files_bbs_;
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

  // One run per installation, and one per working directory (AREATMP.STC
  // and the log are there), before anything is created or changed.
  if (!s.ra_area_cfg.empty() && ctx_.platform.TakeRunLock(s.ra_area_cfg) == EACCES)
    Fatal(ctx_, "volken is already running on this installation");
  if (ctx_.platform.TakeRunLock(".") == EACCES)
    Fatal(ctx_, "volken is already running in this directory");

  LoadLogo();
  display_.Enter();

  s.strip_codes = std::string(LoadStripTable(ctx_).view());
  if (s.make_lists) {
    databases_ = std::make_unique<DatabaseOutputs>();
    lists_ = ReadFileListCfg(ctx_, s.cfg_name, databases_.get());
  }
  LogText(ctx_, "Current configuration : %s", s.cfg_name.c_str());

  area_cfg_ = OpenOrExplain(ctx_, s.ra_area_cfg, "rb", ShareMode::kDenyNone);
  if (!area_cfg_) Fatal(ctx_, "Enable to open RA area configuration file");
  group_cfg_ = OpenOrExplain(ctx_, s.grp_path, "rb", ShareMode::kDenyNone);
  if (!group_cfg_) Fatal(ctx_, "Enable to open RA group configuration file");
  if (s.last_area == 0) s.last_area = 65535;
  SurveyAreas();
  if (lists_ && !AreaConfigTakesLists()) {
    lists_.reset();
    databases_.reset();
  }
  if (lists_) {
    list_blocks_ = lists_->block_count();
    area_stats_requested_ = lists_->area_stats_requested();
    reports_ = StatReports::Read(ctx_, *lists_);
  }
  CheckFiles();
  if (lists_) lists_->CreateOutputs(ctx_, files_);
  // A list with NTOPAREA writes its records there even when no report is
  // asked for.
  if (area_stats_requested_ || (lists_ && lists_->needs_area_stats_file())) CreateAreaStatsFile();
}

// Every record of the area configuration, before the area loop: the
// leftovers of interrupted runs are settled for all of them, whatever the
// switches and the /F../L range (a leftover must not wait for a run that
// opens its area), and the areas the run will update are noted, so that an
// intent file is made ahead only for one of them. Every area's file base
// and FILES.BBS are files of the run for the check.
void Run::SurveyAreas() {
  const RunSettings& s = ctx_.settings;
  Area area;
  int number = 0;
  files_bbs_.assign(1, -1);
  while (number < kMaxArea &&
         GuardedRead(ctx_, area.record.b.data(), AreaRecord::kSize, 1, *area_cfg_) == 1) {
    area.number = static_cast<uint16_t>(++number);
    files_bbs_.push_back(-1);
    if (!area.record.in_use()) continue;
    ++areas_in_use_;
    const AreaJobs jobs = JobsFor(area);
    if (jobs.update) updates_.push_back(area.number);
    files_bbs_.back() = AddAreaRunFiles(ctx_, area, jobs.export_bbs, files_);
  }
  areas_settled_ = static_cast<uint16_t>(number);
  partial_record_ = area_cfg_->Length() % static_cast<int64_t>(AreaRecord::kSize) != 0;
  if (!s.ra_base_path.empty()) SettleAllLeftovers(ctx_, areas_settled_);
  if (databases_) databases_->SettleLeftovers(ctx_);
  if (area_cfg_->Seek(0, SEEK_SET) != 0) Fatal(ctx_, "Enable to open RA area configuration file");
}

// The lists would be emptied by an area configuration that lost its areas
// (a copy cut short): they, their reports and databases are left as they
// were, and the run says why.
bool Run::AreaConfigTakesLists() {
  const std::string& name = ctx_.settings.ra_area_cfg;
  if (partial_record_) {
    ShowMessage(ctx_,
                "RA area configuration file %s is not a whole number of area records : file "
                "lists, reports and databases left as they were",
                name.c_str());
  } else if (areas_in_use_ == 0) {
    ShowMessage(ctx_,
                "RA area configuration file %s holds no area in use : file lists, reports and "
                "databases left as they were",
                name.c_str());
  } else {
    return true;
  }
  ctx_.output_failed = true;
  return false;
}

// Every file the run reads and every output it writes, resolved and kept
// apart before anything is written: an output that would replace an input
// or another output is refused (core/run_files.h). Outputs named first win,
// the ones whose names the sysop chooses most freely come last: the run's
// own, the areas' FILES.BBS, the databases' files, the reports, the list
// files, the last-run stamps.
void Run::CheckFiles() {
  AddMainConfigFiles(ctx_.settings, files_);
  files_.Input("tivek.log", "the log");
  if (area_stats_requested_ || (lists_ && lists_->needs_area_stats_file())) {
    area_stats_output_ = files_.Output("AREATMP.STC", "", "the statistics file");
  } else {
    files_.Input("AREATMP.STC", "the statistics file");
  }
  if (databases_) databases_->AddFiles(files_);
  if (reports_) reports_->AddFiles(files_);
  if (lists_) lists_->AddFiles(files_);
  files_.Check(ctx_);
}

// AREATMP.STC afresh: a link or file of that name goes first, so that the
// records land in a file of this run's own.
void Run::CreateAreaStatsFile() {
  if (files_.Refused(area_stats_output_)) return;
  GuardedUnlink(ctx_, "AREATMP.STC");
  area_stats_ = OpenOrExplain(ctx_, "AREATMP.STC", "wb+x", ShareMode::kDenyNone);
  if (!area_stats_) Fatal(ctx_, "Enable to open 'AREATMP.STC' statistics file");
}

// AREATMP.STC that no report reads: its records must still reach it whole.
void Run::CloseAreaStatsFile() {
  if (!area_stats_) return;
  const bool written = GuardedFlush(ctx_, *area_stats_) == 0 && area_stats_->Close() == 0;
  area_stats_.reset();
  if (!written) {
    if (!lists_->area_stats_failed())
      ShowMessage(ctx_, "Error in writing 'AREATMP.STC' statistics file");
    ctx_.output_failed = true;
  }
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
  // Without a job the run would read everything, write nothing and say it
  // succeeded (a cron line with -E for /E): it says what it needs instead,
  // once the files it read have had their say.
  const RunSettings& s = ctx_.settings;
  if (s.export_bbs == 0 && s.update == 0 && s.make_lists == 0 && s.force_db == 0)
    Fatal(ctx_, "Nothing to do : give /E, /U, /N or /D");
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
      // A FILES.BBS the check refused is left as it is.
      if (number < static_cast<int>(files_bbs_.size()) && files_.Refused(files_bbs_[number]))
        area.jobs.export_bbs = false;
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
    // The statistics reports, when a list asks for them (and AREATMP.STC
    // was not refused).
    if (area_stats_requested_ && area_stats_) {
      UpdateAreaReports(ctx_, *lists_, *reports_, files_, *area_cfg_, area_stats_);
    } else {
      CloseAreaStatsFile();
    }
    if (lists_->top_ten_requested())
      UpdateTopTenReports(ctx_, *lists_, *reports_, files_, *area_cfg_);
    lists_->CommitLists(ctx_);
  } else {
    // The step runs on every run, lists or not.
    ShowMessage(ctx_, "Updating general filelists Statistics");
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
    PrintHelp(stdout);
    return 0;
  }
  if (command_line.action == CommandLine::Action::kVersion) {
    PrintVersion(stdout);
    return 0;
  }
  ScreenDisplay display(stdout, stderr, command_line.quiet);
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
      if (ctx.output_failed) code = 2;
    } catch (const RunExit& e) {
      code = e.code;
      // Shown once every pass on the way out has put back what it held.
      if (!e.message.empty()) ShowText(ctx, e.message, MessageClass::kFatal);
    } catch (const std::bad_alloc&) {
      code = 1;
      try {
        ShowText(ctx, "Not Enough memory", MessageClass::kFatal);
      } catch (...) {
      }
    }
    run.CloseFiles();
  }
  // On every way out: cursor to row 24, every file closed (the log flushed), the
  // terminal back on its normal screen.
  display.Leave(done);
  if (ctx.log) ctx.log->Close();
  ctx.log.reset();
  fflush(stdout);
  return code;
}

}  // namespace volken
