// volken-nodesim: a BBS node in a test. Holds files the way another process
// on the BBS does, so that tests meet real sharing conflicts and region
// locks (a forked child shares its parent's descriptors and never conflicts).
//
//   volken-nodesim HOLD...
//
//   share <file> <denynone|denywrite|denyread|denyall> <r|w|rw>
//       an open with a DOS sharing mode, as volken's own opens make it
//   lock <file> <offset> <length>
//       an exclusive region lock (OFD write lock), like a node's record lock
//   rlock <file> <offset> <length>
//       a shared region lock (OFD read lock), what an emulator takes for a
//       DOS lock on a read-only handle
//   open <file>
//       a plain open without sharing bytes, like a DOS program under an
//       emulator
//
//   volken-nodesim download <header file> <record>
//       registers one download as a node does: opens the header file by
//       name, waits for the record's lock (printing "waiting for the
//       record", flushed, when it is held), adds 1 to its download count,
//       writes and syncs it, prints "download <name> <count>" and exits 0.
//   volken-nodesim busy <base dir> <areas> <seed> <log> [<db dir>]
//       a busy BBS node on the file base below <base dir> (hdr/, idx/ below
//       it) with areas 1..<areas>, until its stdin closes: see busy.cc.
//   volken-nodesim --help | --version
//
// Holds are taken in order; <file> is a host path (looked up case-blind).
// Once it holds everything it prints "ready\n" on stdout (flushed) and waits
// until its stdin reaches EOF or it gets SIGTERM, then releases everything
// and exits 0. So give it a pipe as stdin and close it to release.
// A hold that cannot be taken prints a line on stderr and exits 1 when the
// file is locked or held (EACCES), 2 for any other error or bad usage.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "busy.h"
#include "platform/platform.h"

namespace {

void OnTerm(int) { _exit(0); }  // the kernel releases every hold

[[noreturn]] void Fail(const std::string& what, int err) {
  std::fprintf(stderr, "volken-nodesim: %s: %s\n", what.c_str(), std::strerror(err));
  std::exit(err == EACCES ? 1 : 2);
}

const char kUsage[] =
    "usage: volken-nodesim {share FILE denynone|denywrite|denyread|denyall r|w|rw"
    " | lock FILE OFFSET LENGTH | rlock FILE OFFSET LENGTH | open FILE}...\n"
    "       volken-nodesim download HEADERFILE RECORD\n"
    "       volken-nodesim busy BASEDIR AREAS SEED LOG [DBDIR]\n"
    "       volken-nodesim --help | --version\n";

[[noreturn]] void Usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

bool ParseNumber(const char* s, long long* out) {
  char* end = nullptr;
  errno = 0;
  *out = std::strtoll(s, &end, 0);
  return errno == 0 && end != s && *end == '\0' && *out >= 0;
}

int PlainOpen(const std::string& host, bool* writable) {
  *writable = true;
  int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    *writable = false;
    fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  using volken::Platform;
  signal(SIGTERM, OnTerm);
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::fputs("volken-nodesim " VOLKEN_VERSION "\n", stdout);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "download") {
    long long record;
    if (!ParseNumber(argv[3], &record)) Usage();
    return volken::RegisterDownload(argv[2], record);
  }
  if (argc >= 6 && std::string(argv[1]) == "busy") {
    long long areas, seed;
    if (!ParseNumber(argv[3], &areas) || !ParseNumber(argv[4], &seed) || areas < 1) Usage();
    return volken::RunBusyNode(argv[2], static_cast<int>(areas), static_cast<uint64_t>(seed),
                               argv[5], argc > 6 ? argv[6] : "");
  }
  Platform& platform = volken::RealPlatform();
  std::vector<volken::FileId> shares;  // kept open until exit
  std::vector<int> fds;
  if (argc < 2) Usage();
  for (int i = 1; i < argc;) {
    std::string verb = argv[i];
    if (verb == "share" && i + 3 < argc) {
      std::string file = argv[i + 1], deny = argv[i + 2], access = argv[i + 3];
      volken::ShareMode mode;
      if (deny == "denynone")
        mode = volken::ShareMode::kDenyNone;
      else if (deny == "denywrite")
        mode = volken::ShareMode::kDenyWrite;
      else if (deny == "denyread")
        mode = volken::ShareMode::kDenyRead;
      else if (deny == "denyall")
        mode = volken::ShareMode::kDenyAll;
      else
        Usage();
      volken::OpenMode om;
      if (access == "r")
        om.read = true;
      else if (access == "w")
        om.write = true;
      else if (access == "rw")
        om.read = om.write = true;
      else
        Usage();
      volken::FileId id;
      if (int e = platform.Open(file, om, mode, &id)) Fail("share " + file, e);
      shares.push_back(id);
      i += 4;
    } else if ((verb == "lock" || verb == "rlock") && i + 3 < argc) {
      std::string file = argv[i + 1];
      long long off, len;
      if (!ParseNumber(argv[i + 2], &off) || !ParseNumber(argv[i + 3], &len)) Usage();
      std::string host;
      if (int e = platform.HostPath(file, &host)) Fail(verb + " " + file, e);
      bool writable;
      int fd = PlainOpen(host, &writable);
      if (fd < 0) Fail(verb + " " + file, errno);
      struct flock fl = {};
      fl.l_type = verb == "lock" ? F_WRLCK : F_RDLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = static_cast<off_t>(off);
      fl.l_len = static_cast<off_t>(len);
      if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
        Fail(verb + " " + file, errno == EAGAIN ? EACCES : errno);
      fds.push_back(fd);
      i += 4;
    } else if (verb == "open" && i + 1 < argc) {
      std::string file = argv[i + 1];
      std::string host;
      if (int e = platform.HostPath(file, &host)) Fail("open " + file, e);
      bool writable;
      int fd = PlainOpen(host, &writable);
      if (fd < 0) Fail("open " + file, errno);
      fds.push_back(fd);
      i += 2;
    } else {
      Usage();
    }
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char b[256];
  while (true) {
    ssize_t n = read(STDIN_FILENO, b, sizeof b);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  for (volken::FileId id : shares) platform.Close(id);
  for (int fd : fds) close(fd);
  return 0;
}
