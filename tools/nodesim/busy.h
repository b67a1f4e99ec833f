// A busy BBS node for tests that run volken beside online nodes.
#ifndef VOLKEN_TOOLS_NODESIM_BUSY_H_
#define VOLKEN_TOOLS_NODESIM_BUSY_H_

#include <cstdint>
#include <string>

namespace volken {

// Runs cycles of node work on the file base below `base_dir` (areas 1 to
// `areas`) until standard input reaches its end, then exits 0. Prints
// "ready" once it runs. Every choice comes from `seed`: the same seed makes
// the same sequence of actions (the moments they meet volken vary). Each
// cycle does one of:
//   download  opens the area's header and index files by name (following
//             renames, as a node does), locks one file record in both
//             (region locks, waiting while another process holds them),
//             holds them 20 to 180 ms, adds 1 to the record's download
//             count and writes it back, then lets go;
//   share     opens one of the area's files with a DOS sharing mode
//             (deny-write or deny-none) and holds it 20 to 180 ms;
//   slot      with `db_dir`: locks one slot (4 bytes) of its RECORDS.FAT,
//             or its allocation header, 20 to 180 ms.
// Every write it made goes to `log` as one line, flushed:
//   "download <area> <record> <name> <count>"
// with the count it wrote, so that a test can check that each survived.
// One download of record `record` of the header file `hdr`: the record's
// lock waited for (printing "waiting for the record" when it is held), its
// count raised by one and written; prints "download <name> <count>". 0, or
// 1 when it could not.
int RegisterDownload(const std::string& hdr, int64_t record);

int RunBusyNode(const std::string& base_dir, int areas, uint64_t seed, const std::string& log,
                const std::string& db_dir);

}  // namespace volken

#endif  // VOLKEN_TOOLS_NODESIM_BUSY_H_
