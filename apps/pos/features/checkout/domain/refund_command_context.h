// The command scope of every durable money command: which service, restaurant and terminal
// it was made for, so a stored command is never replayed against another one.
#pragma once

#include <QString>
#include <QtGlobal>

namespace pos {

class RefundCommandContext {
 public:
  // Computes the scope key; no range checks (callers pass positive ids).
  RefundCommandContext(const QString& baseUrl, qint64 restaurantId, qint64 shiftId,
                       qint64 terminalId);

  // SHA-256, 64 lower-case hex digits, of the compact JSON array [base URL without surrounding
  // white space and trailing slashes, restaurant id, terminal id].
  static QString scopeKeyFor(const QString& baseUrl, qint64 restaurantId, qint64 terminalId);

  const QString& scope() const { return scope_; }
  qint64 restaurantId() const { return restaurantId_; }
  qint64 terminalId() const { return terminalId_; }
  // The open shift, 0 without one; not part of the scope key.
  qint64 shiftId() const { return shiftId_; }

 private:
  QString scope_;
  qint64 restaurantId_;
  qint64 terminalId_;
  qint64 shiftId_;
};

// The same context, as collections read it.
using CollectionCommandContext = RefundCommandContext;

}  // namespace pos
