// Bytes of Remote Access records as tests build and check them: records are
// std::strings of their exact size, read back with ReadFileBase.
#ifndef VOLKEN_TESTS_SUPPORT_RECORD_BYTES_H_
#define VOLKEN_TESTS_SUPPORT_RECORD_BYTES_H_

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace volken::test {

// A literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Little-endian numbers in a record.
inline int32_t I32At(const std::string& rec, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(rec[off + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}
inline int16_t I16At(const std::string& rec, size_t off) {
  return static_cast<int16_t>(static_cast<uint8_t>(rec[off]) |
                              (static_cast<uint8_t>(rec[off + 1]) << 8));
}
inline void PutI32At(std::string& rec, size_t off, int32_t v) {
  for (int i = 0; i < 4; ++i)
    rec[off + static_cast<size_t>(i)] =
        static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}
inline std::string WithI32(std::string rec, size_t off, int32_t v) {
  PutI32At(rec, off, v);
  return rec;
}

// The text at `off` of a description file up to its zero byte (or the end
// of the file); empty for an offset outside the file.
inline std::string TextAt(const std::string& txt, int32_t off) {
  if (off < 0 || static_cast<size_t>(off) >= txt.size()) return "";
  size_t end = txt.find('\0', static_cast<size_t>(off));
  if (end == std::string::npos) end = txt.size();
  return txt.substr(static_cast<size_t>(off), end - static_cast<size_t>(off));
}

// The password of a header record, by its length byte.
inline std::string Password(const std::string& hdr) {
  return hdr.substr(73, static_cast<uint8_t>(hdr[72]));
}

// A header text record: no file name, and a password that begins with
// "TIVEK" in any case.
inline bool IsHeaderText(const std::string& h) {
  if (h[0] != 0) return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::toupper(static_cast<unsigned char>(h[73 + i])) != "TIVEK"[i]) return false;
  return true;
}

// A header text record as an update writes it: zeros, attribute 32, the
// password "TIVEK<length>" and the offset; and its index record.
inline std::string HeaderTextRecord(size_t length, int32_t offset) {
  std::string r(194, '\0');
  std::string pw = "TIVEK" + std::to_string(length);
  r[71] = 32;
  r[72] = static_cast<char>(pw.size());
  r.replace(73, pw.size(), pw);
  PutI32At(r, 170, offset);
  return r;
}
inline std::string HeaderTextIndex(int32_t offset) {
  std::string r(41, '\0');
  PutI32At(r, 37, offset);
  return r;
}

}  // namespace volken::test

#endif  // VOLKEN_TESTS_SUPPORT_RECORD_BYTES_H_
