/*
 * Judges an area's three files after a run by comparing them with the same files before it. BaseOf
 * picks the files out of a snapshot as pointers, and CheckRewrite or CheckInPlace then cuts the
 * header files into records, drops the header text records and pairs the rest by position.
 * Descriptions are compared as text read through each side's own offsets, so a text may move
 * within its file. The checks return the first problem found as a sentence, or an empty string.
 */
#include "base_check.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "ra/records.h"
#include "text/blank_trim.h"
#include "text/desc_wrap.h"

namespace volken::fuzz {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file of a snapshot by its name, case-blind (the run finds them so).
const std::string* FindNoCase(const Bundle& snapshot, const std::string& name) {
  // An exact match wins when two names differ only in case; otherwise the first match in the
  // bundle's order is taken.
  if (const std::string* exact = Find(snapshot, name)) return exact;
  const std::string key = Lower(name);
  for (const auto& [n, bytes] : snapshot)
    if (Lower(n) == key) return &bytes;
  return nullptr;
}

// A missing file gives no records, and a partial record at the end is dropped: two and a half
// records give two.
std::vector<FileHdrRecord> Records(const std::string* hdr) {
  std::vector<FileHdrRecord> out;
  if (hdr == nullptr) return out;
  for (size_t at = 0; at + FileHdrRecord::kSize <= hdr->size(); at += FileHdrRecord::kSize) {
    out.emplace_back();
    std::memcpy(out.back().b.data(), hdr->data() + at, FileHdrRecord::kSize);
  }
  return out;
}

// The description as the file pass reads it.
std::string Description(const std::string* txt, int32_t off) {
  // An offset of -1, or one at or past the end, reads as an empty description. In the five bytes
  // "ab", zero, "cd", offset 0 gives "ab" and offset 3 gives "cd", which ends with the file.
  if (txt == nullptr || off < 0 || static_cast<size_t>(off) >= txt->size()) return {};
  const size_t end = txt->find('\0', static_cast<size_t>(off));
  return txt->substr(static_cast<size_t>(off),
                     (end == std::string::npos ? txt->size() : end) - static_cast<size_t>(off));
}

std::vector<FileHdrRecord> WithoutHeaderText(const std::vector<FileHdrRecord>& all) {
  std::vector<FileHdrRecord> out;
  for (const FileHdrRecord& r : all)
    if (!IsHeaderTextRecord(r)) out.push_back(r);
  return out;
}

// Bytes 170 to 173 are skipped: they hold the description offset, which a rewrite may change.
bool SameButOffset(const FileHdrRecord& a, const FileHdrRecord& b) {
  return std::memcmp(a.b.data(), b.b.data(), 170) == 0 &&
         std::memcmp(a.b.data() + 174, b.b.data() + 174, FileHdrRecord::kSize - 174) == 0;
}

std::string Num(size_t n) { return std::to_string(n); }

}  // namespace

// The pointers lead into `snapshot`, which must outlive the result; a file that is not there stays
// null. With dir "fdb" and n 7 the header is looked up as "fdb/hdr/fdb7.hdr", with an empty dir as
// "hdr/fdb7.hdr".
BaseFiles BaseOf(const Bundle& snapshot, const std::string& dir, int n) {
  const std::string prefix = dir.empty() ? "" : dir + "/";
  const std::string base = "fdb" + std::to_string(n);
  BaseFiles f;
  f.hdr = FindNoCase(snapshot, prefix + "hdr/" + base + ".hdr");
  f.idx = FindNoCase(snapshot, prefix + "idx/" + base + ".idx");
  f.txt = FindNoCase(snapshot, prefix + "txt/" + base + ".txt");
  return f;
}

bool SameBase(const Bundle& a, const Bundle& b, const std::string& dir, int n) {
  const BaseFiles x = BaseOf(a, dir, n), y = BaseOf(b, dir, n);
  auto same = [](const std::string* p, const std::string* q) {
    return (p == nullptr && q == nullptr) || (p != nullptr && q != nullptr && *p == *q);
  };
  return same(x.hdr, y.hdr) && same(x.idx, y.idx) && same(x.txt, y.txt);
}

std::string CheckRewrite(const BaseFiles& before, const BaseFiles& after, bool reformat,
                         const DescSettings& settings, int width) {
  // Must come first, since everything below dereferences the three pointers. The old files may be
  // missing: Records and Description take null.
  if (after.hdr == nullptr || after.idx == nullptr || after.txt == nullptr)
    return "a file of the base is missing after the update";
  // Tested on the raw size because Records would silently drop the partial record.
  if (after.hdr->size() % FileHdrRecord::kSize != 0)
    return "the new header file has a partial record";
  if (after.idx->size() % FileIdxRecord::kSize != 0)
    return "the new index file has a partial record";
  const std::vector<FileHdrRecord> all_new = Records(after.hdr);
  // Every offset points at a text of the new description file.
  for (size_t i = 0; i < all_new.size(); ++i) {
    const int32_t off = all_new[i].desc_offset();
    if (off == -1) continue;
    if (off < 0 || static_cast<size_t>(off) >= after.txt->size())
      return "new record " + Num(i) + " points outside the description file";
  }
  const size_t idx_count = after.idx->size() / FileIdxRecord::kSize;
  // Fewer index records than header records are accepted; more would make the loop below read past
  // all_new.
  if (idx_count > all_new.size()) return "more index records than header records";
  for (size_t i = 0; i < idx_count; ++i) {
    FileIdxRecord x;
    std::memcpy(x.b.data(), after.idx->data() + i * FileIdxRecord::kSize, FileIdxRecord::kSize);
    if (x.desc_offset() != all_new[i].desc_offset())
      return "index record " + Num(i) + " does not carry its header record's offset";
  }
  // With the header text records gone from both sides, equal counts mean that record i of one side
  // belongs to record i of the other.
  const std::vector<FileHdrRecord> old_records = WithoutHeaderText(Records(before.hdr));
  const std::vector<FileHdrRecord> new_records = WithoutHeaderText(all_new);
  if (old_records.size() != new_records.size())
    return "the update kept " + Num(new_records.size()) + " of " + Num(old_records.size()) +
           " records";
  std::string work;
  for (size_t i = 0; i < old_records.size(); ++i) {
    const FileHdrRecord& o = old_records[i];
    const FileHdrRecord& n = new_records[i];
    if (!SameButOffset(o, n)) return "record " + Num(i) + " changed";
    // The expected text is built from the old file by the same steps the update is held to, then
    // compared with what the new offset leads to.
    std::string want = Description(before.txt, o.desc_offset());
    if (reformat && !o.is_text()) {
      // Trimming follows only a reported reformat; any other result leaves the text untrimmed.
      // Text records keep their old wording even when `reformat` is set.
      if (ReformatDesc(want, width, settings, work, true) == ReformatResult::kReformatted)
        TrimTrailing(want);
    }
    const std::string got = Description(after.txt, n.desc_offset());
    if (got != want) return "the description of record " + Num(i) + " changed";
    // An offset that points at a zero byte also reads as empty, so the comparison above cannot
    // tell it from -1; an empty description must have -1.
    if (want.empty() != (n.desc_offset() == -1))
      return "record " + Num(i) + ": an empty description with an offset, or the reverse";
  }
  return {};
}

// Stricter than CheckRewrite: nothing is appended or dropped, so the records that are not header
// text must match in every byte, the offset included.
std::string CheckInPlace(const BaseFiles& before, const BaseFiles& after) {
  const std::vector<FileHdrRecord> o = WithoutHeaderText(Records(before.hdr));
  const std::vector<FileHdrRecord> n = WithoutHeaderText(Records(after.hdr));
  if (o.size() != n.size()) return "records came or went without /U";
  for (size_t i = 0; i < o.size(); ++i) {
    if (o[i].b != n[i].b) return "record " + Num(i) + " changed without /U";
    if (Description(before.txt, o[i].desc_offset()) != Description(after.txt, n[i].desc_offset()))
      return "the description of record " + Num(i) + " changed without /U";
  }
  if ((before.hdr == nullptr) != (after.hdr == nullptr) ||
      (before.hdr && before.hdr->size() != after.hdr->size()))
    return "the header file changed its length without /U";
  // The index contents may differ as long as the length stays, since the header text records have
  // index entries too.
  if ((before.idx == nullptr) != (after.idx == nullptr) ||
      (before.idx && *before.idx != *after.idx && before.idx->size() != after.idx->size()))
    return "the index file changed its length without /U";
  return {};
}

// Each name found is returned in its own case with a blank after it; an empty string means nothing
// was left behind.
std::string Leftovers(const Bundle& snapshot, const std::string& dir) {
  std::string out;
  const std::string prefix = Lower(dir.empty() ? "" : dir + "/");
  for (const auto& [name, bytes] : snapshot) {
    const std::string n = Lower(name);
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t slash = n.rfind('/');
    const std::string base = n.substr(slash == std::string::npos ? 0 : slash + 1);
    // Eight is the shortest possible name, as in "fdb1.bak": the prefix, one digit and the
    // extension. It also keeps the substr below within the name.
    if (base.compare(0, 3, "fdb") != 0 || base.size() < 8) continue;
    const std::string ext = base.substr(base.size() - 4);
    if (ext == ".bak" || ext == ".upd") out += name + " ";
  }
  return out;
}

}  // namespace volken::fuzz
