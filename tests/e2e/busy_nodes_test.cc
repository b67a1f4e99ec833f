// volken beside a live BBS: two busy nodes work on the file base the whole
// run (they download files, hold files open with sharing modes, lock
// records and the database's allocation slots), and three more hold what the run must wait for, one
// kind of conflict each. The run must wait, say so, end well, write what a run without nodes
// writes, and lose none of the nodes' writes; a reader that opens the database again and again
// meanwhile always finds it whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "reader_loop.h"
#include "record_bytes.h"
#include "test_support.h"
#include "whole_run_fixture.h"

namespace volken::test {
namespace {

constexpr int kAreas = 4;

class BusyNodes : public WholeRunTest {
 protected:
  void SetUp() override {
    // By hand (VOLKEN_BUSY_MINUTES set) the larger base: 20,000 files.
    const bool large = std::getenv("VOLKEN_BUSY_MINUTES") != nullptr;
    // Lists, a report, a database and header text whose figures do not
    // depend on download counts, so that the nodes' downloads change
    // nothing but the counts.
    InstallWholeRun(kAreas, large ? 5000 : 800, 31, /*downloads_shown=*/false);
  }
  // What a run writes besides the file base and the log: FILES.BBS, the
  // lists, the report, the database (AREATMP.STC and the database's records,
  // which hold download figures, and the nodes' logs left out; the records
  // are compared through DatabaseFiles).
  std::map<std::string, std::string> Outputs() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : Snapshot(".")) {
      if (name.rfind("fdb/", 0) == 0 || name == "tivek.log" || name == "AREATMP.STC" ||
          name == "filedb/RECORDS.DAT" || name.rfind("node", 0) == 0 || original_.count(name))
        continue;
      out[name] = bytes;
    }
    out["database files"] = DatabaseFiles();
    return out;
  }
  // The database's files as volken-db lists them, without the download
  // counts; the database checked whole on the way.
  std::string DatabaseFiles() const {
    const RunOptions o{dir_.path(), "", {}, 60, false};
    const RunResult check = test::Run({ToolBinary("volken-db"), "filedb", "check"}, o);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const RunResult list = test::Run({ToolBinary("volken-db"), "filedb", "list", "0"}, o);
    EXPECT_EQ(list.exit_code, 0) << list.err;
    std::istringstream in(list.out);
    std::string out, line;
    while (std::getline(in, line)) {
      // area, sequence, name, size, downloads, date, description
      size_t at = 0;
      for (int tab = 0; tab < 4 && at != std::string::npos; ++tab) at = line.find('\t', at + 1);
      const size_t end = at == std::string::npos ? at : line.find('\t', at + 1);
      if (end != std::string::npos) line.erase(at + 1, end - at - 1);
      out += line + "\n";
    }
    return out;
  }
  // The file base with the download counts cleared, and the counts summed
  // per area and file name.
  struct Base {
    std::map<std::string, std::string> files;
    std::map<std::string, long> counts;  // "area name" -> downloads
  };
  Base ReadBase() const {
    Base b;
    for (int n = 1; n <= kAreas; ++n) {
      FileBaseFiles f = ReadFileBase(dir_ / "fdb", n);
      std::string hdr;
      for (std::string r : f.hdr) {
        if (r[0] != 0) {
          const std::string name = r.substr(1, static_cast<uint8_t>(r[0]));
          b.counts[std::to_string(n) + " " + name] += I16At(r, 69);
        }
        r[69] = r[70] = 0;
        hdr += r;
      }
      b.files["hdr" + std::to_string(n)] = hdr;
      std::string idx;
      for (const std::string& r : f.idx) idx += r;
      b.files["idx" + std::to_string(n)] = idx;
      b.files["txt" + std::to_string(n)] = f.txt;
    }
    return b;
  }
};

TEST_F(BusyNodes, TheRunWaitsForThemAndLosesNoneOfTheirWrites) {
  // The run without nodes, for what it must write.
  ASSERT_EQ(Volken(kWholeRun).exit_code, 0);
  const auto want_outputs = Outputs();
  const Base want = ReadBase();
  ASSERT_FALSE(want_outputs.empty());
  Reset();

  // The conflicts the run must meet, one of each kind, taken before it
  // starts and let go when it says it waits for them: a record lock on the
  // area configuration, a deny-all open of the header text, and an open of
  // a header file the update must rename (a node holding a header or index
  // record keeps its file open: under /U the run meets it there).
  auto record_lock = StartNode({"lock", "FILES.RA", "0", "168"}, dir_.path());
  auto sharing = StartNode({"share", "header.txt", "denyall", "rw"}, dir_.path());
  auto open_file = StartNode({"open", "fdb/hdr/fdb1.hdr"}, dir_.path());
  ASSERT_TRUE(record_lock->ready() && sharing->ready() && open_file->ready());
  std::vector<std::unique_ptr<Child>> busy;
  for (int seed : {1, 2}) {
    busy.push_back(StartNode({"busy", "fdb", std::to_string(kAreas), std::to_string(seed),
                              "node" + std::to_string(seed) + ".log", "filedb"},
                             dir_.path()));
    ASSERT_TRUE(busy.back()->ready());
  }
  ChildOptions o;
  o.cwd = dir_.path();
  std::vector<std::string> args = kWholeRun;
  args.insert(args.begin(), VolkenBinary());
  Child run(args, o);
  for (auto [node, message] :
       {std::pair{record_lock.get(), "Area Write locked 0"},
        std::pair{sharing.get(), "File is locked by another program : header.txt"},
        std::pair{open_file.get(), "Rename : file locked fdb\\hdr\\fdb1.hdr"}}) {
    EXPECT_TRUE(run.WaitFor(message, 60)) << message << "\n" << run.output();
    node->Release();
  }
  EXPECT_EQ(run.Wait(120), 0) << run.output();
  // A further run goes on beside the busy nodes from its start, writing
  // what the first one wrote; by hand, VOLKEN_BUSY_MINUTES=10 keeps the
  // nodes busy that long while such runs go on.
  const char* minutes = std::getenv("VOLKEN_BUSY_MINUTES");
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::minutes(minutes != nullptr ? std::atoi(minutes) : 0);
  // Another program opens the database again and again meanwhile: every
  // open finds it whole while the runs regenerate it.
  const int records = std::atoi(
      test::Run({ToolBinary("volken-db"), dir_ / "filedb", "count"}, RunOptions()).out.c_str());
  ASSERT_GT(records, 0);
  ReaderLoop reader(dir_ / "filedb");
  int runs = 1;
  do {
    RunResult again = Volken(kWholeRun);
    ASSERT_EQ(again.exit_code, 0) << again.out;
    reader.Pause();
    EXPECT_SAME_FILES(Outputs(), want_outputs);
    reader.Resume();
    ++runs;
  } while (std::chrono::steady_clock::now() < until || reader.checks() < 3);
  reader.Stop();
  EXPECT_EQ(reader.failures(), std::vector<std::string>{});
  for (int n : reader.counts()) EXPECT_EQ(n, records);
  for (auto& node : busy) EXPECT_EQ(node->Release(), 0);

  // What the nodes wrote: every download they registered.
  std::map<std::string, long> downloads;
  int writes = 0;
  for (int seed : {1, 2}) {
    std::istringstream log(ReadFile(dir_ / ("node" + std::to_string(seed) + ".log")));
    std::string verb, name;
    int area;
    long record, count;
    while (log >> verb >> area >> record >> name >> count) {
      ++downloads[std::to_string(area) + " " + name];
      ++writes;
    }
  }
  EXPECT_GT(writes, 0);
  std::printf("busy nodes: %d runs, %d node writes checked\n", runs, writes);
  // The run wrote what a run without nodes writes.
  EXPECT_SAME_FILES(Outputs(), want_outputs);
  // The file base is the one a run without nodes leaves, plus every
  // download the nodes registered, none lost in a backup or overwritten.
  const Base got = ReadBase();
  EXPECT_SAME_FILES(got.files, want.files);
  for (const auto& [key, count] : want.counts) {
    const auto it = downloads.find(key);
    EXPECT_EQ(got.counts.at(key), count + (it == downloads.end() ? 0 : it->second)) << key;
  }
  EXPECT_TRUE(Leftovers().empty());
}

// A node registers a download in an area while the update is rewriting it:
// it opens the header file by its name, finds the new file being built with
// every record locked, waits, and writes into the finished file; the update
// neither loses nor overwrites it.
TEST_F(BusyNodes, ADownloadWhileTheAreaIsRewrittenLandsInTheNewBase) {
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  const FileBaseFiles updated = ReadFileBase(dir_ / "fdb", 2);
  ASSERT_FALSE(updated.hdr.empty());
  const size_t last = updated.hdr.size() - 1;
  const std::string want = updated.hdr[last];
  ASSERT_NE(want[0], 0);  // a file record
  Reset();

  // The update stops in area 2, its new files begun, on a lock it meets,
  // held until the node waits for its record.
  ChildOptions o;
  o.cwd = dir_.path();
  const std::string hold = dir_ / "hold";
  WriteFile(hold, "");
  o.env = {"VOLKEN_FAULTS=test@hdr\\fdb2.bak:1:EACCES", "VOLKEN_HOLD=" + hold};
  Child run({ToolBinary("volken-faulty"), "volken.cfg", "/U"}, o);
  ASSERT_TRUE(run.WaitFor("Area Write locked 0", 60)) << run.output();
  Child node({ToolBinary("volken-nodesim"), "download", "fdb/hdr/fdb2.hdr", std::to_string(last)},
             "waiting for the record", dir_.path());
  ASSERT_TRUE(node.ready()) << node.output();
  std::filesystem::remove(hold);
  EXPECT_EQ(run.Wait(120), 0) << run.output();
  EXPECT_EQ(node.Wait(120), 0) << node.output();
  const FileBaseFiles got = ReadFileBase(dir_ / "fdb", 2);
  ASSERT_EQ(got.hdr.size(), updated.hdr.size());
  EXPECT_EQ(I16At(got.hdr[last], 69), I16At(want, 69) + 1);
  std::string rest = got.hdr[last];
  rest[69] = want[69];
  rest[70] = want[70];
  EXPECT_EQ(rest, want);
  EXPECT_TRUE(Leftovers().empty());
}

// Writes into a backup of area 2 while its update runs: the pass is held
// at its second read of the old header file (the first file's record read
// already) until the test lets it go.
class BackupWrites : public BusyNodes {
 protected:
  void SetUp() override {
    BusyNodes::SetUp();  // the templates and directories of a whole run
    Install("synthetic areas=1 files=100 seed=1\nsynthetic areas=1 files=2000 seed=2\n",
            WholeRunConfig(false));
    const FileBaseFiles old = ReadFileBase(dir_ / "fdb", 2);
    while (record_ < old.hdr.size() && old.hdr[record_][0] == 0) ++record_;  // the first file
    ASSERT_LT(record_, old.hdr.size());
    name_ = old.hdr[record_].substr(1, static_cast<uint8_t>(old.hdr[record_][0]));
    before_ = Downloads();
  }
  // The downloads area 2 counts for the first file's name.
  long Downloads() const {
    long n = 0;
    for (const std::string& h : ReadFileBase(dir_ / "fdb", 2).hdr)
      if (h[0] != 0 && h.substr(1, static_cast<uint8_t>(h[0])) == name_) n += I16At(h, 69);
    return n;
  }
  // The update, held at the lock until LetGo.
  std::unique_ptr<Child> StartHeldUpdate() {
    WriteFile(hold_, "");
    ChildOptions o;
    o.cwd = dir_.path();
    o.env = {"VOLKEN_FAULTS=test@hdr\\fdb2.bak:2:EACCES", "VOLKEN_HOLD=" + hold_};
    auto run = std::make_unique<Child>(
        std::vector<std::string>{ToolBinary("volken-faulty"), "volken.cfg", "/U"}, o);
    EXPECT_TRUE(run->WaitFor("Area Write locked 0", 60)) << run->output();
    return run;
  }
  void LetGo() { std::filesystem::remove(hold_); }
  // A node's download of the first file, written into the header backup.
  void DownloadIntoTheBackup() {
    RunResult node = test::Run(
        {ToolBinary("volken-nodesim"), "download", "fdb/hdr/fdb2.bak", std::to_string(record_)},
        RunOptions{dir_.path(), "", {}, 60, false});
    EXPECT_EQ(node.exit_code, 0) << node.err;
  }
  // The update found the write, put the area back with it and updated it
  // again: the download is in the new base.
  void ExpectUpdatedAgainWithTheWrite(Child& run) {
    EXPECT_EQ(run.Wait(120), 0) << run.output();
    EXPECT_NE(run.output().find(
                  "Area 2 was written by another program during its update : updating it again\n"),
              std::string::npos)
        << run.output();
    EXPECT_EQ(Downloads(), before_ + 1);
    EXPECT_TRUE(Leftovers().empty());
  }

  size_t record_ = 0;
  std::string name_;
  long before_ = 0;
  const std::string hold_ = dir_ / "hold";
};

// A node that opened a header file by its name just as the update moved it
// aside writes into the backup, after the pass has read that record: the
// update must not lose the write. It finds the backup written when the pass
// is done, puts the area back with the write and updates it again.
TEST_F(BackupWrites, AWriteDuringThePassIsNotLost) {
  auto run = StartHeldUpdate();
  DownloadIntoTheBackup();
  LetGo();
  ExpectUpdatedAgainWithTheWrite(*run);
}

// A node that still holds a backup open may still write into it: the
// update waits until no program holds its backups before it looks for such
// writes. Here one holds the header backup through the end of the pass,
// and another writes a download into it while the update waits.
TEST_F(BackupWrites, TheUpdateWaitsForAProgramHoldingABackup) {
  auto run = StartHeldUpdate();
  auto holder = StartNode({"open", "fdb/hdr/fdb2.bak"}, dir_.path());
  ASSERT_TRUE(holder->ready());
  LetGo();
  // It waits there; the backup's deletion would wait for the holder too,
  // too late.
  const std::string waits = "File is locked by another program : fdb\\hdr\\fdb2.bak";
  run->WaitUntil(
      [&] {
        return run->output().find(waits) != std::string::npos ||
               run->output().find("Unlink : file locked") != std::string::npos;
      },
      60);
  ASSERT_NE(run->output().find(waits), std::string::npos) << run->output();
  DownloadIntoTheBackup();
  EXPECT_EQ(holder->Release(), 0);
  ExpectUpdatedAgainWithTheWrite(*run);
}

}  // namespace
}  // namespace volken::test
