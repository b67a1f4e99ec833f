#include "filebase/file_pass.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/guarded.h"
#include "core/messages.h"
#include "platform/thread_annotations.h"
#include "text/blank_trim.h"
#include "text/desc_layout.h"
#include "text/desc_wrap.h"

namespace volken {

namespace {

// The running totals on the status screen are redrawn every this many files.
constexpr int32_t kTotalsEvery = 512;

[[noreturn]] void ReadFailed(AreaFiles& f, uint16_t n) {
  f.Fail(Format("Error in reading RA area : %d", n));
}

void ShowTotals(RunContext& ctx, const AreaStats& s) {
  ctx.display->AreaTotals(s.files(), s.total_kb(), s.download_kb(), s.downloads());
}

}  // namespace

const std::string& PassRecord::Indented() const {
  if (!indented_) {
    IndentDesc(desc_, layout_, settings_);
    indented_ = true;
  }
  return layout_;
}

DescSettings DescSettingsOf(const RunSettings& s) {
  DescSettings d;
  d.dowrap = s.dowrap != 0;
  d.wrap = s.wrap != 0;
  d.striphigh = s.strip_high != 0;
  d.fullstrip = s.full_strip != 0;
  d.linelen = s.linelen;
  d.firstx = s.firstx;
  d.descbegin = s.desc_begin;
  d.strip = MakeStripSet(s.strip_codes);
  return d;
}

// The description steps of a batch on helper threads, while the pass reads
// the next batch and hands on and writes the one before. Each helper takes
// a slice of the batch's records and writes into its own part of the
// batch's output; it touches nothing else but its own work buffers. Without
// a thread the steps run on the caller's.
class FilePass::Reformatter {
 public:
  Reformatter() {
    for (Helper& h : helpers_) {
      try {
        h.thread = std::thread([this, &h] { Serve(h); });
      } catch (const std::system_error&) {
        break;  // the helpers started so far share the work
      }
      ++running_;
    }
  }
  ~Reformatter() {
    {
      MutexLock lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (Helper& h : helpers_)
      if (h.thread.joinable()) h.thread.join();
  }
  Reformatter(const Reformatter&) = delete;
  Reformatter& operator=(const Reformatter&) = delete;

  // The steps of `b` with `settings` begin. REQUIRES: no batch under way;
  // `b` and `settings` stay until Wait.
  void Start(Batch& b, const DescSettings& settings, int width) {
    if (running_ == 0) {
      Run(b, 0, b.size, 0, settings, width, desc_, work_);
      return;
    }
    {
      MutexLock lock(mutex_);
      for (size_t j = 0; j < running_; ++j) {
        helpers_[j].job =
            Job{&b, &settings, width, b.size * j / running_, b.size * (j + 1) / running_};
      }
      busy_ = running_;
    }
    wake_.notify_all();
  }
  // Waits until the batch begun last is done.
  void Wait() {
    if (running_ == 0) return;
    MutexLock lock(mutex_);
    while (busy_ != 0) mutex_.Wait(done_);
  }

  // The steps of the file records [begin, end) of `b`: reformatted (and
  // then trimmed) when the settings ask for it, into b.out[part].
  static void Run(Batch& b, size_t begin, size_t end, size_t part, const DescSettings& settings,
                  int width, std::string& desc, std::string& work) {
    std::string& out = b.out[part];
    out.clear();
    for (size_t k = begin; k < end; ++k) {
      Steps& st = b.steps[k];
      if (!st.file_record) continue;
      desc.assign(b.text, st.text_at, st.text_length);
      st.result = ReformatDesc(desc, width, settings, work, /*trim_before_wrap=*/true);
      if (st.result != ReformatResult::kReformatted) continue;
      TrimTrailing(desc);
      st.out_part = static_cast<uint8_t>(part);
      st.out_at = static_cast<uint32_t>(out.size());
      st.out_length = static_cast<uint32_t>(desc.size());
      out.append(desc);
      out.push_back('\0');
    }
  }

 private:
  struct Job {
    Batch* batch = nullptr;
    const DescSettings* settings = nullptr;
    int width = 0;
    size_t begin = 0, end = 0;
  };
  struct Helper {
    std::thread thread;
    Job job;  // guarded by the Reformatter's mutex_
  };

  void Serve(Helper& h) {
    const auto part = static_cast<size_t>(&h - helpers_.data());
    std::string desc, work;
    for (;;) {
      Job job;
      {
        MutexLock lock(mutex_);
        while (!stop_ && h.job.batch == nullptr) mutex_.Wait(wake_);
        if (stop_) return;
        job = h.job;
        h.job = Job{};
      }
      Run(*job.batch, job.begin, job.end, part, *job.settings, job.width, desc, work);
      {
        MutexLock lock(mutex_);
        --busy_;
      }
      done_.notify_all();
    }
  }

  std::array<Helper, kReformatHelpers> helpers_;
  size_t running_ = 0;       // helpers started
  std::string desc_, work_;  // without a thread
  Mutex mutex_;
  std::condition_variable_any wake_, done_;
  size_t busy_ VOLKEN_GUARDED_BY(mutex_) = 0;  // helpers at work on the batch
  bool stop_ VOLKEN_GUARDED_BY(mutex_) = false;
};

std::string_view FilePass::Batch::desc(size_t k) const {
  const Steps& st = steps[k];
  if (st.result == ReformatResult::kReformatted)
    return std::string_view(out[st.out_part]).substr(st.out_at, st.out_length);
  return std::string_view(text).substr(st.text_at, st.text_length);
}

FilePass::FilePass() = default;
FilePass::~FilePass() = default;

namespace {

// A batch ends after this many records, or once its descriptions hold this
// many bytes (a corrupt base may have descriptions of any length).
constexpr size_t kBatchRecords = 512;
constexpr size_t kBatchBytes = 256 * 1024;
// A smaller batch (a small area) is not worth a handover to the helper.
constexpr size_t kHandOverFrom = 64;

}  // namespace

// The next header record of the old header file into `r`; false at its end
// and when a read fails (*failed then says whether that ends the run: under
// /U, where the base would be cut).
bool FilePass::ReadHeader(RunContext& ctx, AreaFiles& f, const Area& area, Record& r,
                          bool* failed) {
  Stream& h = f.old().header();
  r.position = h.Tell();
  *failed = false;
  if (h.ReadBuffered(r.hdr.b.data(), FileHdrRecord::kSize) ||
      GuardedRead(ctx, r.hdr.b.data(), FileHdrRecord::kSize, 1, h) == 1)
    return true;
  *failed = h.error() != 0 && area.jobs.update;
  return false;
}

// The next record of the old index file; false when there is none (an
// index shorter than the header).
bool FilePass::ReadIndex(RunContext& ctx, AreaFiles& f, const Area& area) {
  Stream& x = f.old().index();
  if (x.ReadBuffered(idx_.b.data(), FileIdxRecord::kSize) ||
      GuardedRead(ctx, idx_.b.data(), FileIdxRecord::kSize, 1, x) == 1)
    return true;
  if (x.error() != 0) ReadFailed(f, area.number);
  idx_.Clear();
  return false;
}

// The record's description from the old description file: the bytes from
// its offset up to its zero byte (or the end of the file), however long. An
// offset of -1, below it, or at or beyond the end of the file gives an
// empty description. False when the read failed under /U.
bool FilePass::ReadDescription(RunContext& ctx, AreaFiles& f, const Area& area, Record& r, Batch& b,
                               Steps& st) {
  st = Steps{};
  st.file_record = !r.hdr.is_text();
  st.text_at = static_cast<uint32_t>(b.text.size());
  bool read = true;
  const int64_t off = r.hdr.desc_offset();
  // -1 is no description; anything else outside the file points nowhere.
  if (off >= 0 && off < text_length_) {
    Stream& t = f.old().description();
    if (t.Seek(off, SEEK_SET) != 0) {
      read = !area.jobs.update;
    } else if (!t.ReadUntilZeroBuffered(&b.text, text_length_ - off) &&
               GuardedReadUntilZero(ctx, &b.text, text_length_ - off, t) != 0) {
      read = t.error() == 0 || !area.jobs.update;
    }
  }
  st.text_length = static_cast<uint32_t>(b.text.size() - st.text_at);
  b.text.push_back('\0');
  return read;
}

bool FilePass::Fill(RunContext& ctx, AreaFiles& f, const Area& area, Batch& b, bool first_read) {
  b.size = 0;
  b.read_failed = false;
  b.text.clear();
  for (;;) {
    if (b.records.size() <= b.size) {
      b.records.emplace_back();
      b.steps.emplace_back();
    }
    Record& r = b.records[b.size];
    if (b.size > 0 || !first_read) {
      bool failed = false;
      if (!ReadHeader(ctx, f, area, r, &failed)) {
        b.read_failed = failed;
        return false;
      }
    }
    if (!ReadDescription(ctx, f, area, r, b, b.steps[b.size])) {
      b.read_failed = true;
      return false;
    }
    ++b.size;
    if (b.size >= kBatchRecords || b.text.size() >= kBatchBytes) return true;
  }
}

// Under /U: the record, its index record (the next one of the old index
// file, when there is one) and its description into the new file base
// (NewBase::Append).
void FilePass::WriteFileRecord(RunContext& ctx, AreaFiles& f, const Area& area, Record& r,
                               std::string_view desc) {
  const bool idx_read = ReadIndex(ctx, f, area);
  AreaUpdate& update = *f.update();
  update.EnsureWritten(update.new_base().Append(ctx, r.hdr, idx_read ? &idx_ : nullptr, desc));
}

AreaStats FilePass::ProcessAreaFiles(RunContext& ctx, const Area& area, AreaFiles& f,
                                     std::span<AreaConsumer* const> consumers) {
  Platform& p = ctx.platform;
  const RunSettings& s = ctx.settings;
  const DescSettings ds = DescSettingsOf(s);
  const bool update = area.jobs.update;
  const uint16_t n = area.number;

  AreaStats stats;
  bool header_text_passed = false;  // a record that is not header text was seen
  int prev_name_length = 0;
  OldBase& old = f.old();
  text_length_ = std::max<int64_t>(old.description().Length(), 0);
  ShowTotals(ctx, stats);

  const int64_t header_length = std::max<int64_t>(old.header().Length(), 0);
  const int32_t record_count =
      static_cast<int32_t>(std::min<int64_t>(header_length / FileHdrRecord::kSize, INT32_MAX));
  int32_t record_counter = 0;
  int32_t progress = 0;  // the counter at the last file record
  ctx.display->AreaProgress(0, record_count);
  Batch* cur = &batches_[0];
  Batch* next = &batches_[1];
  for (Batch* b : {cur, next}) {
    b->size = 0;
    b->read_failed = false;
    if (b->records.empty()) {
      b->records.emplace_back();
      b->steps.emplace_back();
    }
  }
  if (record_count != 0) {
    bool failed = false;
    if (ReadHeader(ctx, f, area, cur->records[0], &failed)) {
      cur->size = 1;
    } else if (failed) {
      ReadFailed(f, n);
    }
  }

  std::string_view name = area.record.name();
  const int len = static_cast<int>(name.size());
  ShowMessage(ctx, "Decoding Area .... : %d %*.*s", n, len, len, name.data());
  ShowMessage(ctx, "Memory available.. : %lu - Stack Available : %d", p.MemoryAvailable(),
              p.StackAvailable());

  // Only reformatting is worth a helper; it ends its batch before the pass
  // leaves, whichever way.
  const bool steps = ds.dowrap && ds.wrap && s.linelen >= 1;
  if (steps && !reformatter_) reformatter_ = std::make_unique<Reformatter>();
  struct Settle {
    Reformatter* r;
    ~Settle() {
      if (r != nullptr) r->Wait();
    }
  } settle{steps ? reformatter_.get() : nullptr};
  const auto start = [&](Batch& b) {
    if (!steps) {
      // Every file record gets the settings' answer then (unchanged, or
      // LINELEN below 1): asked once, no description copied for it.
      desc_.clear();
      const ReformatResult r = ReformatDesc(desc_, s.linelen, ds, work_, true);
      for (size_t k = 0; k < b.size; ++k)
        if (b.steps[k].file_record) b.steps[k].result = r;
    } else if (b.size >= kHandOverFrom) {
      reformatter_->Start(b, ds, s.linelen);
    } else {
      Reformatter::Run(b, 0, b.size, 0, ds, s.linelen, desc_, work_);
    }
  };

  bool more = cur->size != 0 && Fill(ctx, f, area, *cur, /*first_read=*/true);
  start(*cur);
  while (cur->size != 0 || cur->read_failed) {
    next->size = 0;
    next->read_failed = false;
    if (more) more = Fill(ctx, f, area, *next, /*first_read=*/false);
    if (steps) reformatter_->Wait();
    start(*next);
    for (size_t k = 0; k < cur->size; ++k) {
      Record& rec = cur->records[k];
      const std::string_view desc = cur->desc(k);
      const bool file_record = !rec.hdr.is_text();
      if (cur->steps[k].result == ReformatResult::kWidthBelowOne && !linelen_warned_) {
        linelen_warned_ = true;
        ShowMessage(ctx, "LINELEN below 1 : descriptions are not wrapped");
      }
      ++record_counter;

      if (file_record) {
        progress = record_counter;
        AddFileToStats(stats, rec.hdr.name(), rec.hdr.size(), rec.hdr.downloads());
        // Formatting the four totals costs more than the rest of a record's
        // bookkeeping; the display shows them at a bounded rate anyway, so
        // they are written every so many files and when the area is done.
        // The bar likewise, whenever the screen may be shown.
        if (stats.files() % kTotalsEvery == 0) {
          ctx.display->AreaProgress(progress, record_count);
          ShowTotals(ctx, stats);
          ctx.display->Refresh(false);
        }
      }

      const bool header_text = IsHeaderTextRecord(rec.hdr);
      if (!header_text) header_text_passed = true;

      if (header_text_passed && !consumers.empty()) {
        PassRecord r(rec.hdr, desc, ds, layout_);
        r.prev_name_length = prev_name_length;
        r.position = update ? f.update()->new_base().header_position() : rec.position;
        for (AreaConsumer* c : consumers) c->Take(ctx, r);
      }

      if (update) {
        if (area.jobs.header_text && header_text) {
          // The header update writes the header text afresh: the old record
          // goes, with its index record and its description.
          ReadIndex(ctx, f, area);
        } else {
          WriteFileRecord(ctx, f, area, rec, desc);
        }
      }
      prev_name_length = rec.hdr.name_length();
    }
    if (progress != 0) ctx.display->AreaProgress(progress, record_count);
    if (cur->read_failed) ReadFailed(f, n);
    std::swap(cur, next);
  }
  ShowTotals(ctx, stats);
  ctx.display->Refresh(false);
  return stats;
}

}  // namespace volken
