// Build tool: checks the language files and writes them as constant C++ tables.
//
//   pos_l10n_embed OUTPUT.cpp en.json other.json...
//
// Every file must hold the tables its language covers, each with exactly the
// English keys, no empty text and exactly the placeholders of the English text.
// Any fault stops the build with a message naming the file and key.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ordered_json = nlohmann::ordered_json;

// Same order as pos::l10n::TableId.
const std::array<std::string, 6> kTableNames = {"main",         "fiscal_setup",
                                                "fiscal_spain", "order.reject_confirmation",
                                                "history",      "bill_adjustment"};

// Same order as the terminal's language list.
const std::array<std::string, 31> kLanguageCodes = {
    "es", "en", "zh-CN", "zh-TW", "fr", "de", "it",  "pt", "ca", "nl", "ru",
    "ar", "ja", "ko",    "uk",    "ro", "pl", "tr",  "el", "cs", "sv", "da",
    "no", "fi", "hi",    "th",    "id", "ms", "fil", "mi", "vi"};

bool coversTable(const std::string& lang, size_t table) {
  const std::string& name = kTableNames[table];
  if (name == "fiscal_setup" || name == "bill_adjustment") {
    return lang == "en" || lang == "es" || lang == "zh-CN" || lang == "zh-TW";
  }
  return true;
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool keyBelongsTo(const std::string& key, size_t table) {
  const std::string& name = kTableNames[table];
  if (table == 0) {
    for (size_t t = 1; t < kTableNames.size(); ++t) {
      if (keyBelongsTo(key, t)) return false;
    }
    return true;
  }
  if (name == "order.reject_confirmation") return key == name;
  return key.size() > name.size() + 1 && key.compare(0, name.size() + 1, name + ".") == 0;
}

bool isPlainKey(const std::string& key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> names;
  size_t pos = 0;
  while ((pos = text.find('{', pos)) != std::string::npos) {
    size_t end = pos + 1;
    while (end < text.size() &&
           (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
      ++end;
    }
    if (end < text.size() && text[end] == '}' && end > pos + 1) {
      names.insert(text.substr(pos + 1, end - pos - 1));
    }
    pos = end;
  }
  return names;
}

bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// UTF-16 length of a valid UTF-8 text (the JSON reader already refused invalid UTF-8).
int utf16Length(const std::string& text) {
  int units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

std::string literal(const std::string& text) {
  std::string out = "{u\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\", " + std::to_string(utf16Length(text)) + "}";
  return out;
}

struct LanguageFile {
  std::string code;
  // Per table: key -> text; empty optional when the table is not covered.
  std::array<std::map<std::string, std::string>, 6> tables;
  std::array<bool, 6> present{};
};

LanguageFile readFile(const std::filesystem::path& path) {
  LanguageFile file;
  file.code = path.stem().string();
  if (std::find(kLanguageCodes.begin(), kLanguageCodes.end(), file.code) == kLanguageCodes.end()) {
    fail("unknown language code '" + file.code + "'");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read the file");
  std::stringstream buffer;
  buffer << in.rdbuf();
  ordered_json doc;
  try {
    doc = ordered_json::parse(buffer.str());
  } catch (const std::exception& e) {
    fail(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) fail("the file must hold one JSON object of tables");
  for (const auto& [name, table] : doc.items()) {
    auto it = std::find(kTableNames.begin(), kTableNames.end(), name);
    if (it == kTableNames.end()) fail("unknown table '" + name + "'");
    size_t id = static_cast<size_t>(it - kTableNames.begin());
    if (!coversTable(file.code, id)) fail("table '" + name + "' is not kept in this language");
    if (!table.is_object()) fail("table '" + name + "' must be an object");
    file.present[id] = true;
    for (const auto& [key, text] : table.items()) {
      if (!isPlainKey(key)) fail("table '" + name + "': malformed key '" + key + "'");
      if (!keyBelongsTo(key, id)) fail("table '" + name + "': key '" + key + "' is out of place");
      if (!text.is_string()) fail("key '" + key + "': the text must be a string");
      const std::string& value = text.get_ref<const std::string&>();
      if (isBlank(value)) fail("key '" + key + "': the text is empty");
      file.tables[id][key] = value;
    }
  }
  for (size_t t = 0; t < kTableNames.size(); ++t) {
    if (coversTable(file.code, t) && !file.present[t]) {
      fail("table '" + kTableNames[t] + "' is missing");
    }
  }
  return file;
}

void checkAgainstEnglish(const LanguageFile& file, const LanguageFile& en) {
  for (size_t t = 0; t < kTableNames.size(); ++t) {
    if (!file.present[t]) continue;
    const auto& mine = file.tables[t];
    for (const auto& [key, text] : en.tables[t]) {
      auto found = mine.find(key);
      if (found == mine.end()) fail("table '" + kTableNames[t] + "': key '" + key + "' is missing");
      if (placeholders(found->second) != placeholders(text)) {
        fail("key '" + key + "': the placeholders differ from the English text");
      }
    }
    for (const auto& [key, text] : mine) {
      if (!en.tables[t].count(key)) fail("key '" + key + "' is not an English key");
    }
  }
}

void writeOutput(const std::string& outPath, const std::vector<LanguageFile>& files) {
  const LanguageFile& en = files.front();
  std::ostringstream out;
  out << "// Generated by pos_l10n_embed from apps/pos/l10n/*.json. Do not edit.\n"
      << "#include \"apps/pos/l10n/pos_l10n_tables.h\"\n\nnamespace pos::l10n {\nnamespace {\n\n";
  for (size_t t = 0; t < kTableNames.size(); ++t) {
    out << "const Text keys" << t << "[] = {\n";
    for (const auto& [key, text] : en.tables[t]) out << "    " << literal(key) << ",\n";
    out << "};\n\n";
  }
  for (size_t f = 0; f < files.size(); ++f) {
    for (size_t t = 0; t < kTableNames.size(); ++t) {
      if (!files[f].present[t]) continue;
      out << "// " << files[f].code << " / " << kTableNames[t] << "\n";
      out << "const Text texts" << f << "_" << t << "[] = {\n";
      for (const auto& [key, text] : en.tables[t]) {
        out << "    " << literal(files[f].tables[t].at(key)) << ",\n";
      }
      out << "};\n\n";
    }
  }
  out << "}  // namespace\n\nconst Table kTables[kTableCount] = {\n";
  for (size_t t = 0; t < kTableNames.size(); ++t) {
    out << "    {" << literal(kTableNames[t]) << ", " << en.tables[t].size() << ", keys" << t
        << "},\n";
  }
  out << "};\n\nconst int kLanguageFileCount = " << files.size()
      << ";\n\nconst LanguageFile kLanguageFiles[] = {\n";
  for (size_t f = 0; f < files.size(); ++f) {
    out << "    {" << literal(files[f].code) << ", {";
    for (size_t t = 0; t < kTableNames.size(); ++t) {
      if (t) out << ", ";
      if (files[f].present[t]) {
        out << "texts" << f << "_" << t;
      } else {
        out << "nullptr";
      }
    }
    out << "}},\n";
  }
  out << "};\n\n}  // namespace pos::l10n\n";

  // Leave an unchanged output untouched so nothing downstream rebuilds.
  std::string text = out.str();
  {
    std::ifstream old(outPath, std::ios::binary);
    if (old) {
      std::stringstream current;
      current << old.rdbuf();
      if (current.str() == text) return;
    }
  }
  std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) fail("cannot write " + outPath);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pos_l10n_embed OUTPUT.cpp en.json [other.json...]\n";
    return 2;
  }
  std::vector<LanguageFile> files;
  std::set<std::string> seen;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    try {
      LanguageFile file = readFile(path);
      if (i == 2 && file.code != "en") fail("the English file must come first");
      if (!seen.insert(file.code).second) fail("language given twice");
      if (i > 2) checkAgainstEnglish(file, files.front());
      files.push_back(std::move(file));
    } catch (const std::exception& e) {
      std::cerr << path.string() << ": " << e.what() << "\n";
      return 1;
    }
  }
  try {
    writeOutput(argv[1], files);
  } catch (const std::exception& e) {
    std::cerr << "pos_l10n_embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
