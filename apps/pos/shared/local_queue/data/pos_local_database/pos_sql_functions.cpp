/*
 * Adds scalar functions to an SQLite connection, so that queries can do maths, match regular
 * expressions, search text and read the clock. The registration at the end binds each SQL name and
 * argument count to a callback with SQLite's signature. A callback that takes arguments first
 * answers NULL if one of them is NULL, then converts them and sets one result. The only state kept
 * between calls is the pattern cache, which belongs to the connection.
 */
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_functions.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <cmath>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

QString textArg(sqlite3_value* value) {
  return posTextFromUtf8(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                          static_cast<size_t>(sqlite3_value_bytes(value))));
}

bool anyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

// A result outside a function's domain becomes NULL: sqrt(-1) yields NaN and so NULL, while an
// infinity is passed on as a number.
void resultReal(sqlite3_context* context, double value) {
  if (std::isnan(value))
    sqlite3_result_null(context);
  else
    sqlite3_result_double(context, value);
}

template <double (*F)(double)>
void unary(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  resultReal(context, F(sqlite3_value_double(argv[0])));
}

// The std functions are overloaded, so these wrappers give `unary` one plain double(double) each
// as its template argument.
double sqrtOf(double x) { return std::sqrt(x); }
double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double tanOf(double x) { return std::tan(x); }
double asinOf(double x) { return std::asin(x); }
double acosOf(double x) { return std::acos(x); }
double atanOf(double x) { return std::atan(x); }

void power(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  resultReal(context, std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// Compiled patterns, per connection; a query tends to repeat one pattern.
struct PatternCache {
  QHash<QString, QRegularExpression> patterns;
};

// SQLite turns `x REGEXP p` into regexp(p, x), so the pattern is the first argument. The match may
// lie anywhere in the text unless the pattern anchors it.
void regexpMatch(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  auto* cache = static_cast<PatternCache*>(sqlite3_user_data(context));
  const QString pattern = textArg(argv[0]);
  auto found = cache->patterns.find(pattern);
  if (found == cache->patterns.end()) {
    QRegularExpression expression(pattern);
    if (!expression.isValid())
      return sqlite3_result_error(context, "Invalid regular expression", -1);
    // Checked before the insert, so up to 33 patterns are held; the next new one empties the cache
    // and starts again with itself.
    if (cache->patterns.size() > 32) cache->patterns.clear();
    found = cache->patterns.insert(pattern, expression);
  }
  sqlite3_result_int(context, found->match(textArg(argv[1])).hasMatch() ? 1 : 0);
}

void contains(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  // Without a third argument case is ignored: ('Green Tea', 'tea') gives 1, but 0 with a third
  // argument of 1.
  const bool caseSensitive = argc > 2 && sqlite3_value_int(argv[2]) != 0;
  sqlite3_result_int(
      context, textArg(argv[0]).contains(textArg(argv[1]),
                                         caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive));
}

void currentTimeMillis(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int64(context, QDateTime::currentMSecsSinceEpoch());
}

void add(sqlite3* db, const char* name, int args, bool deterministic,
         void (*function)(sqlite3_context*, int, sqlite3_value**), void* data = nullptr,
         void (*destroy)(void*) = nullptr) {
  // The deterministic flag lets SQLite reuse a result for equal arguments, so a function that
  // reads the clock must not carry it.
  const int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  sqlite3_create_function_v2(db, name, args, flags, data, function, nullptr, nullptr, destroy);
}

}  // namespace

void posRegisterSqlFunctions(sqlite3* db) {
  add(db, "power", 2, true, power);
  add(db, "pow", 2, true, power);
  add(db, "sqrt", 1, true, unary<sqrtOf>);
  add(db, "sin", 1, true, unary<sinOf>);
  add(db, "cos", 1, true, unary<cosOf>);
  add(db, "tan", 1, true, unary<tanOf>);
  add(db, "asin", 1, true, unary<asinOf>);
  add(db, "acos", 1, true, unary<acosOf>);
  add(db, "atan", 1, true, unary<atanOf>);
  // SQLite owns the cache from here and runs the deleter when the function is replaced or the
  // connection closes.
  add(db, "regexp", 2, true, regexpMatch, new PatternCache,
      [](void* data) { delete static_cast<PatternCache*>(data); });
  add(db, "pos_contains", 2, true, contains);
  add(db, "pos_contains", 3, true, contains);
  add(db, "current_time_millis", 0, false, currentTimeMillis);
}

}  // namespace pos
