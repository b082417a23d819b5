// The synchronisation commands of an original order's changes and of its ready and pickup
// events: each a one-operation batch carrying the journal row's body. Kept as canonical text;
// equal commands have equal texts.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

inline constexpr qint64 kOriginalMutationCommandBudget = 33554432;
inline constexpr qint64 kOriginalFulfillmentCommandBudget = 262144;

class OriginalOrderMutationSyncCommand {
 public:
  explicit OriginalOrderMutationSyncCommand(QString canonicalJson)
      : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Decoded afresh on every call.
  nlohmann::ordered_json values() const;
  QString operationKey() const;

  friend bool operator==(const OriginalOrderMutationSyncCommand& a,
                         const OriginalOrderMutationSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

class OriginalFulfillmentSyncCommand {
 public:
  explicit OriginalFulfillmentSyncCommand(QString canonicalJson)
      : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Decoded afresh on every call.
  nlohmann::ordered_json values() const;
  QString operationKey() const;

  friend bool operator==(const OriginalFulfillmentSyncCommand& a,
                         const OriginalFulfillmentSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

}  // namespace pos
