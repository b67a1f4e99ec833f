// Another program reading a database while a run regenerates it: volken-db
// check, one process after another, each opening the database afresh, until
// it is stopped. Every check must find a whole database (it checks what it
// opened and counts its records); the counts it saw are kept.
#ifndef VOLKEN_TESTS_DB_GEN_READER_LOOP_H_
#define VOLKEN_TESTS_DB_GEN_READER_LOOP_H_

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace volken::test {

class ReaderLoop {
 public:
  // `dir`: the database directory (absolute).
  explicit ReaderLoop(std::string dir) : dir_(std::move(dir)) {
    thread_ = std::thread([this] { Work(); });
  }
  ~ReaderLoop() { Stop(); }
  ReaderLoop(const ReaderLoop&) = delete;
  ReaderLoop& operator=(const ReaderLoop&) = delete;

  // Stops after the check under way; then the results stand still.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Holds it between two checks (while a test puts files back), until as
  // many Resume calls.
  void Pause() {
    ++pauses_;
    while (!idle_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Resume() {
    if (--pauses_ == 0) idle_ = false;
  }
  int checks() const { return checks_; }
  // What every check that did not find a whole database printed.
  const std::vector<std::string>& failures() const { return failures_; }
  // The record counts the checks found.
  const std::set<int>& counts() const { return counts_; }

 private:
  void Work() {
    RunOptions o;
    o.timeout_seconds = 120;
    while (!stop_) {
      if (pauses_ > 0) {
        idle_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      RunResult r = Run({ToolBinary("volken-db"), dir_, "check"}, o);
      ++checks_;
      const size_t at = r.out.find("ok: ");
      if (r.exit_code != 0 || at == std::string::npos) {
        failures_.push_back(r.out + r.err);
        continue;
      }
      counts_.insert(std::atoi(r.out.c_str() + at + 4));
    }
  }

  std::string dir_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pauses_{0};
  std::atomic<bool> idle_{false};
  std::thread thread_;
  int checks_ = 0;
  std::vector<std::string> failures_;
  std::set<int> counts_;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_GEN_READER_LOOP_H_
