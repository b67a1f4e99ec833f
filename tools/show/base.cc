/*
 * Shows the header records of one area, each with its description, as a table or as JSON lines.
 * The header file must open; a missing index or description file is noted on stderr and the rest
 * goes on. Every header record carries an offset that is looked up in the description file, so
 * both streams are read side by side. What needs the record total or a file length becomes a note
 * after the loop, and a read error in the header file comes last and makes the result 1.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "filebase/area_files.h"
#include "json_lines.h"
#include "table.h"

namespace volken::show {

namespace {

// A run reads at most this much of a description at a time; the first line
// shown is cut there.
constexpr size_t kLineLimit = 2000;

// The description's first line: from `off` up to the first CR, LF or zero
// byte, or a note when the offset points nowhere.
std::string DescriptionCell(Stream* txt, int64_t txt_length, int32_t off) {
  if (off == -1) return "";
  if (off < -1) return "(offset " + std::to_string(off) + " points nowhere)";
  // Left blank, because ShowBase has already said on stderr that the file cannot be opened.
  if (txt == nullptr) return "";
  if (off >= txt_length)
    return "(offset " + std::to_string(off) + " past the end of the description file)";
  // With a file of 10000 bytes, offset 9500 asks for 500 bytes and offset 100 for 2000.
  const size_t want = static_cast<size_t>(std::min<int64_t>(txt_length - off, kLineLimit));
  std::string bytes(want, '\0');
  if (txt->Seek(off, SEEK_SET) != 0) return "(unreadable)";
  const size_t got = txt->Read(bytes.data(), 1, want);
  bytes.resize(got);
  // The explicit length 3 keeps the zero byte in the set, where a plain literal would end. When
  // none of the three is found, npos is cut down to the size and all bytes stay.
  bytes.resize(std::min(bytes.find_first_of(std::string_view("\r\n\0", 3)), bytes.size()));
  return RaText(bytes);
}

// The whole description at `off` (up to its zero byte), or why there is
// none to be had: -1 is no description, an empty text.
struct Description {
  // No text and no problem together mean that the description file could not be opened.
  std::optional<std::string> text;  // code page 437
  std::string problem;
};
Description WholeDescription(Stream* txt, int64_t txt_length, int32_t off) {
  Description d;
  if (off == -1) {
    // An empty text, not a missing one, so that JSON can tell "no description" from "could not be
    // had".
    d.text.emplace();
  } else if (off < -1) {
    d.problem = "points nowhere";
  } else if (txt == nullptr) {
    // Said once already: the description file cannot be opened.
  } else if (off >= txt_length) {
    d.problem = "is past the end of the description file";
  } else {
    std::string bytes;
    if (txt->Seek(off, SEEK_SET) != 0 || txt->ReadUntilZero(&bytes, txt_length - off) != 0)
      d.problem = "cannot be read: " + Reason(txt->error());
    else
      d.text = std::move(bytes);
  }
  return d;
}

// The header text test comes first, so a record that passes it is never shown as plain "text".
std::string Kind(const FileHdrRecord& h) {
  if (IsHeaderTextRecord(h)) return "header text";
  return h.is_text() ? "text" : "file";
}

// "Area 3 Utilities", or what the area configuration says of area n.
std::string AreaHeading(Installation& inst, uint16_t n) {
  std::string s = "Area " + std::to_string(n);
  int err = 0;
  std::unique_ptr<Stream> f = OpenForReading(inst.platform, inst.settings.ra_area_cfg, &err);
  if (!f) return s;
  AreaRecord r;
  // Areas count from 1 and records from 0: area 3 is the third record, two record sizes into the
  // file. An area past the end shows up as a failed seek or a short read.
  if (f->Seek(static_cast<int64_t>(n - 1) * AreaRecord::kSize, SEEK_SET) != 0 ||
      f->Read(r.b.data(), AreaRecord::kSize, 1) != 1)
    return s + " (not in the area configuration)";
  if (!r.in_use()) return s + " (not in use)";
  return s + " " + RaText(r.name());
}

// `record` counts from 1, as in the table's first column.
Json RecordJson(uint16_t area, int64_t record, const FileHdrRecord& h, const Description& d) {
  Json j;
  j["area"] = area;
  j["record"] = record;
  j["kind"] = Kind(h);
  AddFileHeaderFields(h, &j);
  j["description_offset"] = h.desc_offset();
  j["description"] = d.text ? Json(JsonDescription(*d.text)) : Json();
  return j;
}

}  // namespace

int ShowBase(Installation& inst, uint16_t n, Output output) {
  Platform& p = inst.platform;
  const AreaFileNames names = AreaFileNamesFor(inst.settings.ra_base_path, n);
  const Located hdr_name = Locate(p, names.file[kHeaderFile]);
  int err = 0;
  std::unique_ptr<Stream> hdr = OpenForReading(p, names.file[kHeaderFile], &err);
  if (!hdr) {
    fprintf(stderr, "volken-show: Cannot open %s : %s\n", Where(hdr_name).c_str(),
            Reason(err).c_str());
    return 1;
  }
  // The index and description files are looked at when they are there.
  std::unique_ptr<Stream> idx = OpenForReading(p, names.file[kIndexFile], &err);
  if (!idx)
    fprintf(stderr, "volken-show: Cannot open %s : %s\n",
            Where(Locate(p, names.file[kIndexFile])).c_str(), Reason(err).c_str());
  std::unique_ptr<Stream> txt = OpenForReading(p, names.file[kDescriptionFile], &err);
  if (!txt)
    fprintf(stderr, "volken-show: Cannot open %s : %s\n",
            Where(Locate(p, names.file[kDescriptionFile])).c_str(), Reason(err).c_str());
  const int64_t hdr_length = hdr->Length();
  // The 0 is not mistaken for an empty file, since both description functions test for a null
  // stream before they compare the offset.
  const int64_t txt_length = txt ? txt->Length() : 0;

  const int uldate = inst.settings.uldate;
  const bool json = output == Output::kJson;
  Table t({{"#", Table::kRight},
           {"Name"},
           {"Size", Table::kRight},
           {"Uploaded"},
           {"Date"},
           {"DL", Table::kRight},
           {"Flags"},
           {"Kind"},
           {"Description"}});
  FileHdrRecord h;
  int64_t records = 0;
  while (hdr->Read(h.b.data(), FileHdrRecord::kSize, 1) == 1) {
    // Text records are numbered too. The first record is 1 here, while RegisterDownload calls it
    // 0.
    ++records;
    if (json) {
      // A bad offset costs the record its description only: the note goes to stderr and the record
      // is still printed.
      const Description d = WholeDescription(txt.get(), txt_length, h.desc_offset());
      if (!d.problem.empty())
        fprintf(stderr, "volken-show: record %lld (%s): description offset %d %s\n",
                static_cast<long long>(records),
                h.is_text() ? "a text record" : RaText(h.name()).c_str(),
                static_cast<int>(h.desc_offset()), d.problem.c_str());
      PrintJsonLine(RecordJson(n, records, h, d), stdout);
      continue;
    }
    t.Add({std::to_string(records), RaText(h.name()), std::to_string(h.size()),
           ShowDate(h.upload_datetime(), uldate), ShowDate(h.file_datetime(), uldate),
           std::to_string(h.downloads()), FileAttributes(h.attribute()), Kind(h),
           DescriptionCell(txt.get(), txt_length, h.desc_offset())});
  }
  const int read_error = hdr->error();

  // With --json the notes go to stderr, and stdout holds records only.
  std::vector<std::string> notes;
  // The remainder is the tail that the loop could not read as a record. A negative length is left
  // out of the test.
  if (hdr_length >= 0 && hdr_length % FileHdrRecord::kSize != 0)
    notes.push_back("The header file ends in a partial record of " +
                    std::to_string(hdr_length % FileHdrRecord::kSize) + " bytes");
  if (idx) {
    const int64_t idx_length = idx->Length();
    const int64_t idx_records = idx_length / static_cast<int64_t>(FileIdxRecord::kSize);
    // The division drops a partial index record, and the other side is the number of header
    // records read above, not one worked out from the file length.
    if (idx_length >= 0 && idx_records != records)
      notes.push_back("The index file " + Where(Locate(p, names.file[kIndexFile])) + " has " +
                      std::to_string(idx_records) + " records, the header file " +
                      std::to_string(records));
  }
  if (json) {
    for (const std::string& note : notes) fprintf(stderr, "volken-show: %s\n", note.c_str());
  } else {
    // The heading holds the total, so it can be printed only after the loop.
    printf("%s: %s, %lld records\n", AreaHeading(inst, n).c_str(), Where(hdr_name).c_str(),
           static_cast<long long>(records));
    t.Print(stdout);
    for (const std::string& note : notes) printf("%s\n", note.c_str());
  }
  // Reported after the output, so the records read before the error are still shown.
  if (read_error != 0) {
    fprintf(stderr, "volken-show: Cannot read %s : %s\n", Where(hdr_name).c_str(),
            Reason(read_error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace volken::show
