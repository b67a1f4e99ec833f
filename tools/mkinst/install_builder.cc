#include "install_builder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "filebase/records.h"

namespace volken {

namespace {

using Bytes = std::vector<uint8_t>;

struct Pair {
  std::string key;
  std::string value;
};

// Splits a line into words and key=value pairs; quoted values unescaped.
bool Tokenize(const std::string& line, std::vector<Pair>* out, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    Pair p;
    while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') p.key += line[i++];
    if (i < line.size() && line[i] == '=') {
      ++i;
      if (i < line.size() && line[i] == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char c = line[i++];
          if (c == '"') {
            closed = true;
            break;
          }
          if (c != '\\' || i >= line.size()) {
            p.value += c;
            continue;
          }
          char e = line[i++];
          switch (e) {
            case 'r': p.value += '\r'; break;
            case 'n': p.value += '\n'; break;
            case 't': p.value += '\t'; break;
            case '0': p.value += '\0'; break;
            case 'x': {
              if (i + 2 > line.size()) {
                *error = "bad \\x escape";
                return false;
              }
              p.value += static_cast<char>(std::strtol(line.substr(i, 2).c_str(), nullptr, 16));
              i += 2;
              break;
            }
            default: p.value += e; break;
          }
        }
        if (!closed) {
          *error = "unclosed quote";
          return false;
        }
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') p.value += line[i++];
      }
    }
    out->push_back(p);
  }
  return true;
}

int64_t Number(const std::string& v) { return std::strtoll(v.c_str(), nullptr, 0); }

Bytes Hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

void PutText(uint8_t* rec, size_t offset, size_t field, const std::string& s) {
  PutPascal(rec + offset, field, s);
}

bool ApplyPatch(uint8_t* rec, size_t size, const std::string& v, std::string* error) {
  size_t colon = v.find(':');
  if (colon == std::string::npos) {
    *error = "set wants OFFSET:HEX";
    return false;
  }
  size_t off = static_cast<size_t>(Number(v.substr(0, colon)));
  Bytes b = Hex(v.substr(colon + 1));
  if (off + b.size() > size) {
    *error = "set beyond the record";
    return false;
  }
  for (size_t k = 0; k < b.size(); ++k) rec[off + k] = b[k];
  return true;
}

bool AreaLine(const std::vector<Pair>& pairs, Bytes* out, std::string* error) {
  AreaRecord r;
  uint8_t* b = r.b.data();
  std::vector<std::string> patches;
  for (size_t k = 1; k < pairs.size(); ++k) {
    const std::string& key = pairs[k].key;
    const std::string& v = pairs[k].value;
    if (key == "unused") {
      // all zeros
    } else if (key == "name") {
      PutText(b, 4, 41, v);
    } else if (key == "path") {
      PutText(b, 46, 41, v);
    } else if (key == "attr") {
      b[45] = static_cast<uint8_t>(Number(v));
    } else if (key == "text") {
      PutText(b, 91, 20, v);
    } else if (key == "group") {
      PutU16(b + 111, static_cast<uint16_t>(Number(v)));
    } else if (key == "as") {
      PutU16(b + 128, static_cast<uint16_t>(Number(v)));
    } else if (key == "security") {
      PutU16(b + 138, static_cast<uint16_t>(Number(v)));
    } else if (key == "flags") {
      PutU32(b + 140, static_cast<uint32_t>(Number(v)));
    } else if (key == "groups") {
      std::stringstream ss(v);
      std::string item;
      for (int g = 0; g < 3 && std::getline(ss, item, ','); ++g)
        PutU16(b + 148 + 2 * g, static_cast<uint16_t>(Number(item)));
    } else if (key == "set") {
      patches.push_back(v);
    } else {
      *error = "unknown area key '" + key + "'";
      return false;
    }
  }
  for (const std::string& p : patches)
    if (!ApplyPatch(b, AreaRecord::kSize, p, error)) return false;
  out->insert(out->end(), r.b.begin(), r.b.end());
  return true;
}

bool GroupLine(const std::vector<Pair>& pairs, Bytes* out, std::string* error) {
  GroupRecord r;
  uint8_t* b = r.b.data();
  std::vector<std::string> patches;
  for (size_t k = 1; k < pairs.size(); ++k) {
    const std::string& key = pairs[k].key;
    const std::string& v = pairs[k].value;
    if (key == "unused") {
    } else if (key == "name") {
      PutText(b, 2, 43, v);
    } else if (key == "value") {
      PutU32(b + 45, static_cast<uint32_t>(Number(v)));
    } else if (key == "set") {
      patches.push_back(v);
    } else {
      *error = "unknown group key '" + key + "'";
      return false;
    }
  }
  for (const std::string& p : patches)
    if (!ApplyPatch(b, GroupRecord::kSize, p, error)) return false;
  out->insert(out->end(), r.b.begin(), r.b.end());
  return true;
}

bool WriteBytes(const std::filesystem::path& p, const Bytes& b, bool append) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

}  // namespace

bool BuildInstallation(const std::string& text, const std::string& out_dir, std::string* error) {
  std::filesystem::path root(out_dir);
  std::string areas_name = "FILES.RA";
  std::string groups_name = "FGROUPS.RA";
  Bytes areas, groups;
  std::vector<std::pair<std::string, Bytes>> raws;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<Pair> pairs;
    std::string why;
    if (!Tokenize(line, &pairs, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    if (pairs.empty() || pairs[0].key[0] == '#') continue;
    const std::string& d = pairs[0].key;
    bool ok = true;
    if (d == "areas" && pairs.size() == 2) {
      areas_name = pairs[1].key;
    } else if (d == "groups" && pairs.size() == 2) {
      groups_name = pairs[1].key;
    } else if (d == "area") {
      ok = AreaLine(pairs, &areas, &why);
    } else if (d == "group") {
      ok = GroupLine(pairs, &groups, &why);
    } else if (d == "raw" && pairs.size() == 3) {
      raws.emplace_back(pairs[1].key, Hex(pairs[2].key));
    } else {
      ok = false;
      why = "unknown directive '" + d + "'";
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  if (!WriteBytes(root / areas_name, areas, false) || !WriteBytes(root / groups_name, groups, false)) {
    *error = "cannot write into " + out_dir;
    return false;
  }
  for (const auto& [name, bytes] : raws) {
    if (!WriteBytes(root / name, bytes, true)) {
      *error = "cannot write " + name;
      return false;
    }
  }
  return true;
}

}  // namespace volken
