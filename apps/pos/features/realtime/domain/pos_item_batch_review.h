// An add-on batch under review, as the shell's batch review dialog shows it, and the facts of
// a batch read from the service's order.
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_notice.h"
#include "apps/pos/shared/format/pos_item_quantity.h"

namespace pos {

struct PosItemBatchReviewLine {
  QString name;
  QString quantity;       // "1" when none is given
  qint64 totalMinor = 0;  // with the totals of its children
  QString optionsText;
  QString note;
  QString comboGroupName;
  QList<PosItemBatchReviewLine> children;

  bool operator==(const PosItemBatchReviewLine&) const = default;
};

struct PosItemBatchReview {
  qint64 batchSequence = 0;
  QString tableName;
  QString orderLabel;
  QString currency;
  qint64 batchTotalMinor = 0;
  qint64 orderTotalMinor = 0;
  QList<PosItemBatchReviewLine> lines;  // top-level items in the order's item order

  bool operator==(const PosItemBatchReview&) const = default;
};

struct PosItemBatchReviewResult {
  enum class Kind { found, notFound, decided, empty };
  Kind kind = Kind::notFound;
  PosItemBatchReview review;  // when found
};

// The review of the notice's batch in the service's order.
PosItemBatchReviewResult posBuildItemBatchReview(const nlohmann::ordered_json& order,
                                                 const PosRealtimeNotice& notice);

// "item_count" (top-level items) and "batch_total_minor" (items and the batch's price lines)
// of a batch in the service's order.
nlohmann::ordered_json posRecoveredBatchFacts(const nlohmann::ordered_json& order,
                                              const QString& batchNo);

// The event id of a notice rebuilt for a pending batch: the same on every pass, below 0.
qint64 posRebuiltBatchEventId(qint64 orderId, const QString& batchNo);

}  // namespace pos
