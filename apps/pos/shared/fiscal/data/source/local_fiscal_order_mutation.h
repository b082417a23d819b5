// An original order's content rebuilt by replaying its journal chain, and the read handle of the
// dependency reads that rely on such contents staying true while they compute.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class LocalFiscalScope;
class LocalFiscalOrderMutations;

// The content of an original order as its signed chain replays: the creation row, its mutation
// rows in journal order, the replay request the core was handed and the state it answered.
class FiscalOriginalOrderContent {
 public:
  // `chainText` is the canonical text of the chain.
  FiscalOriginalOrderContent(POSBusinessOperation createOperation,
                             std::vector<POSBusinessOperation> mutations, QString chainText,
                             FiscalOriginalOrderMutationState state);

  const POSBusinessOperation& createOperation() const { return createOperation_; }
  const std::vector<POSBusinessOperation>& mutations() const { return *mutations_; }
  // A fresh copy of the chain; the next mutation's preparation extends it.
  nlohmann::ordered_json chain() const;
  const QString& chainText() const { return chainText_; }
  const FiscalOriginalOrderMutationState& state() const { return state_; }

  // The last mutation's operation key; none without mutations.
  std::optional<QString> headOperationKey() const;
  // The prepaid consumption adjustment closing the order's pricing prefix: PosStateError
  // "Complete initial pricing prefix and unique T2 required" unless the mutations are discounts
  // and gifts followed by one "order.void_item" whose facts hold the adjustment object.
  const POSBusinessOperation& prepaidAdjustmentOperation() const;
  // What pos_business_orders.fiscal_draft_json holds once the order has mutations, for the
  // creation body's facts.
  nlohmann::ordered_json projectionSnapshot(const nlohmann::ordered_json& createFacts) const;

 private:
  POSBusinessOperation createOperation_;
  std::shared_ptr<const std::vector<POSBusinessOperation>> mutations_;
  QString chainText_;
  FiscalOriginalOrderMutationState state_;
};

// The digest by which a dependency read pins a journal row: every column it is proven by.
QString originalMutationOperationDigest(const POSBusinessOperation& row);

class OriginalPrepaidConsumptionAdjustmentIntent;
struct OriginalPrepaidAdjustmentDeliveredGroup;

// What the prepaid consumption adjustments hand back for an order whose pricing prefix ends in
// an adjustment: the reduced content (the creation, the mutations through the application, the
// chain with the application's command appended and the rebuilt state), the retained intent and,
// for an intent of two advances, the delivered refund group it was read with.
class OriginalPrepaidAdjustmentFinalContent {
 public:
  OriginalPrepaidAdjustmentFinalContent(
      FiscalOriginalOrderContent content,
      std::shared_ptr<const OriginalPrepaidConsumptionAdjustmentIntent> intent,
      std::shared_ptr<const OriginalPrepaidAdjustmentDeliveredGroup> deliveredGroup = nullptr)
      : content_(std::move(content)),
        intent_(std::move(intent)),
        deliveredGroup_(std::move(deliveredGroup)) {}

  const FiscalOriginalOrderContent& content() const { return content_; }
  // None only where a reader hands back a content it did not prove against an intent.
  const std::shared_ptr<const OriginalPrepaidConsumptionAdjustmentIntent>& intent() const {
    return intent_;
  }
  const std::shared_ptr<const OriginalPrepaidAdjustmentDeliveredGroup>& deliveredGroup() const {
    return deliveredGroup_;
  }

 private:
  FiscalOriginalOrderContent content_;
  std::shared_ptr<const OriginalPrepaidConsumptionAdjustmentIntent> intent_;
  std::shared_ptr<const OriginalPrepaidAdjustmentDeliveredGroup> deliveredGroup_;
};

struct OriginalMutationDependencyRead;

// What a dependency read hands its callback, and what the callback hands on to every read it
// reaches (repository reads and the readers of other components alike): the read's
// transaction and its context. Work that does not receive it never sees the context; a handle
// kept after its read has ended carries an inactive context that every guard refuses.
struct OriginalMutationReadHandle {
  PosTransaction transaction;
  std::shared_ptr<OriginalMutationDependencyRead> context;
};

// The prepaid consumption adjustments' reader of an order whose mutations hold an adjustment.
class OriginalPrepaidAdjustmentFinalReader {
 public:
  virtual ~OriginalPrepaidAdjustmentFinalReader() = default;
  // `read` is the ambient dependency read, when there is one.
  virtual QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
  readPrepaidConsumptionAdjustmentContentForFinal(
      LocalFiscalOrderMutations& repository, LocalFiscalScope scope,
      POSBusinessOperation createOperation, std::optional<qint64> throughSequence,
      bool verifyProjection, PosTransaction* transaction,
      std::optional<OriginalMutationReadHandle> read) = 0;
};

// One order content retained by a dependency read, with the fingerprint of what it rests on.
struct OriginalMutationDependencySource {
  POSBusinessOperation createOperation;
  std::vector<POSBusinessOperation> mutations;
  QString chainJson;  // canonical
  QString stateJson;  // the core's answer
  QString fingerprint;
  // A fresh content from these texts.
  FiscalOriginalOrderContent copy() const;
};

// The context of one outermost dependency read: what it is anchored on, the journal head and
// the connection's write counter when it began, and the contents it retained.
struct OriginalMutationDependencyRead {
  // (creation key, verifyProjection, throughSequence)
  using SourceKey = std::tuple<QString, bool, std::optional<qint64>>;

  const LocalFiscalOrderMutations* repository = nullptr;
  QString scopeFingerprint;
  QString staffNo;  // the reader, who must not change during the read
  // The employee the source anchor was recorded by: the reader's own for a read of one's own
  // command, the proven operation's for a read of history.
  QString anchorStaffNo;
  std::optional<QString> sourceKey;
  std::optional<QString> sourceAnchor;
  std::optional<QString> closingKey;
  std::optional<QString> closingAnchor;
  QString head;
  qint64 writeCount = 0;
  std::map<SourceKey, OriginalMutationDependencySource> sources;
  std::vector<SourceKey> retention;  // retention order
  qint64 retainedBytes = 0;
  bool active = true;

  bool isSourceRead() const { return sourceKey && sourceAnchor && !closingKey && !closingAnchor; }
  bool isClosingRead() const { return closingKey && closingAnchor && !sourceKey && !sourceAnchor; }
};

// Reads the scope's lookups of order mutations once, as the first act that replays an order would:
// for an early walk, outside its transaction.
void warmOriginalOrderMutationLookups(PosSqlConnection& c, const QString& scopeKey);

inline constexpr int kOriginalMutationRetainedSources = 16;
inline constexpr qint64 kOriginalMutationRetainedCharge = 33554432;

}  // namespace pos
