// The note of a swap of whole files under way: new files of a database put
// in place of its old ones by renames, so that after a crash at any moment
// an open finds the old files or the new ones, never some of each.
//
// The note is "DBREPAIR.NEW" in the database's directory, text lines ended
// by LF:
//
//   from ~          optional: the new files lie beside under this prefix
//                   ("~RECORDS.DAT"); without it they are "RECORDS.DAT.NEW"
//   INDEXES.DAT     the files to put in place, one a line
//   RECORDS.DAT
//   end
//
// It is written whole under "DBREPAIR.TMP", synced, and renamed to its name
// once every new file it lists is complete and on the disk, so that it is
// complete whenever it exists. Then each new file is renamed over its old
// name, the directory flushed, and the note removed. Until it is removed,
// a read-write open finishes the renames (RecoverSwap), and a read-only open
// opens each new file where it lies: under its new name if it is still
// there, else under the old name it was renamed to.
#ifndef VOLKEN_DB_LIB_SWAP_NOTE_H_
#define VOLKEN_DB_LIB_SWAP_NOTE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace volken {

inline constexpr char kRepairNote[] = "DBREPAIR.NEW";
inline constexpr char kNoteEnd[] = "end";

struct SwapNote {
  bool present = false;   // the note exists
  bool complete = false;  // it ends with its "end" line
  std::string prefix;     // of the new files' names; empty: the ".NEW" names
  std::vector<int> files;
};

// Writes the note for `note` into the directory `path` (ending with its
// separator) as described above. False with the write error (0x202) when it
// could not be made; nothing is left then.
bool WriteSwapNote(Platform& p, const std::string& path, const SwapNote& note, uint16_t* error);
// False when there is no note; otherwise reads it into *note.
bool ReadSwapNote(Platform& p, const std::string& path, SwapNote* note);
// Where the new file of `file` lies before its rename.
std::string SwapSource(const std::string& path, const SwapNote& note, int file);
// Renames the new files the note lists over the old ones (a file no longer
// under its new name was renamed before) and ends the swap. False with
// 0x300 + file when a rename failed (another program holds the file): the
// note stays.
bool FinishSwap(Platform& p, const std::string& path, const SwapNote& note, uint16_t* error);
// After the renames: the directory flushed, then the note removed. False
// with 0x202 when the flush failed (the note stays).
bool EndSwap(Platform& p, const std::string& path, uint16_t* error);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_SWAP_NOTE_H_
