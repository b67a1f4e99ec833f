#include "platform/stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/fault_platform.h"
#include "test_support.h"

namespace volken {
namespace {

TEST(OpenMode, Parse) {
  struct Case {
    const char* text;
    bool ok, read, write, create, truncate, append;
  } cases[] = {
      {"rb", true, true, false, false, false, false},
      {"rt", true, true, false, false, false, false},
      {"rb+", true, true, true, false, false, false},
      {"r+b", true, true, true, false, false, false},
      {"wb", true, false, true, true, true, false},
      {"wb+", true, true, true, true, true, false},
      {"ab", true, false, true, true, false, true},
      {"a+", true, true, true, true, false, true},
      {"", false, false, false, false, false, false},
      {"x", false, false, false, false, false, false},
      {"rbb", false, false, false, false, false, false},
      {"rbt", false, false, false, false, false, false},
      {"r++", false, false, false, false, false, false},
      {"rw", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    OpenMode m;
    ASSERT_EQ(OpenMode::Parse(c.text, &m), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(m.read, c.read) << c.text;
    EXPECT_EQ(m.write, c.write) << c.text;
    EXPECT_EQ(m.create, c.create) << c.text;
    EXPECT_EQ(m.truncate, c.truncate) << c.text;
    EXPECT_EQ(m.append, c.append) << c.text;
  }
}

class StreamTest : public ::testing::Test {
 protected:
  StreamTest() : fp_(RealPlatform()) {}
  std::unique_ptr<Stream> Open(const std::string& name, const char* mode,
                               size_t buffer = 64 * 1024) {
    int err = -1;
    auto s = Stream::Open(fp_, dir_ / name, mode, ShareMode::kDenyNone, &err, buffer);
    EXPECT_EQ(err, 0) << name << " " << mode;
    return s;
  }
  int Calls(FaultOp op) const { return fp_.calls(op); }
  test::TempDir dir_;
  FaultPlatform fp_;
};

TEST_F(StreamTest, RecordReadsShareOneTransfer) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += std::string(194, static_cast<char>('A' + i % 26));
  test::WriteFile(dir_ / "fdb1.hdr", data);
  auto s = Open("fdb1.hdr", "rb");
  char rec[194];
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(s->Read(rec, sizeof rec, 1), 1u);
    ASSERT_EQ(rec[0], 'A' + i % 26);
  }
  EXPECT_EQ(Calls(FaultOp::kReadAt), 1);
  EXPECT_EQ(Calls(FaultOp::kTestRegion), 1);  // guarded: each transfer tested
  EXPECT_EQ(s->Read(rec, sizeof rec, 1), 0u);
  EXPECT_TRUE(s->eof());
  EXPECT_EQ(s->error(), 0);
}

// Descriptions are read in pieces that run past their zero byte; the next
// seek lands just behind the last description, before the old buffer's end.
// The piece that crossed that end must leave the buffer holding the bytes
// from its own start on, or every buffer would be read twice.
TEST_F(StreamTest, AnItemAcrossTheBufferEndIsReadFromItsStart) {
  std::string data;
  for (int i = 0; i < 4096; ++i) data += static_cast<char>('a' + i % 26);
  test::WriteFile(dir_ / "fdb1.txt", data);
  auto s = Open("fdb1.txt", "rb", 1000);
  char piece[256];
  int64_t off = 0;
  while (off + 256 <= 4096) {
    ASSERT_EQ(s->Seek(off, SEEK_SET), 0);
    ASSERT_EQ(s->Read(piece, sizeof piece, 1), 1u);
    ASSERT_EQ(piece[0], 'a' + off % 26);
    off += 120;  // the description ended long before the piece
  }
  // One fill per buffer's worth of new bytes, not two.
  EXPECT_LE(Calls(FaultOp::kReadAt), 6);
}

// A description: the bytes up to its zero byte, across buffer ends, cut by
// the limit or the end of the file; the position behind the zero byte.
TEST_F(StreamTest, ReadUntilZeroAcrossBuffers) {
  test::WriteFile(dir_ / "fdb1.txt", std::string("first\0second text\0tail", 22));
  struct Case {
    int64_t at, limit;
    const char* text;
    int64_t tell;
  } cases[] = {
      {0, 100, "first", 6}, {6, 100, "second text", 18}, {18, 100, "tail", 22},
      {6, 4, "seco", 10},   {2, 100, "rst", 6},          {22, 100, "", 22},
  };
  for (size_t buffer : {size_t{4}, size_t{64}}) {
    auto s = Open("fdb1.txt", "rb", buffer);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(buffer) + " " + c.text);
      ASSERT_EQ(s->Seek(c.at, SEEK_SET), 0);
      std::string out = "kept:";
      ASSERT_EQ(s->ReadUntilZero(&out, c.limit), 0);
      EXPECT_EQ(out, std::string("kept:") + c.text);
      EXPECT_EQ(s->Tell(), c.tell);
    }
  }
}

TEST_F(StreamTest, ReadUntilZeroLockedLeavesNothingRead) {
  test::WriteFile(dir_ / "f", std::string("abcdefghijkl\0", 13));
  auto s = Open("f", "rb", 4);
  std::string out;
  ASSERT_EQ(s->Seek(2, SEEK_SET), 0);
  fp_.FailCall(FaultOp::kTestRegion, 2, EACCES);  // the second fill
  EXPECT_EQ(s->ReadUntilZero(&out, 100), -1);
  EXPECT_EQ(s->error(), EACCES);
  EXPECT_EQ(out, "");
  EXPECT_EQ(s->Tell(), 2);
  s->ClearError();
  ASSERT_EQ(s->ReadUntilZero(&out, 100), 0);
  EXPECT_EQ(out, "cdefghijkl");
}

// A large output is synced in the background piece by piece; a sync that
// failed there fails the next write, and Sync waits for the one under way.
TEST_F(StreamTest, BackgroundSyncsAndTheirErrors) {
  auto s = Open("out", "wb", 4);
  s->set_background_sync(4);
  ASSERT_EQ(s->Write("abcd", 1, 4), 4u);
  ASSERT_EQ(s->Write("efgh", 1, 4), 4u);  // the first four written, their sync begun
  ASSERT_EQ(s->Sync(), 0);
  EXPECT_EQ(Calls(FaultOp::kSync), 3);  // two in the background, the last one
  fp_.FailCall(FaultOp::kSync, 1, EIO);
  ASSERT_EQ(s->Write("ijkl", 1, 4), 4u);
  ASSERT_EQ(s->Write("mnop", 1, 4), 4u);
  EXPECT_EQ(s->Write("q", 1, 1), 0u);  // the write behind the failed sync
  EXPECT_EQ(s->error(), EIO);
}

TEST_F(StreamTest, PartialItemAtTheEndIsNotConsumed) {
  test::WriteFile(dir_ / "f", "0123456789");
  auto s = Open("f", "rb", 4);
  char buf[12] = {};
  EXPECT_EQ(s->Read(buf, 4, 3), 2u);
  EXPECT_TRUE(s->eof());
  EXPECT_EQ(s->Tell(), 8);
  s->ClearError();
  EXPECT_EQ(s->Read(buf, 1, 5), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
}

TEST_F(StreamTest, LockedFillLeavesTheItemForTheRetry) {
  test::WriteFile(dir_ / "f", "abcdefghijklmnopqrstuvwxyz");
  auto s = Open("f", "rb", 8);
  char rec[6];
  ASSERT_EQ(s->Read(rec, 6, 1), 1u);                 // "abcdef" from the first fill
  fp_.FailCall(FaultOp::kTestRegion, 1, EACCES, 2);  // the record spans the next fill
  for (int attempt = 0; attempt < 2; ++attempt) {
    s->ClearError();
    EXPECT_EQ(s->Read(rec, 6, 1), 0u);
    EXPECT_EQ(s->error(), EACCES);
    EXPECT_EQ(s->Tell(), 6);
  }
  s->ClearError();
  ASSERT_EQ(s->Read(rec, 6, 1), 1u);
  EXPECT_EQ(std::string(rec, 6), "ghijkl");
}

TEST_F(StreamTest, LockedFlushKeepsTheWritesForTheRetry) {
  auto s = Open("out", "wb", 8);
  ASSERT_EQ(s->Write("12345", 5, 1), 1u);
  fp_.FailCall(FaultOp::kTestRegion, 1, EACCES);
  EXPECT_EQ(s->Write("67890", 5, 1), 0u);  // needs a flush first, which meets the lock
  EXPECT_EQ(s->error(), EACCES);
  EXPECT_EQ(s->Tell(), 5);
  s->ClearError();
  ASSERT_EQ(s->Write("67890", 5, 1), 1u);
  ASSERT_EQ(s->Write("a long item, more than a buffer", 31, 1), 1u);
  EXPECT_EQ(s->Close(), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "out"), "1234567890a long item, more than a buffer");
}

TEST_F(StreamTest, GetLineIn255BytePieces) {
  std::string longline(600, 'x');
  test::WriteFile(dir_ / "t", longline + "\r\nshort\nlast");
  auto s = Open("t", "rt", 100);
  std::string line;
  ASSERT_TRUE(s->GetLine(&line));
  EXPECT_EQ(line, std::string(255, 'x'));
  fp_.FailCall(FaultOp::kTestRegion, 1, EACCES);
  EXPECT_FALSE(s->GetLine(&line));  // the piece runs into a locked fill
  EXPECT_EQ(s->error(), EACCES);
  EXPECT_EQ(s->Tell(), 255);
  s->ClearError();
  ASSERT_TRUE(s->GetLine(&line));
  EXPECT_EQ(line, std::string(255, 'x'));
  ASSERT_TRUE(s->GetLine(&line));
  EXPECT_EQ(line, std::string(90, 'x') + "\r\n");
  ASSERT_TRUE(s->GetLine(&line));
  EXPECT_EQ(line, "short\n");
  ASSERT_TRUE(s->GetLine(&line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(s->GetLine(&line));
  EXPECT_TRUE(s->eof());
}

TEST_F(StreamTest, AppendGoesToTheEndAsItIsWhenFlushed) {
  test::WriteFile(dir_ / "tivek.log", "abc");
  auto log = Open("tivek.log", "ab");
  ASSERT_TRUE(log->Put("123"));
  EXPECT_EQ(log->Tell(), 6);
  EXPECT_EQ(log->Length(), 6);
  auto other = Open("tivek.log", "rb+");  // another writer appends meanwhile
  ASSERT_EQ(other->Seek(0, SEEK_END), 0);
  ASSERT_TRUE(other->Put("XYZ"));
  ASSERT_EQ(other->Close(), 0);
  ASSERT_EQ(log->Close(), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "tivek.log"), "abcXYZ123");
}

TEST_F(StreamTest, SeekAndTellWithPendingWrites) {
  auto s = Open("h", "wb+");
  ASSERT_TRUE(s->Put("0123456789"));
  EXPECT_EQ(s->Tell(), 10);
  EXPECT_EQ(s->Length(), 10);
  ASSERT_EQ(s->Seek(2, SEEK_SET), 0);
  ASSERT_TRUE(s->Put("AB"));  // rewritten in the buffer
  EXPECT_EQ(s->Tell(), 4);
  ASSERT_EQ(s->Seek(0, SEEK_END), 0);
  EXPECT_EQ(s->Tell(), 10);
  EXPECT_EQ(Calls(FaultOp::kWriteAt), 0);  // all of it without I/O
  ASSERT_EQ(s->Seek(-3, SEEK_CUR), 0);
  char buf[3];
  ASSERT_EQ(s->Read(buf, 3, 1), 1u);  // reading flushes first
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(Calls(FaultOp::kWriteAt), 1);
  ASSERT_EQ(s->Seek(20, SEEK_SET), 0);
  ASSERT_TRUE(s->Put("!"));
  EXPECT_EQ(s->Length(), 21);
  EXPECT_EQ(s->Seek(-1, SEEK_SET), -1);
  EXPECT_EQ(s->error(), EINVAL);
  ASSERT_EQ(s->SetLength(12), 0);
  EXPECT_EQ(s->Close(), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "h"), std::string("01AB456789") + std::string(2, '\0'));
}

TEST_F(StreamTest, LateErrorsAreReported) {
  {
    auto s = Open("a", "wb");
    fp_.FailCall(FaultOp::kWriteAt, 1, ENOSPC);
    ASSERT_TRUE(s->Put("buffered"));
    EXPECT_EQ(s->Close(), -1);
    EXPECT_EQ(s->error(), ENOSPC);
    EXPECT_FALSE(s->is_open());
  }
  {
    auto s = Open("b", "wb");
    fp_.FailCall(FaultOp::kSync, 1, EIO);
    ASSERT_TRUE(s->Put("x"));
    EXPECT_EQ(s->Sync(), -1);
    EXPECT_EQ(s->error(), EIO);
  }
  {
    auto s = Open("c", "wb");
    ASSERT_TRUE(s->Put("kept"));
    fp_.FailCall(FaultOp::kTestRegion, 1, EACCES);
    EXPECT_EQ(s->Close(), -1);  // locked: still open for another try
    EXPECT_TRUE(s->is_open());
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(test::ReadFile(dir_ / "c"), "kept");
  }
  int err = 0;
  EXPECT_EQ(Stream::Open(fp_, dir_ / "missing", "rb", ShareMode::kDenyNone, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(Stream::Open(fp_, dir_ / "c", "rq", ShareMode::kDenyNone, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
}

// A platform whose writes behind are made only when they are waited for,
// through the fault platform's WriteAt, so that they can fail.
class DeferredWrites : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;
  int StartWrite(FileId id, int64_t off, const void* buf, size_t n, bool) override {
    jobs_.push_back({id, off, buf, n});
    return static_cast<int>(jobs_.size());
  }
  int FinishWrite(int ticket) override {
    const Job& j = jobs_.at(static_cast<size_t>(ticket - 1));
    return WriteAt(j.id, j.off, j.buf, j.n);
  }
  size_t started() const { return jobs_.size(); }

 private:
  struct Job {
    FileId id;
    int64_t off;
    const void* buf;
    size_t n;
  };
  std::vector<Job> jobs_;
};

// A write behind that fails counts in the length, is reported once and
// made again.
TEST(StreamWriteBehind, AFailedWriteIsReportedOnceAndMadeAgain) {
  test::TempDir dir;
  DeferredWrites p(RealPlatform());
  int err = -1;
  auto s = Stream::Open(p, dir / "out", "wb", ShareMode::kDenyNone, &err, 4);
  ASSERT_EQ(err, 0);
  s->set_eager_writeback(true);
  ASSERT_EQ(s->Write("abcd", 1, 4), 4u);
  ASSERT_EQ(s->Write("efgh", 1, 4), 4u);  // "abcd" goes behind
  EXPECT_EQ(p.started(), 1u);
  p.FailCall(FaultOp::kWriteAt, 1, ENOSPC);
  EXPECT_EQ(s->Length(), 8);
  EXPECT_EQ(s->Flush(), -1);
  EXPECT_EQ(s->error(), ENOSPC);
  EXPECT_EQ(s->Close(), 0);
  EXPECT_EQ(p.started(), 2u);  // the last bytes behind it
  EXPECT_EQ(test::ReadFile(dir / "out"), "abcdefgh");
}

TEST_F(StreamTest, UnguardedStreamTestsNothing) {
  test::WriteFile(dir_ / "db", std::string(100, 'd'));
  int err;
  auto s = Stream::Open(fp_, dir_ / "db", "rb+", ShareMode::kDenyNone, &err, 16, false);
  ASSERT_NE(s, nullptr);
  char buf[50];
  ASSERT_EQ(s->Read(buf, 50, 1), 1u);
  ASSERT_TRUE(s->Put("w"));
  ASSERT_EQ(s->Close(), 0);
  EXPECT_EQ(Calls(FaultOp::kTestRegion), 0);
}

}  // namespace
}  // namespace volken
