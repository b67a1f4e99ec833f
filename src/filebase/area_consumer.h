// What the area pass hands to the jobs that hang off it (FILES.BBS, the file
// lists): one record at a time, in file order, from the first record that
// is not a header text record on.
#ifndef VOLKEN_FILEBASE_AREA_CONSUMER_H_
#define VOLKEN_FILEBASE_AREA_CONSUMER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "ra/records.h"
#include "text/desc_settings.h"

namespace volken {

// One record of the area pass. Valid only during the call it is passed to.
class PassRecord {
 public:
  PassRecord(const FileHdrRecord& hdr, std::string_view desc, const DescSettings& settings,
             std::string& layout_buffer)
      : hdr_(hdr), desc_(desc), settings_(settings), layout_(layout_buffer) {}

  // The header record as read from the old header file.
  const FileHdrRecord& hdr() const { return hdr_; }
  // A file record (a file name), not a text record.
  bool file_record() const { return !hdr_.is_text(); }
  // The description, reformatted and trimmed when the settings ask for it.
  std::string_view desc() const { return desc_; }
  // The run's description settings (FIRSTX, DESCBEGIN, the strip table).
  const DescSettings& settings() const { return settings_; }
  // The file name length of the record before it in the area (0 for the
  // first record of the area).
  int prev_name_length = 0;
  // The offset of the record in the header file as it stands when the area
  // is done: under /U in the new header file (placeholders in front,
  // dropped header text records left out), else in the file as it is.
  int64_t position = 0;

  // The description laid out by IndentDesc, made on first use and shared by
  // every consumer of the record.
  const std::string& Indented() const;

 private:
  const FileHdrRecord& hdr_;
  std::string_view desc_;
  const DescSettings& settings_;
  std::string& layout_;
  mutable bool indented_ = false;
};

class AreaConsumer {
 public:
  virtual ~AreaConsumer() = default;
  // Takes one record; may end the run (a fatal error) like any pass.
  virtual void Take(RunContext& ctx, const PassRecord& record) = 0;
};

}  // namespace volken

#endif  // VOLKEN_FILEBASE_AREA_CONSUMER_H_
