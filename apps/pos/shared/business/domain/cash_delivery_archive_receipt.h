// The service's receipt for the archive of a confirmed cash delivery decision, and the status that
// tells the screens where a refund's archive stands.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

class LocalFiscalScope;
class OriginalCashDeliveryAction;

inline constexpr qint64 kCashDeliveryArchiveBudget = 8192;

class CashDeliveryArchiveReceipt {
 public:
  // The answer to the archive request, or the `receipt` object of the restore answer, checked in a
  // fixed order; the first failing check decides. Refusals are PosFormatErrors, except the scope's
  // and the refund key's own state errors and those of the canonical form.
  static CashDeliveryArchiveReceipt fromResponse(const nlohmann::ordered_json& answer);
  // PosTypeError for a stored JSON text that is not an object; PosStateError "Original archive
  // receipt bytes changed" unless it is exactly the canonical text of what fromResponse accepts.
  static CashDeliveryArchiveReceipt fromStored(const QString& stored);

  // PosStateError "Original cash delivery archive receipt differs" unless the receipt belongs to
  // `scope`, to the refund and history of `action`, which is confirmed at revision 3, and to the
  // refund's accepted receipt, and was received no earlier than the action's last event.
  void requireOriginal(const LocalFiscalScope& scope, const OriginalCashDeliveryAction& action,
                       const QString& refundReceiptReference) const;

  // The archive's number at the service.
  QString receiptReference() const;
  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;

 private:
  explicit CashDeliveryArchiveReceipt(const nlohmann::ordered_json& accepted)
      : form_(accepted, kCashDeliveryArchiveBudget) {}
  OriginalCanonicalForm form_;
};

// Where the archive of one refund's delivery decision stands; only these four values exist.
class CashDeliveryArchiveStatus {
 public:
  // The refund has no accepted final receipt yet.
  static CashDeliveryArchiveStatus sourcePending();
  // No usable local decision: no row, not a confirmed delivery, or one that cannot be read.
  static CashDeliveryArchiveStatus needsRestore();
  // A confirmed local decision without an archive receipt.
  static CashDeliveryArchiveStatus pendingArchive();
  // A stored archive receipt that passes fromStored and requireOriginal, by its archive number.
  static CashDeliveryArchiveStatus storedOriginal(QString archiveNo);

  // "source_pending", "needs_restore", "pending_archive" or "stored_original".
  const QString& status() const { return status_; }
  bool archived() const { return archived_; }
  bool refundAccepted() const { return refundAccepted_; }
  // Only when archived.
  const std::optional<QString>& archiveNo() const { return archiveNo_; }

  friend bool operator==(const CashDeliveryArchiveStatus&,
                         const CashDeliveryArchiveStatus&) = default;

 private:
  CashDeliveryArchiveStatus(QString status, bool archived, bool refundAccepted,
                            std::optional<QString> archiveNo);
  QString status_;
  bool archived_;
  bool refundAccepted_;
  std::optional<QString> archiveNo_;
};

}  // namespace pos
