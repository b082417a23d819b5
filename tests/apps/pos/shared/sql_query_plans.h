// The statements a database object's connection runs while a test watches it, each with the
// plan SQLite picks for it: how a test knows a lookup goes through an index and not a scan.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

// A statement as the connection prepared it, and the details of its plan, one a step.
struct PlannedStatement {
  QString sql;
  QStringList plan;

  bool usesIndex(const QString& index) const {
    for (const QString& step : plan)
      if (step.contains(QStringLiteral("INDEX ") + index + QLatin1Char(' '))) return true;
    return false;
  }
  // Every row of the table read, in its own order or an index's.
  bool scans(const QString& table) const {
    for (const QString& step : plan)
      if (step.startsWith(QStringLiteral("SCAN ")) && step.contains(table)) return true;
    return false;
  }
};

// None of the statements reads every row of `table`, and one of them goes through `index`.
inline ::testing::AssertionResult lookedUpThrough(const std::vector<PlannedStatement>& planned,
                                                  const QString& table, const QString& index) {
  bool through = false;
  for (const PlannedStatement& statement : planned) {
    if (statement.scans(table))
      return ::testing::AssertionFailure()
             << "scans " << table.toStdString() << ": " << statement.sql.toStdString() << " -> "
             << statement.plan.join("; ").toStdString();
    through = through || statement.usesIndex(index);
  }
  if (through) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "no statement on " << table.toStdString() << " uses " << index.toStdString();
  for (const PlannedStatement& statement : planned)
    failure << "\n  " << statement.sql.toStdString() << " -> "
            << statement.plan.join("; ").toStdString();
  return failure;
}

// Every statement reads `table` by the keys it names: none scans it, none searches it by an
// index's `whole` prefix alone (a scope's rows, every item of a queue type), and one reads it.
inline ::testing::AssertionResult foundByKeys(
    const std::vector<PlannedStatement>& planned, const QString& table,
    const QString& whole = QStringLiteral("(scope_key=?)")) {
  QStringList beyond;
  for (const PlannedStatement& statement : planned) {
    for (const QString& step : statement.plan) {
      if (step.contains(table + QLatin1Char(' ')) &&
          (step.startsWith(QStringLiteral("SCAN ")) || step.endsWith(whole))) {
        beyond << statement.sql + QStringLiteral(" -> ") +
                      statement.plan.join(QStringLiteral("; "));
        break;
      }
    }
  }
  if (planned.empty())
    return ::testing::AssertionFailure() << "no statement reads " << table.toStdString();
  if (beyond.isEmpty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "reads " << table.toStdString() << " beyond its keys:\n  "
                                       << beyond.join(QStringLiteral("\n  ")).toStdString();
}

class SqlStatementWatch {
 public:
  // Watches from here on, until plansOn.
  explicit SqlStatementWatch(POSLocalDatabase& database) : database_(database) {
    auto start = [this](PosSqlConnection& c) {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &SqlStatementWatch::seen, this);
    };
    awaitTask(posOnQueueWorker(database_, start));
  }
  ~SqlStatementWatch() {
    if (!watching_) return;
    try {
      stop();
    } catch (...) {
    }
  }
  SqlStatementWatch(const SqlStatementWatch&) = delete;
  SqlStatementWatch& operator=(const SqlStatementWatch&) = delete;

  // Stops watching; every distinct statement seen that names `table` and reads or writes rows,
  // with its plan. Schema statements are left out: explaining one prepares it again, and a
  // CREATE of what now exists fails.
  std::vector<PlannedStatement> plansOn(const QString& table) {
    stop();
    std::vector<PlannedStatement> out;
    static const QRegularExpression rowStatement(
        QStringLiteral("^\\s*(SELECT|WITH|INSERT|REPLACE|UPDATE|DELETE)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    auto explain = [&](PosSqlConnection& c) {
      for (const std::string& text : statements_) {
        const QString sql = QString::fromStdString(text);
        if (!rowStatement.match(sql).hasMatch() || !sql.contains(table, Qt::CaseInsensitive))
          continue;
        PlannedStatement planned{sql, {}};
        for (const PosResultRow& row : c.select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
          if (const auto* detail = std::get_if<QString>(&row.at(3))) planned.plan << *detail;
        out.push_back(std::move(planned));
      }
    };
    awaitTask(posOnQueueWorker(database_, explain));
    return out;
  }
  // Every statement run so far, in its order, with its values bound.
  std::vector<std::string> bound() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bound_;
  }

 private:
  static int seen(unsigned, void* self, void* statement, void* text) {
    auto* watch = static_cast<SqlStatementWatch*>(self);
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    const std::lock_guard<std::mutex> lock(watch->mutex_);
    watch->statements_.insert(static_cast<const char*>(text));
    watch->bound_.emplace_back(expanded ? expanded : static_cast<const char*>(text));
    sqlite3_free(expanded);
    return 0;
  }
  void stop() {
    watching_ = false;
    auto end = [](PosSqlConnection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); };
    awaitTask(posOnQueueWorker(database_, end));
  }

  POSLocalDatabase& database_;
  std::mutex mutex_;
  std::set<std::string> statements_;
  std::vector<std::string> bound_;
  bool watching_ = true;
};

}  // namespace pos::test
