// The synchronisation command of one original order's source: a one-operation batch carrying
// the order as the journal holds it. Kept as its canonical text; equal commands have equal texts.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

namespace pos {

inline constexpr qint64 kOriginalOrderCommandBudget = 262144;

class OriginalOrderSyncCommand {
 public:
  explicit OriginalOrderSyncCommand(QString canonicalJson) : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Decoded afresh on every call.
  nlohmann::ordered_json values() const;
  QString operationKey() const;
  QString batchKey() const;
  nlohmann::ordered_json operation() const;
  // Whether the order was priced from the signed menu ("order_create_catalog").
  bool usesCatalog() const;

  friend bool operator==(const OriginalOrderSyncCommand& a, const OriginalOrderSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

// The civil facts an order carries, read from its issue time snapshot as written: its own date,
// time and offset, never the terminal's clock or zone.
struct OriginalOrderCivilFacts {
  QString localDate;     // YYYY-MM-DD
  QString localTime;     // HH:MM:SS
  int localWeekday = 0;  // 1 Monday .. 7 Sunday
  int previousLocalWeekday = 0;
  QString previousLocalDate;  // the calendar day before
};

// None unless the snapshot is a zoned instant of at most three fraction digits whose instant,
// floored to milliseconds, is `occurredAtMillis`.
std::optional<OriginalOrderCivilFacts> originalOrderCivilFacts(const QString& issueTimeSnapshot,
                                                               qint64 occurredAtMillis);

}  // namespace pos
