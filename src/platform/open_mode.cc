/*
 * Turns a stdio mode text into OpenMode flags: the first letter sets the base, later ones modify
 * it, and a rejected text leaves *out untouched.
 */
#include "platform/platform.h"

namespace volken {

bool OpenMode::Parse(std::string_view mode, OpenMode* out) {
  if (mode.empty()) return false;
  OpenMode m;
  switch (mode[0]) {
    case 'r':
      m.read = true;
      break;
    case 'w':
      m.write = m.create = m.truncate = true;
      break;
    case 'a':
      m.write = m.create = m.append = true;
      break;
    default:
      return false;
  }
  bool plus = false, binary = false, text = false;
  for (char c : mode.substr(1)) {
    // Accepted only after 'w' and only once, so "rx" and "wxx" fail.
    if (c == 'x' && mode[0] == 'w' && !m.exclusive) {
      m.exclusive = true;
    } else if (c == '+' && !plus) {
      plus = true;
    } else if (c == 'b' && !binary && !text) {
      binary = true;
    } else if (c == 't' && !binary && !text) {
      text = true;  // bytes pass unchanged all the same
    } else {
      return false;
    }
  }
  // Adds access only: "rb+" still neither creates nor empties a file.
  if (plus) m.read = m.write = true;
  *out = m;
  return true;
}

}  // namespace volken
