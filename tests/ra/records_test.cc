// The test that keeps header text records out of FILES.BBS and the
// file lists.
#include "ra/records.h"

#include <gtest/gtest.h>

namespace volken {
namespace {

// The password bytes as they stand, a zero among them too.
FileHdrRecord Record(std::string_view name, std::string_view password_bytes) {
  FileHdrRecord r;
  r.set_name(name);
  r.b[72] = static_cast<uint8_t>(password_bytes.size());
  for (size_t i = 0; i < password_bytes.size(); ++i)
    r.b[73 + i] = static_cast<uint8_t>(password_bytes[i]);
  return r;
}

TEST(MarkerRecord, TextRecordWhosePasswordBeginsWithTheTag) {
  struct Case {
    std::string_view name;
    std::string_view password;
    bool marker;
  } cases[] = {
      {"", "TIVEK42", true},
      {"", "tivek0", true},    // any case
      {"", "TiVeKabc", true},  // only the beginning counts
      {"", "TIVEK", true},
      {"", "TIVE", false},
      {"", "XTIVEK1", false},
      {"", std::string_view("TIV\0EK", 6), false},  // a zero ends the string
      {"", "", false},
      {"FILE.ZIP", "TIVEK1", false},  // a file record is never one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHeaderTextRecord(Record(c.name, c.password)), c.marker)
        << "'" << c.name << "' '" << c.password << "'";
  }
}

TEST(MarkerRecord, TheLengthByteIsNotLookedAt) {
  FileHdrRecord r = Record("", "TIVEK3");
  r.b[72] = 0;
  EXPECT_TRUE(IsHeaderTextRecord(r));
}

TEST(MarkerRecord, ATerminatedPasswordIsReadAsWritten) {
  FileHdrRecord r = Record("", "TIVEK42");
  r.set_terminated_password("TIVE");
  EXPECT_EQ(r.password(), "TIVE");
  EXPECT_FALSE(IsHeaderTextRecord(r));  // the zero behind it hides the old "K42"
}

TEST(FreeFile, ItsOwnBitOrItsArea) {
  FileHdrRecord file;
  AreaRecord area;
  EXPECT_FALSE(IsFreeFile(file, area));
  area.set_attribute(AreaRecord::kAllFree);
  EXPECT_TRUE(IsFreeFile(file, area));
  area.set_attribute(0);
  file.set_attribute(FileHdrRecord::kFree);
  EXPECT_TRUE(IsFreeFile(file, area));
}

}  // namespace
}  // namespace volken
