// Local original business must not touch money that a command sent online could still change.
// The barrier reads the six online command journals and lets an act run only when none of them
// holds a pending command of the terminal's scope and every row read carries a well-formed
// scope. It keeps no state and writes nothing.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

class POSLocalDatabase;
class PosTransaction;

// In the order the barrier reports them: the first pending kind wins.
enum class OriginalOnlineCommandKind { submission, shift, collection, refund, merge, adjustment };

// "submission", "shift", "collection", "refund", "merge" or "adjustment".
QString originalOnlineCommandKindName(OriginalOnlineCommandKind kind);

// Which online commands count as the terminal's own: the submission recovery scope, the command
// scope key of the money journals, and the origin, restaurant and terminal the shift journal
// names. Built as given; `validate` checks it.
class OriginalBusinessOnlineScope {
 public:
  OriginalBusinessOnlineScope(QString submissionScope, QString commandScopeKey,
                              QString serverOrigin, qint64 restaurantId, qint64 terminalId);

  // PosFormatError "Invalid original online command scope" unless both keys are 64 lower-case
  // hex digits, the origin is an http or https origin spelled exactly as it is recomputed from
  // itself (lower-case host, no default port, no path, user information, query or fragment),
  // and both ids lie in 1..2^53-1.
  void validate() const;

  const QString& submissionScope() const { return submissionScope_; }
  const QString& commandScopeKey() const { return commandScopeKey_; }
  const QString& serverOrigin() const { return serverOrigin_; }
  qint64 restaurantId() const { return restaurantId_; }
  qint64 terminalId() const { return terminalId_; }

  friend bool operator==(const OriginalBusinessOnlineScope&,
                         const OriginalBusinessOnlineScope&) = default;

 private:
  QString submissionScope_;
  QString commandScopeKey_;
  QString serverOrigin_;
  qint64 restaurantId_;
  qint64 terminalId_;
};

// A command of the scope is still pending online: "Original online <kind> requires recovery".
class OriginalOnlineCommandPending : public PosError {
 public:
  explicit OriginalOnlineCommandPending(OriginalOnlineCommandKind kind);
  OriginalOnlineCommandKind kind() const { return kind_; }
  QString typeName() const override { return QStringLiteral("OriginalOnlineCommandPending"); }

 private:
  OriginalOnlineCommandKind kind_;
};

// The journals could not be read, or a row's scope is malformed: "Original online command
// storage is unavailable".
class OriginalOnlineCommandStorageUnavailable : public PosError {
 public:
  OriginalOnlineCommandStorageUnavailable();
  QString typeName() const override {
    return QStringLiteral("OriginalOnlineCommandStorageUnavailable");
  }
};

class SqlOriginalOnlineCommandBarrier {
 public:
  explicit SqlOriginalOnlineCommandBarrier(std::shared_ptr<POSLocalDatabase> database);

  // Completes when the journals are clear for `scope`. Validates first (its PosFormatError
  // before any statement), then reads the journals as one request, through `transaction` when
  // given (null: none), so that inside a caller's write it sees that write's own rows and does
  // not wait on it. Throws OriginalOnlineCommandPending of the first pending kind, or
  // OriginalOnlineCommandStorageUnavailable for a malformed row of any scope and for any
  // database failure.
  QCoro::Task<> ensureClear(OriginalBusinessOnlineScope scope,
                            PosTransaction* transaction = nullptr) const;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
};

}  // namespace pos
