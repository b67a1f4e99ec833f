// Builds Remote Access installations from a readable text description, for
// the tests, the demo and the benchmarks (no binary fixtures are kept).
//
// The description is line-oriented; '#' starts a comment line. Each line is a
// directive followed by words and key=value pairs. Values are bare words or
// double-quoted texts with the escapes \\ \" \r \n \t \0 and \xNN (any other
// backslash is kept, so "C:\FILES\UTIL" is that path); numbers are decimal,
// negative, or 0x hexadecimal.
//
// Configuration files:
//   areas <file>        the file-area configuration file to write (default FILES.RA)
//   groups <file>       the file-group configuration file (default FGROUPS.RA)
//   area name=.. path=.. attr=N group=N groups=a,b,c as=N security=N flags=N text=..
//   area unused         a record not in use (name length 0)
//   group name=.. security=N flags=N   (name at most 40 characters; value=N
//                       is flags=N)
// Any area or group line also takes set=OFFSET:HEX (repeatable) to patch raw
// bytes of its record after the fields are laid (damaged length bytes).
//
// File bases (the header, index and description files of an area):
//   filebase <dir>      the file base directory (VOLKENPATH) below the output
//                       directory (default fdb) for the fdb and synthetic
//                       lines below it; its hdr/, idx/ and txt/
//                       subdirectories receive fdbN.hdr, fdbN.idx, fdbN.txt
//   fdb N [nohdr] [noidx] [notxt] [idxcount=K] [txthead=TEXT]
//                       starts the file base of area N; the record lines up
//                       to the next fdb line are its records, in order.
//                       nohdr/noidx/notxt leave that file out; idxcount=K
//                       writes only the first K index records; txthead puts
//                       bytes no record points at before the first description
//   file name=.. size=N dl=N attr=N uploader=.. upload=N age=N date=N password=..
//        keywords=a,b,.. desc=.. offset=N idxoffset=N set=OFF:HEX idxset=OFF:HEX
//                       a file record. desc is stored with its zero byte in
//                       record order; without desc the offset is -1. offset
//                       and idxoffset store another offset in the header or
//                       the index record (damaged offsets; idxoffset defaults
//                       to the header's). upload and date are DOS packed
//                       date-times (date in the high half); age=N instead
//                       gives an upload at 10:00 of the local date N days
//                       before today (a demo's new files stay new). set and
//                       idxset patch the header or index record last.
//   text desc=.. [same keys]   a text record (empty file name)
//   headertext desc=.. [password=..] [same keys]
//                       a header text record as volken writes it: empty name,
//                       attribute 32, password "TIVEK" and the length of desc
// Bytes of the header and index records that no key sets are filled with a
// pattern of the record number and the offset (not zero), so that a test sees
// whether they were carried unchanged.
//
// Directories:
//   dir <dir>           creates a directory (an area's file directory, where
//                       its FILES.BBS goes)
//
// Raw bytes:
//   raw <file> <hex>            appends raw bytes to a file (a partial record)
//   patch <file> <offset> <hex> overwrites bytes of a written file
//
// Synthetic bases (benchmarks):
//   synthetic areas=A files=F [seed=S] [group=G]
//                       appends A areas named "Synthetic area K" with paths
//                       C:\FILES\SYNKKKK and file bases of F files each:
//                       8.3 names, sizes from 1 KB to 20 MB, skewed download
//                       counts, and multi-line descriptions with runs of
//                       blanks, punctuation, accented and box-drawing
//                       characters, a few header text and text records. The same
//                       seed gives the same bytes on every machine.
//
// File names are relative to the output directory; missing directories are
// created. raw and patch lines are applied last, in their order, once every
// other file is written.
#ifndef VOLKEN_TOOLS_MKINST_INSTALL_BUILDER_H_
#define VOLKEN_TOOLS_MKINST_INSTALL_BUILDER_H_

#include <string>

namespace volken {

// Writes the installation described by `text` below `out_dir`. Returns false
// with *error set (line number and reason) on a description it cannot read.
bool BuildInstallation(const std::string& text, const std::string& out_dir, std::string* error);

}  // namespace volken

#endif  // VOLKEN_TOOLS_MKINST_INSTALL_BUILDER_H_
