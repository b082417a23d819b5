/*
 * Decides whether the schema stored in an SQLite file is one of the layouts known for its version,
 * and throws when it is not. Both sides take the same path: a CREATE statement is cut into tokens,
 * rewritten to a canonical text and filed under a key such as "table:name", so the final
 * comparison is plain map equality. Apart from one fixed statement, the expected side is generated
 * from the current table and index descriptors, less the columns and indices a layout lacks, so a
 * descriptor change reaches old layouts too. Layouts and their canonical entries are built on
 * first use and shared until the process ends.
 */
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_recovery_layout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

using Kind = PosSqlToken::Kind;
using Tokens = std::vector<PosSqlToken>;

[[noreturn]] void fail(const char* message) {
  throw PosDatabaseStateError(QString::fromLatin1(message));
}

const char* const kUnsupported = "Unsupported POS local recovery layout; retain this database";
const char* const kContract = "Unrecognized POS local schema contract; retain database";
const char* const kObject = "Unrecognized POS local schema object; retain database";
const char* const kIdentifier = "Unrecognized POS SQL identifier";

// Digits count, so a number such as 10 becomes a Word token. The parameter is unsigned because
// std::isalnum is undefined for negative char values.
bool isWordChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

std::string asciiFold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Throws for an empty name, a leading digit or any character outside ASCII letters, digits and
// "_"; otherwise returns the name in lower case, so Order_ID and order_id meet as one key.
std::string asciiIdentifier(const std::string& text) {
  if (text.empty()) fail(kIdentifier);
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (!(std::isalpha(first) || first == '_') || first > 127) fail(kIdentifier);
  for (unsigned char c : text)
    if (c > 127 || !isWordChar(c)) fail(kIdentifier);
  return asciiFold(text);
}

void appendJsonString(std::string& out, const std::string& text) {
  static const char* const hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The token's own text form: words and symbols as they are, quoted tokens
// tagged with their quoting so that "a" and a stay different.
std::string tokenForm(const PosSqlToken& token) {
  std::string out;
  switch (token.kind) {
    case Kind::Word:
    case Kind::Symbol:
      return token.text;
    case Kind::Literal:
      out = "literal:";
      break;
    case Kind::DoubleQuoted:
      out = "double-quoted:";
      break;
    case Kind::IdentifierQuoted:
      out = "identifier-quoted:";
      break;
  }
  // The tag's colon cannot occur in a Word, so a quoted token never shares its form with a bare
  // one: the literal 'a' gives literal:"a", the word a gives a.
  appendJsonString(out, token.text);
  return out;
}

// Each token is a JSON string of its own, which keeps token boundaries visible in the text: "a b"
// as one quoted name cannot look like two words.
std::string tokenListJson(const Tokens& tokens) {
  std::string out = "[";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, tokenForm(tokens[i]));
  }
  return out + "]";
}

// A single-quoted literal is left out on purpose of the result: it is a value, not a name.
std::optional<std::string> quotedValue(const PosSqlToken& token) {
  if (token.kind == Kind::DoubleQuoted || token.kind == Kind::IdentifierQuoted) return token.text;
  return std::nullopt;
}

// A literal or a symbol ends in an exception here, because its text form holds characters that
// asciiIdentifier refuses.
std::string identifier(const PosSqlToken& token) {
  if (auto value = quotedValue(token)) return asciiIdentifier(*value);
  return asciiIdentifier(tokenForm(token));
}

PosSqlToken word(std::string text) { return {Kind::Word, std::move(text)}; }

// Turns quoted column names into bare words inside the parentheses of CHECK, UNIQUE and PRIMARY
// KEY, so CHECK ("Qty" > 0) equals CHECK (qty > 0) when qty is a column. Quoted text that matches
// no column keeps its quoting, since SQLite may read a double-quoted text as a string.
Tokens columnReferences(const Tokens& tokens, const std::set<std::string>& columnNames) {
  Tokens out = tokens;
  int depth = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const PosSqlToken& token = out[i];
    if (token.isSymbol("(")) {
      const bool afterCheck = i >= 1 && (out[i - 1].is("check") || out[i - 1].is("unique"));
      const bool afterKey = i >= 2 && out[i - 2].is("primary") && out[i - 1].is("key");
      // Counting starts at a parenthesis after one of those keywords; others, such as those of a
      // type's length, leave the depth at 0. Once inside, nested ones must count too, or the first
      // ")" would end the region early.
      if (depth > 0 || afterCheck || afterKey) ++depth;
    } else if (token.isSymbol(")")) {
      if (depth > 0) --depth;
    } else if (depth > 0) {
      if (auto value = quotedValue(token)) {
        const std::string folded = asciiFold(*value);
        if (columnNames.count(folded)) out[i] = word(folded);
      }
    }
  }
  return out;
}

// These match bare words alone, so a column whose quoted name is "check" still counts as a column.
bool isConstraintStart(const PosSqlToken& token) {
  return token.is("constraint") || token.is("primary") || token.is("unique") || token.is("check") ||
         token.is("foreign");
}

// Expects: create [unique] index name on table ( entries ). The shortest form without UNIQUE has 8
// tokens, and u shifts each position by one when UNIQUE is present. A sort order, a COLLATE or a
// WHERE clause makes it throw, because after an entry it accepts nothing but a comma or the final
// parenthesis.
std::string canonicalIndex(Tokens tokens) {
  const size_t u = tokens.size() > 1 && tokens[1].is("unique") ? 1 : 0;
  if (tokens.size() < 8 + u || !tokens[1 + u].is("index") || !tokens[3 + u].is("on") ||
      !tokens[5 + u].isSymbol("(") || !tokens.back().isSymbol(")"))
    fail("Unrecognized POS index declaration");
  tokens[2 + u] = word(identifier(tokens[2 + u]));
  tokens[4 + u] = word(identifier(tokens[4 + u]));
  const size_t first = 6 + u;
  const size_t last = tokens.size() - 1;  // the closing ")"
  // Each entry a column, or an expression in parentheses kept token by token; then a "," or the
  // end.
  size_t i = first;
  // For (a, b) without UNIQUE, first is 6 and last is 9: a at 6, the comma at 7, b at 8, then i
  // reaches 9 and the loop ends. With (a,) the step past the comma lands on last and throws.
  while (true) {
    if (i >= last) fail("Unrecognized POS index column list");
    if (tokens[i].isSymbol("(")) {
      int depth = 0;
      // Stops on the parenthesis that closes the expression. The bound keeps the list's own ")"
      // out of reach, so an unbalanced expression runs to last and is refused.
      for (; i < last; ++i) {
        if (tokens[i].isSymbol("(")) ++depth;
        if (tokens[i].isSymbol(")") && --depth == 0) break;
      }
      if (i >= last) fail("Unrecognized POS index expression");
    } else {
      tokens[i] = word(identifier(tokens[i]));
    }
    ++i;
    if (i == last) break;
    if (!tokens[i].isSymbol(",")) fail("Unrecognized POS index expression");
    ++i;
  }
  return tokenListJson(tokens);
}

// Column order and constraint order do not affect the result, while the tokens within each
// definition do. This lets a table whose columns were appended by ALTER TABLE match one created
// with them in another place.
std::string canonicalTable(const Tokens& tokens) {
  if (tokens.size() < 4 || !tokens[3].isSymbol("(")) fail("Unrecognized POS table declaration");
  const std::string tableName = identifier(tokens[2]);
  // Zero stands for "not found"; a real closing parenthesis is at index 4 or later.
  size_t close = 0;
  int depth = 0;
  for (size_t i = 3; i < tokens.size(); ++i) {
    if (tokens[i].isSymbol("(")) ++depth;
    if (tokens[i].isSymbol(")") && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == 0) fail("Unclosed POS table declaration");

  // Starts with one empty part so that back() is valid. Commas split at depth 0 only, so CHECK (x
  // IN (1, 2)) stays in one piece; an empty list or a stray comma leaves an empty part, which is
  // refused below.
  std::vector<Tokens> parts(1);
  depth = 0;
  for (size_t i = 4; i < close; ++i) {
    const PosSqlToken& token = tokens[i];
    if (token.isSymbol("(")) ++depth;
    if (token.isSymbol(")")) --depth;
    if (depth == 0 && token.isSymbol(","))
      parts.emplace_back();
    else
      parts.back().push_back(token);
  }

  // Names are gathered before any definition is rewritten, because a CHECK may mention a column
  // declared further on.
  std::set<std::string> columnNames;
  for (const Tokens& part : parts)
    if (!part.empty() && !isConstraintStart(part[0])) columnNames.insert(identifier(part[0]));

  std::map<std::string, Tokens> columns;
  std::vector<std::string> constraints;
  for (const Tokens& part : parts) {
    if (part.empty()) fail("Empty POS table declaration");
    if (isConstraintStart(part[0])) {
      constraints.push_back(tokenListJson(columnReferences(part, columnNames)));
      continue;
    }
    const std::string name = identifier(part[0]);
    if (columns.count(name)) fail("Duplicate POS column declaration");
    Tokens referenced = columnReferences(part, columnNames);
    // columnReferences does not touch the leading name, which stands outside any parentheses, so
    // its quoting is removed here.
    referenced[0] = word(name);
    Tokens kept;
    int inner = 0;
    for (size_t i = 0; i < referenced.size(); ++i) {
      const PosSqlToken& token = referenced[i];
      if (token.isSymbol("(")) ++inner;
      if (token.isSymbol(")")) --inner;
      // A lone NULL says what SQLite assumes anyway, and layouts differ in writing it. In "note
      // TEXT NULL" the token at 2 follows text and is dropped; NOT NULL, DEFAULT NULL, IS NULL and
      // anything within parentheses stay, as dropping those would change the meaning.
      const bool bareNull = i >= 2 && inner == 0 && token.is("null") &&
                            !referenced[i - 1].is("not") && !referenced[i - 1].is("default") &&
                            !referenced[i - 1].is("is");
      if (!bareNull) kept.push_back(token);
    }
    // For this table an inline PRIMARY KEY on scope_key is moved to the constraint list, so it
    // equals a table-level PRIMARY KEY (scope_key). The first four tokens, scope_key TEXT NOT
    // NULL, remain as the column. The six tokens must match exactly; any extra clause leaves the
    // definition alone.
    if (tableName == "pos_shift_commands" && kept.size() == 6 && kept[0].is("scope_key") &&
        kept[1].is("text") && kept[2].is("not") && kept[3].is("null") && kept[4].is("primary") &&
        kept[5].is("key")) {
      kept.resize(4);
      constraints.push_back(tokenListJson({word("primary"),
                                           word("key"),
                                           {Kind::Symbol, "("},
                                           word("scope_key"),
                                           {Kind::Symbol, ")"}}));
    }
    columns.emplace(name, std::move(kept));
  }
  // Must follow the loop above, which can still add the moved primary key.
  std::sort(constraints.begin(), constraints.end());

  std::string out = "{\"table\":";
  appendJsonString(out, tableName);
  out += ",\"columns\":{";
  bool firstColumn = true;
  for (const auto& [name, definition] : columns) {
    if (!firstColumn) out += ',';
    firstColumn = false;
    appendJsonString(out, name);
    out += ':';
    appendJsonString(out, tokenListJson(definition));
  }
  out += "},\"constraints\":[";
  for (size_t i = 0; i < constraints.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, constraints[i]);
  }
  out += "],\"options\":";
  // Whatever follows the closing parenthesis, such as WITHOUT ROWID, is kept, so tables differing
  // in it do not compare equal.
  out += tokenListJson(Tokens(tokens.begin() + static_cast<long>(close) + 1, tokens.end()));
  return out + "}";
}

// One layout: its tables, each without some columns, and the indices of those tables but the
// ones named.
struct LayoutTable {
  // Not owned: the text has to live as long as the layouts, which are never freed.
  const char* table;
  QStringList without;
};
struct Layout {
  // The key that posLayoutCandidates returns; the two spellings have to agree.
  QString name;
  bool modernStyle;  // " NULL" written and index names unquoted
  std::vector<LayoutTable> tables;
  QStringList withoutIndices;
};

// The tables below are never destroyed: the database thread may still open a file while the
// process exits.
const std::vector<Layout>& layouts() {
  static const std::vector<Layout>& all = *new std::vector<Layout>([] {
    const QStringList refundOld{"bill_attribution_json"};
    const LayoutTable queue{"pos_local_queue_items", {}};
    const LayoutTable merge{"pos_bill_merge_commands", {}};
    const LayoutTable shift{"pos_shift_commands", {}};
    const LayoutTable collection5{"pos_collection_commands", {"target_type"}};
    // The lookups by entity and by a record's key in its scope came with version 32.
    // A bill's payments, a sale's refunds, the scope's cancellations and the journal's acts of
    // a type found by their own index came with version 33.
    // An order's payments and an order's or a bill's refunds by their own index came with 34.
    // A payment's and a refund's fiscal operation by their own index came with 35.
    // A shift's refunds and an employee's orders by status by their own index came with 36.
    // The journal's rows by the shift their facts name, a shift's payments and the refunds of
    // its payments by their own index came with 37.
    const QStringList before37{"idx_pos_business_operation_shift",
                               "idx_pos_business_refund_original_shift",
                               "idx_pos_business_payment_shift"};
    // The lists nest: each holds the indices of its own step plus those of all later steps, giving
    // 3, 5, 7, 10, 14 and 16 names from before37 down to before32. A new index has to join this
    // chain, or older layouts would expect it and their files would be refused.
    const QStringList before36 =
        QStringList{"idx_pos_business_refund_shift", "idx_pos_business_order_staff"} + before37;
    const QStringList before35 =
        QStringList{"idx_pos_business_payment_fiscal", "idx_pos_business_refund_fiscal"} + before36;
    const QStringList before34 =
        QStringList{"idx_pos_business_payment_order", "idx_pos_business_refund_order",
                    "idx_pos_business_refund_bill"} +
        before35;
    const QStringList before33 =
        QStringList{"idx_pos_business_payment_bill", "idx_pos_business_refund_original",
                    "idx_pos_fiscal_record_kind", "idx_pos_business_operation_type"} +
        before34;
    const QStringList before32 =
        QStringList{"idx_pos_local_queue_entity", "idx_pos_fiscal_record_scope_operation"} +
        before33;
    std::vector<Layout> out;
    out.push_back({"1", false, {queue}, before32});
    out.push_back({"2", false, {queue, {"pos_refund_commands", refundOld}}, before32});
    // Version 2 exists in two shapes, with and without bill_attribution_json, and either is
    // accepted.
    out.push_back({"2-attributed", false, {queue, {"pos_refund_commands", {}}}, before32});
    out.push_back({"3",
                   false,
                   {queue,
                    {"pos_refund_commands", refundOld},
                    {"pos_collection_commands",
                     {"tip_amount_minor", "money_contract", "sealed_request", "target_type"}}},
                   before32});
    out.push_back({"4",
                   false,
                   {queue,
                    {"pos_refund_commands", refundOld},
                    {"pos_collection_commands", {"sealed_request", "target_type"}}},
                   before32});
    out.push_back({"5", false, {queue, {"pos_refund_commands", refundOld}, collection5}, before32});
    out.push_back(
        {"6", false, {queue, {"pos_refund_commands", refundOld}, collection5, merge}, before32});
    out.push_back({"7", false, {queue, {"pos_refund_commands", {}}, collection5, merge}, before32});
    out.push_back({"7-shift",
                   true,
                   {queue, {"pos_refund_commands", refundOld}, collection5, merge, shift},
                   before32});
    // Takes the tables as the descriptors have them now. A table or column added there also enters
    // 29 and 32 to 37 unless those layouts are told to leave it out.
    std::vector<LayoutTable> every;
    for (const PosTableDescriptor* table : posSchemaTables()) every.push_back({table->sqlName, {}});
    out.push_back({"29", true, every, before32});
    // Has six named tables rather than the full set, although its number follows 29.
    out.push_back({"30",
                   true,
                   {queue,
                    {"pos_refund_commands", {}},
                    collection5,
                    merge,
                    shift,
                    {"pos_session_revocations", {}}},
                   before32});
    out.push_back({"32", true, every, before33});
    out.push_back({"33", true, every, before34});
    out.push_back({"34", true, every, before35});
    out.push_back({"35", true, every, before36});
    out.push_back({"36", true, every, before37});
    out.push_back({"37", true, every, {}});
    return out;
  }());
  return all;
}

const Layout* layoutNamed(const QString& name) {
  for (const Layout& layout : layouts())
    if (layout.name == name) return &layout;
  return nullptr;
}

using Entries = std::map<std::string, std::string>;

// Canonical entries of every known layout, computed once.
const Entries& layoutEntries(const QString& name) {
  // Expected statements go through the same two functions as the stored ones, so differences in
  // spacing, letter case or comments outside quotes cancel out.
  static const std::map<QString, Entries>& all = *new std::map<QString, Entries>([] {
    std::map<QString, Entries> out;
    for (const Layout& layout : layouts()) {
      Entries entries;
      for (const QString& statement : posKnownLayoutStatements(layout.name)) {
        const std::string text = statement.toStdString();
        entries[posSchemaStatementKey(text)] = posCanonicalSchemaStatement(text);
      }
      out[layout.name] = std::move(entries);
    }
    return out;
  }());
  // Throws std::out_of_range for a name that is not a layout, so callers pass candidates that have
  // an entry in layouts().
  return all.at(name);
}

}  // namespace

// Semicolons are skipped like spaces, so a trailing one makes no difference. Non-ASCII bytes are
// accepted within quotes and comments and refused elsewhere.
std::vector<PosSqlToken> posSqlTokens(const std::string& text) {
  Tokens out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const size_t end = text.find('\n', i + 2);
      i = end == std::string::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) fail("Unclosed POS SQL comment");
      i = end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char closing = c == '[' ? ']' : static_cast<char>(c);
      const bool doubling = c != '[';
      std::string content;
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (text[j] == closing) {
          // A doubled quote stands for one: 'it''s' yields it's. Square brackets have no such
          // escape and end at the first "]".
          if (doubling && j + 1 < n && text[j + 1] == closing) {
            content += closing;
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        content += text[j++];
      }
      if (!closed) fail("Unclosed POS SQL literal");
      // Backticks and square brackets share a kind, so `a` and [a] are equal tokens, while "a" is
      // a different one.
      const Kind kind = c == '\''  ? Kind::Literal
                        : c == '"' ? Kind::DoubleQuoted
                                   : Kind::IdentifierQuoted;
      out.push_back({kind, std::move(content)});
      i = j + 1;
    } else if (c > 127) {
      fail("Unrecognized non-ASCII POS SQL syntax");
    } else if (isWordChar(c)) {
      size_t j = i;
      while (j < n && static_cast<unsigned char>(text[j]) <= 127 &&
             isWordChar(static_cast<unsigned char>(text[j])))
        ++j;
      out.push_back(word(asciiFold(text.substr(i, j - i))));
      i = j;
    } else {
      // Two-character operators are tried before the single character is accepted; otherwise ">="
      // would split and equal "> =".
      static const char* const operators[] = {">=", "<=", "!=", "<>", "==", "||", "<<", ">>"};
      std::string symbol(1, static_cast<char>(c));
      if (i + 1 < n) {
        const std::string pair = text.substr(i, 2);
        for (const char* op : operators)
          if (pair == op) symbol = pair;
      }
      out.push_back({Kind::Symbol, symbol});
      i += symbol.size();
    }
  }
  return out;
}

std::string posCanonicalSchemaStatement(const std::string& text) {
  Tokens tokens = posSqlTokens(text);
  if (tokens.empty() || !tokens[0].is("create")) fail("Unrecognized POS schema definition");
  // Removes the three words at the given position, if present. They follow TABLE or INDEX at 2, or
  // UNIQUE INDEX at 3.
  auto dropIfNotExists = [&](size_t at) {
    if (tokens.size() >= at + 3 && tokens[at].is("if") && tokens[at + 1].is("not") &&
        tokens[at + 2].is("exists"))
      tokens.erase(tokens.begin() + static_cast<long>(at),
                   tokens.begin() + static_cast<long>(at) + 3);
  };
  dropIfNotExists(2);
  if (tokens.size() >= 6) dropIfNotExists(3);
  // Everything that is not a table goes to canonicalIndex, which also refuses other kinds such as
  // a view or a trigger.
  if (tokens.size() < 2 || !tokens[1].is("table")) return canonicalIndex(std::move(tokens));
  return canonicalTable(tokens);
}

std::string posSchemaStatementKey(const std::string& text) {
  const Tokens tokens = posSqlTokens(text);
  const bool isTable = tokens.size() > 1 && tokens[1].is("table");
  const char* kind = isTable ? "table" : "index";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].is(kind)) continue;
    size_t at = i + 1;
    // With the keyword at i, IF NOT EXISTS takes i + 1 to i + 3 and the name stands at i + 4. The
    // name is unquoted and folded, so CREATE INDEX "Idx_A" gives index:idx_a.
    if (at < tokens.size() && tokens[at].is("if")) at = i + 4;
    if (at >= tokens.size()) fail("Unrecognized POS schema definition");
    return std::string(kind) + ":" + identifier(tokens[at]);
  }
  fail("Unrecognized POS schema definition");
}

const QStringList& posKnownLayoutNames() {
  static const QStringList& names = *new QStringList([] {
    QStringList out;
    for (const Layout& layout : layouts()) out << layout.name;
    return out;
  }());
  return names;
}

// Returns nothing for an unknown name. Tables come first, in the layout's order, then their
// indices, so the statements can be run in sequence.
QStringList posKnownLayoutStatements(const QString& name) {
  const Layout* layout = layoutNamed(name);
  if (!layout) return {};
  QStringList statements;
  QStringList tables;
  for (const LayoutTable& entry : layout->tables) {
    tables << QLatin1String(entry.table);
    if (name == QLatin1String("7-shift") && QLatin1String(entry.table) == "pos_shift_commands") {
      // Written out in full because the key is inline here; canonicalTable brings it to the
      // table-level form.
      statements << QStringLiteral(
          "CREATE TABLE pos_shift_commands (scope_key TEXT NOT NULL PRIMARY KEY, command_key TEXT "
          "NOT NULL, action TEXT NOT NULL, shift_id INTEGER NOT NULL, request_json TEXT NOT NULL)");
      continue;
    }
    // The result is used without a null check, so each table named in a layout must remain among
    // the schema's descriptors.
    QString statement = posSchemaTable(QLatin1String(entry.table))
                            ->createStatement(layout->modernStyle, entry.without);
    // SQLite stores the statement in sqlite_master without IF NOT EXISTS. The canonical form drops
    // the words as well, so the comparison does not depend on this.
    statement.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS "),
                      QStringLiteral("CREATE TABLE "));
    statements << statement;
  }
  // Indices of tables outside the layout are passed over, which is why the exclusion lists may
  // name indices a small layout could not have.
  for (const PosIndexDescriptor& index : posSchemaIndices())
    if (tables.contains(QLatin1String(index.tableName)) &&
        !layout->withoutIndices.contains(QLatin1String(index.sqlName)))
      statements << index.createStatement(!layout->modernStyle);
  return statements;
}

// A new version needs a case here and a layout of the same name; with either one absent its files
// cannot pass the check.
QStringList posLayoutCandidates(int version) {
  switch (version) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 29:
    case 30:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
      return {QString::number(version)};
    case 2:
      return {"2", "2-attributed"};
    case 7:
      return {"7", "7-shift"};
    // Version 31 is held to the layout of 29, so the indices that came with 32 must be absent.
    case 31:
      return {"29"};
    // Covers 8 to 28 and anything above 37; the caller turns the empty list into an error before
    // reading the schema.
    default:
      return {};
  }
}

void verifyPOSRecoveryLayout(PosSqlConnection& connection, int version) {
  const QStringList candidates = posLayoutCandidates(version);
  if (candidates.isEmpty()) fail(kUnsupported);
  // Leaves out tables that SQLite makes for itself, for AUTOINCREMENT and ANALYZE.
  const auto rows = connection.select(
      "SELECT type, name, sql FROM sqlite_master WHERE name NOT IN "
      "('sqlite_sequence', 'sqlite_stat1', 'sqlite_stat4') ORDER BY type, name");
  Entries stored;
  for (const PosResultRow& row : rows) {
    const auto* type = std::get_if<QString>(&row.at(0));
    const auto* name = std::get_if<QString>(&row.at(1));
    const auto* sql = std::get_if<QString>(&row.at(2));
    // SQLite creates these indices for UNIQUE and PRIMARY KEY and stores no SQL for them. The
    // constraints behind them are compared as part of the table.
    if (type && name && !sql && *type == QLatin1String("index") &&
        name->startsWith(QLatin1String("sqlite_autoindex_")))
      continue;
    if (!type || !sql || (*type != QLatin1String("table") && *type != QLatin1String("index")))
      fail(kObject);
    if (!name) fail(kIdentifier);
    // The key comes from the row's own type and name, in the shape posSchemaStatementKey gives the
    // expected side.
    const std::string key = type->toStdString() + ":" + asciiIdentifier(name->toStdString());
    stored[key] = posCanonicalSchemaStatement(sql->toStdString());
  }
  for (const QString& candidate : candidates) {
    const Entries& expected = layoutEntries(candidate);
    // Equality covers the whole map: an object too many fails just as one too few or one that
    // differs does.
    if (expected == stored) return;
  }
  fail(kContract);
}

}  // namespace pos
