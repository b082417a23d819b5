// The check of the stored schema against the layouts earlier builds wrote.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace pos {

class PosSqlConnection;

// A token of a schema statement, as the canonical forms compare them.
struct PosSqlToken {
  enum class Kind { Word, Symbol, Literal, DoubleQuoted, IdentifierQuoted };
  Kind kind;
  std::string text;  // folded word, symbol, or the quoted content

  bool is(const char* word) const { return kind == Kind::Word && text == word; }
  bool isSymbol(const char* symbol) const { return kind == Kind::Symbol && text == symbol; }
  bool operator==(const PosSqlToken&) const = default;
};

// All of these throw PosDatabaseStateError with the texts the file check uses.
std::vector<PosSqlToken> posSqlTokens(const std::string& text);
// Canonical text of one CREATE TABLE or CREATE INDEX statement: two statements
// compare equal exactly when they declare the same table or index.
std::string posCanonicalSchemaStatement(const std::string& text);
// "table:<name>" or "index:<name>" of a statement.
std::string posSchemaStatementKey(const std::string& text);

// The names of the known layouts, in order, and the statements of each as the
// build that used it wrote them.
const QStringList& posKnownLayoutNames();
QStringList posKnownLayoutStatements(const QString& layout);
// Layouts accepted for a stored schema version (empty: the version is refused).
QStringList posLayoutCandidates(int version);

// Completes when the stored schema is one of the layouts of `version`; only reads.
void verifyPOSRecoveryLayout(PosSqlConnection& connection, int version);

}  // namespace pos
