// A consistency check of a whole database, for tests and the database tool.
//
// It holds both allocation tables whole (INDEXES.FAT first) while it reads
// the four files, then checks that copy with the tables let go: the headers,
// the free-slot and free-block lists and their count, that every block has
// exactly one slot and names it, every record chain and the record count,
// and for every index: page shapes, every page but the root at least half
// full, strictly ascending keys, separator bounds, one leaf depth, the leaf
// chain in both directions, the page count, and every record reached exactly
// once. With a record buffer size and a read-record callback it also reads
// every record (from the copy) and checks that it holds its own address and
// that each index holds a key equal, as the index compares, to the one built
// from it.
#ifndef VOLKEN_DB_LIB_VERIFY_H_
#define VOLKEN_DB_LIB_VERIFY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/database.h"

namespace volken {

struct VerifyReport {
  // Empty: consistent. At most 1000 are listed, then a last line says that
  // there are more.
  std::vector<std::string> problems;
  int32_t records = 0;             // record chains found
  std::vector<int32_t> addresses;  // their first slots, ascending
  std::vector<int> depths;         // per index: levels (1 = a root leaf)
  int32_t index_pages = 0;         // non-root pages reached
};

// False when the check could not run (no open database, a lock or read
// failure: see db.error) or found problems (report->problems).
bool VerifyDatabase(DbControl& db, VerifyReport* report, size_t record_buffer_size = 0);

// A cheap check of an open database, for a program that is about to trust
// it: the headers of both tables against the files' lengths, the free-list
// heads and counts, no whole block beyond a data end, and each index's root
// page (its slot, its block, its shape, and the slots its children name).
// No record and no page below the roots is read. Returns 1 when nothing is
// wrong; 0 with 0xA00 and the first thing wrong in *problem (for a message:
// "INDEXES.FAT: root of index 2 names slot 4096"), or 0 with the error of a
// lock or read that failed (*problem empty). Holds both tables only while it
// reads; writes nothing (works on a database opened read-only).
int DbQuickCheck(DbControl& db, std::string* problem);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_VERIFY_H_
