// The application's side of the native fiscal core: its operations as awaited tasks, and the
// core's results that have no decoder of their own.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/cash_delivery_recovery_grant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_identity.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/fiscal_core_calls.h"
#include "apps/pos/shared/fiscal/fiscal_core_channel.h"

namespace pos {

class BinaryMessenger;

// What the core computes for one prepared record.
struct FiscalCoreValues {
  QString recordHash;  // 64 upper-case hexadecimal digits, the record's fiscal_record_hash
  QString issuedDate;
  QString qrText;  // what the receipt prints as its QR code; never empty
  friend bool operator==(const FiscalCoreValues&, const FiscalCoreValues&) = default;
};

// A prepared fiscal record: the core's values, the invoice number and the record's XML. Printing
// prepares the record again and requires hash, XML, invoice number and issued date to be equal.
struct FiscalPreparedRecord {
  FiscalCoreValues values;
  QString invoiceNumber;
  QString recordXml;
  friend bool operator==(const FiscalPreparedRecord&, const FiscalPreparedRecord&) = default;
};

// The issue values of a trusted instant: the document's issued_at and, in the issuer's time
// zone, its issued_date_snapshot.
struct FiscalIssueTimeValues {
  QString issuedAt;
  QString issuedDateSnapshot;
  friend bool operator==(const FiscalIssueTimeValues&, const FiscalIssueTimeValues&) = default;
};

// The native fiscal core. Every operation completes its task with its result or an error; a
// trusted key list is the installation's list of trusted service key objects, handed on as kept.
class FiscalCoreService {
 public:
  virtual ~FiscalCoreService() = default;

  // Whether a core answers on this platform.
  virtual bool available() const = 0;

  POS_FISCAL_CORE_CALLS(POS_FISCAL_CORE_PURE_CALL)
};

// The two halves of a catalogue verification: the core's grant verification, and the core's
// channel method verifyOfflineCatalog given the request as its one argument `snapshot`. The
// invoker yields the reply's bytes, or nothing when there is no reply or it is not a string.
using FiscalGrantVerifier = std::function<QCoro::Task<FiscalVerifiedGrant>(
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation)>;
using FiscalCatalogInvoker =
    std::function<QCoro::Task<std::optional<QByteArray>>(QString snapshot)>;

// verifyOfflineCatalog as every core runs it: the grant first, then the request from
// encodeFiscalCatalogVerification, the core's reply, which must be the given catalogue byte for
// byte (PosFormatError "Native fiscal menu must preserve original bytes", before anything is
// decoded), and the verified catalogue from it.
QCoro::Task<FiscalVerifiedCatalog> verifyOfflineCatalogThroughCore(
    FiscalGrantVerifier verifyGrant, FiscalCatalogInvoker invoke, QString catalogJson,
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation,
    FiscalCatalogContext context);

// The invoker over the core's method channel. An error answer or a channel without the method
// is a PosChannelError; a reply the codec cannot read is a PosChannelError "INVALID_REPLY".
FiscalCatalogInvoker fiscalCoreCatalogInvoker(BinaryMessenger* messenger);

// The core behind its channel. The core ships only with the Android build: on this build every
// operation fails with PosUnsupportedError and its fixed text before its arguments or the channel
// are looked at, and verifyOfflineCatalog, which starts with the grant, fails as
// verifyOfflineGrant does.
class AndroidFiscalCoreService final : public FiscalCoreService {
 public:
  explicit AndroidFiscalCoreService(BinaryMessenger* messenger) : messenger_(messenger) {}

  const char* channel() const { return kPosFiscalCoreChannel; }
  BinaryMessenger* messenger() const { return messenger_; }

  bool available() const override { return false; }

  POS_FISCAL_CORE_CALLS(POS_FISCAL_CORE_OVERRIDE_CALL)

 private:
  BinaryMessenger* messenger_;  // the channel's; this build never sends on it
};

}  // namespace pos
