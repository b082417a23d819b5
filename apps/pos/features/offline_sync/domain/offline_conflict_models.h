// The offline conflicts the service keeps for this terminal, as its answers are read: one page
// of the open ones, one conflict with its evidence, the ways to close one and the feature's
// one failure. Every reader accepts any JSON: what is missing or of another type reads as 0,
// the empty text, no time or an empty object, never as an error.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// A JSON object as the service sent it, in its key order; an empty object for anything else.
class OfflineConflictRecord {
 public:
  OfflineConflictRecord();
  static OfflineConflictRecord fromJson(const nlohmann::ordered_json& value);
  const nlohmann::ordered_json& json() const { return *json_; }
  bool isEmpty() const;

 private:
  std::shared_ptr<const nlohmann::ordered_json> json_;
};

struct OfflineConflictSummary {
  qint64 id = 0;
  QString conflictNo;
  qint64 offlineOperationId = 0;
  QString conflictType;
  QString severity;
  qint64 localAmountMinor = 0;
  qint64 serverAmountMinor = 0;
  QString currency;  // upper case
  QString resolutionStatus;
  std::optional<QDateTime> createdAt;

  static OfflineConflictSummary fromJson(const nlohmann::ordered_json& json);
  // Exactly "open": the reader trimmed it, the case counts.
  bool isOpen() const;
  bool hasAmountComparison() const;
};

struct OfflineOperationDetail {
  qint64 id = 0;
  QString operationType;
  QString validationStatus;
  QString processingStatus;
  QString processingError;
  std::optional<QDateTime> occurredAt;
  OfflineConflictRecord payloadSummary;

  static OfflineOperationDetail fromJson(const nlohmann::ordered_json& json);
};

struct OfflineConflictDetail {
  OfflineConflictSummary summary;
  OfflineOperationDetail operation;
  OfflineConflictRecord localSnapshot;
  OfflineConflictRecord serverSnapshot;

  static OfflineConflictDetail fromJson(const nlohmann::ordered_json& json);
};

struct OfflineConflictPage {
  QList<OfflineConflictSummary> items;  // only ids above 0, in the service's order
  qint64 total = 0;
  qint64 page = 1;      // 1 … 2^31
  qint64 pageSize = 1;  // 1 … 100

  static OfflineConflictPage fromJson(const nlohmann::ordered_json& json);
};

inline constexpr qint64 kOfflineConflictMaxPage = qint64(1) << 31;
inline constexpr qint64 kOfflineConflictMaxPageSize = 100;

enum class OfflineConflictResolutionAction { markResolved, ignore, rejectOperation };

// "mark_resolved", "ignore", "reject_operation".
QString offlineConflictWireValue(OfflineConflictResolutionAction action);

// A failed service call of the feature.
class OfflineConflictFailure : public std::exception {
 public:
  OfflineConflictFailure(std::optional<QString> sessionScope, QString message, QString code,
                         bool unauthorized, bool retryable);

  const std::optional<QString>& sessionScope() const { return sessionScope_; }
  const QString& message() const { return message_; }
  const QString& code() const { return code_; }
  // HTTP 401.
  bool unauthorized() const { return unauthorized_; }
  // No answer, or HTTP 500 and above: the outcome is unknown and the same attempt may go again.
  bool retryable() const { return retryable_; }
  // "PERMISSION_DENIED" or "FORBIDDEN".
  bool permissionDenied() const;
  const char* what() const noexcept override { return what_.constData(); }

 private:
  std::optional<QString> sessionScope_;
  QString message_;
  QString code_;
  bool unauthorized_ = false;
  bool retryable_ = false;
  QByteArray what_;
};

}  // namespace pos
