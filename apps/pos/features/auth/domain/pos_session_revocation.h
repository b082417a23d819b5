// One staff session to revoke at the service, as the terminal records it before it forgets the
// session: the service, the terminal and both credentials, with the key the revocation is sent
// under.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pos {

class POSSessionRevocation {
 public:
  // Throws PosFormatError "Invalid original session scope" unless the base URL is https (or
  // http on a loopback host), has a host and no user information, query or fragment, the
  // terminal id is above 0 and neither token is empty.
  static POSSessionRevocation create(QString baseUrl, qint64 terminalId, QString terminalToken,
                                     QString staffSessionToken);
  // The inverse of `snapshot`; "Unsupported session recovery version" unless version 1.
  static POSSessionRevocation restore(const QString& snapshot);
  // "logout-" + SHA-256 hex of the compact JSON [baseUrl, terminalId, staffSessionToken].
  static QString keyFor(const QString& baseUrl, qint64 terminalId,
                        const QString& staffSessionToken);

  const QString& baseUrl() const { return baseUrl_; }
  qint64 terminalId() const { return terminalId_; }
  const QString& terminalToken() const { return terminalToken_; }
  const QString& staffSessionToken() const { return staffSessionToken_; }
  // The terminal credential is not part of it: a renewed credential keeps the key.
  QString key() const { return keyFor(baseUrl_, terminalId_, staffSessionToken_); }
  // {"version":1,"base_url","terminal_id","terminal_token","staff_session_token"}, compact.
  QString snapshot() const;
  // The same session under another terminal credential (same key).
  POSSessionRevocation withTerminalToken(const QString& terminalToken) const;

  friend bool operator==(const POSSessionRevocation&, const POSSessionRevocation&) = default;

 private:
  POSSessionRevocation() = default;
  QString baseUrl_;
  qint64 terminalId_ = 0;
  QString terminalToken_;
  QString staffSessionToken_;
};

// One row of the revocation journal as the repository sees it.
struct POSRevocationRecord {
  QString commandKey;
  QString sealedRequest;  // empty once confirmed
  bool confirmed = false;
  bool needsAction = false;
  qint64 attempts = 0;
  std::optional<QDateTime> retryAt;  // UTC, whole seconds

  friend bool operator==(const POSRevocationRecord&, const POSRevocationRecord&) = default;
};

// The outcome of a send run, or a count of the journal.
struct POSRevocationSummary {
  int pending = 0;
  int needsAction = 0;
  bool localFailure = false;  // a row could not be opened, or a send failed locally

  friend bool operator==(const POSRevocationSummary&, const POSRevocationSummary&) = default;
};

// Why an unconfirmed row is still listed; in this order.
enum class POSLogoutRecoveryReason {
  unreadableEnvelope,
  decryptionUnavailable,
  invalidSnapshot,
  scopeMismatch,
  currentStaffProtected,
  differentService,
  differentTerminal,
  originalCredential,
  currentTerminalCredential,
  awaitingOriginalRetry,
};

// One listed row of the logout inspection.
struct POSLogoutRecordDiagnostic {
  int number = 0;  // from 1
  POSLogoutRecoveryReason reason = POSLogoutRecoveryReason::awaitingOriginalRetry;
  qint64 attempts = 0;
  std::optional<QString> serviceOrigin;  // scheme, host and port; absent when unopened
  std::optional<qint64> terminalId;      // absent when unopened
};

// What the details dialog shows: the unconfirmed rows and the revocations still held in memory.
struct POSLogoutInspection {
  QList<POSLogoutRecordDiagnostic> records;
  int heldCount = 0;
};

// The origin of a URL: scheme "://" host, with ":" port when one is written.
QString posUrlOrigin(const QString& url);

}  // namespace pos
