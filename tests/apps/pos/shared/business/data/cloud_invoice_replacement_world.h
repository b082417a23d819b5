// A cloud F2 replaced on the terminal over the journal fixture's file: the installation's grant
// may replace invoices and is registered under the F2's issuer, the service's claim on FD-1 is
// qualified from the grant's confirmation for a day, and the business repository is built over
// a fiscal repository that trusts the keys in the form the cloud request lists them.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline constexpr const char* kCloudTestCommandKey = "cloud-replace:0001";
inline constexpr const char* kCloudTestF3Key = "cloud-f3:0001";
inline constexpr const char* kCloudTestDocumentNo = "FD-1";
inline constexpr const char* kCloudTestClaimNo = "01JAQZ00000000000000CXAMP1";
inline constexpr const char* kCloudTestServerKey = "cloud-source:0001";
inline constexpr const char* kCloudTestEnvelope = "{\"claim\":\"signed\"}";
inline constexpr const char* kCloudTestUploadNo = "01J000000000000000000AP2D0";
inline constexpr qint64 kCloudTestRestaurant = 11;
inline constexpr qint64 kCloudTestTerminal = 22;

inline Json cloudTestSystemIdentity() {
  return {{"producer_tax_identifier", "B87654321"},
          {"system_id", "QV"},
          {"system_name", "Quorvane POS"},
          {"version", "1"}};
}

// The F2 FD-1 of the replacement fixture, issued under this installation's registered issuer.
inline Json cloudTestReplacement() {
  Json request = replacementRequestFixture();
  request["original_document"]["system_identity"] = {{"producer_tax_identifier", "B87654321"},
                                                     {"system_id", "QV"}};
  return request;
}

// What a final receipt names of the command and its claim, the world's own by default.
struct CloudTestReceiptNames {
  std::string f3Key = kCloudTestF3Key;
  std::string commandKey = kCloudTestCommandKey;
  std::string claimNo = kCloudTestClaimNo;
  std::string documentNo = kCloudTestDocumentNo;
  std::string serverCommandKey = kCloudTestServerKey;
  std::string serverRequestFingerprint = std::string(64, '6');
  std::string sourceFingerprint = std::string(64, '1');
  std::string envelope = kCloudTestEnvelope;
};

inline std::string cloudTestUtc(qint64 millis) {
  return fiscalRequestInstantText(FiscalInstant::utc(millis * 1000))->toStdString();
}

class CloudReplacementWorld {
 public:
  // `scope` in place of the original one (a service double's origin); `grant` edits the grant
  // after the world's own facts.
  explicit CloudReplacementWorld(const std::optional<LocalFiscalScope>& scope = std::nullopt,
                                 const TestFunction<void(FiscalTestGrant&)>& grant = {})
      : journal(
            [&grant](FiscalTestGrant& facts) {
              facts.businessCapabilities.push_back("fiscal.replace");
              facts.issuerLegalName = "Casa Quorvane SL";
              facts.issuerAddressSnapshot = replacementInvoiceFixture()["issuer_address_snapshot"];
              facts.systemIdentity = cloudTestSystemIdentity();
              if (grant) grant(facts);
            },
            scope) {
    // The grant's key, in the form the cloud request lists trusted keys.
    world().keys = cloudTrustedKeysFixture("fiscal-authorization-1");
    fiscal_ = world().make();
    world().core->clock().advance(5000);
  }

  FiscalRepositoryWorld& world() { return journal.world(); }
  const LocalFiscalScope& scope() const { return journal.scope(); }
  SqlLocalFiscalRepository& fiscal() { return *fiscal_; }
  // A frame built per use, as the runtime builds one per guarded write.
  LocalBusinessRepository business() { return LocalBusinessRepository(*fiscal_, world().database); }
  // The fiscal repository again over the same file and core, as after a restart of the frame;
  // with `sources` the business-source readers it reconciles a seal's prefix with.
  void rebuild(std::shared_ptr<OriginalBusinessSourceReaders> sources = nullptr) {
    SqlLocalFiscalRepositoryOptions options;
    options.core = world().core;
    options.clock = std::shared_ptr<FiscalClock>(world().core, &world().core->clock());
    options.businessSources = std::move(sources);
    fiscal_ = world().make(options);
  }

  qint64 confirmedMillis() {
    return world().grant().authorization().confirmedAt().microsecondsSinceEpoch() / 1000;
  }

  // The service's qualified context for FD-1 (the fixture's claim), for this scope and command,
  // from the grant's confirmation for a day.
  Json expected() {
    const qint64 from = confirmedMillis();
    Json claim = cloudClaimFixture();
    claim["scope"] = scope().toJson();
    claim["claim_no"] = kCloudTestClaimNo;
    claim["staff_no"] = kJournalStaff;
    claim["command_key"] = kCloudTestServerKey;
    claim["qualified_at_utc"] = cloudTestUtc(from);
    claim["valid_until_utc"] = cloudTestUtc(from + 86400000);
    return claim;
  }

  CloudInvoiceReplacement::CloudInvoiceReplacementClaim claim() {
    return {.claimNo = QString::fromLatin1(kCloudTestClaimNo),
            .commandKey = QString::fromLatin1(kCloudTestCommandKey),
            .envelope = QString::fromLatin1(kCloudTestEnvelope),
            .expected = expected(),
            .originalDocumentNo = QString::fromLatin1(kCloudTestDocumentNo),
            .portableRequest = cloudTestReplacement(),
            .replacementFiscalOperationKey = QString::fromLatin1(kCloudTestF3Key),
            .serverCommandKey = QString::fromLatin1(kCloudTestServerKey),
            .serverRequestFingerprint = QString(64, u'6')};
  }

  LocalCloudInvoiceReplacementCommand prepare(
      std::optional<CloudInvoiceReplacement::CloudInvoiceReplacementClaim> given = std::nullopt) {
    LocalBusinessRepository b = business();
    return awaitTask(b.cloudInvoiceReplacement().prepareCloudInvoiceReplacement(
        scope(), given.value_or(claim())));
  }
  POSFiscalRecord issue(const char* key = kCloudTestCommandKey) {
    LocalBusinessRepository b = business();
    return awaitTask(b.cloudInvoiceReplacement().issueCloudInvoiceReplacement(
        scope(), QString::fromLatin1(key)));
  }
  // Prepared and issued; the F3's storage receipt kept unless `stored` is false.
  POSFiscalRecord issued(bool stored = true) {
    prepare();
    const POSFiscalRecord record = issue();
    if (stored) storeF3();
    return record;
  }
  LocalFiscalOriginalUpload upload(const char* f3Key = kCloudTestF3Key) {
    return awaitTask(fiscal().records().originalUpload(scope(), QString::fromLatin1(f3Key)));
  }
  // The service's storage receipt of the F3, kept as the coordinator keeps it.
  void storeF3(const char* f3Key = kCloudTestF3Key) {
    const LocalFiscalOriginalUpload form = upload(f3Key);
    const FiscalOriginalStoredReceipt receipt =
        FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(form, kCloudTestUploadNo));
    awaitTask(fiscal().records().retainOriginalStorageReceipt(scope(), form, receipt,
                                                              [] { return true; }));
  }
  CloudInvoiceReplacementSyncCommand capture(const QString& appVersion = QStringLiteral("1.0.0"),
                                             qint64 restaurantId = kCloudTestRestaurant,
                                             qint64 terminalId = kCloudTestTerminal) {
    LocalBusinessRepository b = business();
    return awaitTask(b.cloudInvoiceReplacementSynchronization().prepareCloudInvoiceReplacementSync(
        scope(), QString::fromLatin1(kCloudTestCommandKey), restaurantId, terminalId, appVersion));
  }

  // The service's final receipt of the captured request, as it accepts one.
  Json answerFor(const CloudInvoiceReplacementSyncCommand& command,
                 const CloudTestReceiptNames& names = {}) {
    const Json values = command.values();
    const LocalFiscalOriginalUpload form = upload(names.f3Key.c_str());
    const QString occurred =
        fiscalText(values.at("batch_body").at("client_started_at").get<std::string>());
    const qint64 occurredMillis = readFiscalZonedInstant(occurred)->microsecondsSinceEpoch() / 1000;
    const POSFiscalRecord record = world().recordRow(QString::fromStdString(names.f3Key));
    // The upload under which the F3 was stored, the fixture's when it is not stored yet.
    const std::string uploadNo =
        record.originalStorageReceiptJson
            ? readFiscalJson(*record.originalStorageReceiptJson).at("upload_no").get<std::string>()
            : std::string(kCloudTestUploadNo);
    const QByteArray envelope = QByteArray::fromStdString(names.envelope);
    return {
        {"contract", "offline-cloud-fiscal-replacement.v1"},
        {"version", 1},
        {"status", "accepted"},
        {"scope", scope().toJson()},
        {"authorization_no", values.at("authorization_no")},
        {"operation_id", 41},
        {"local_operation_id", names.f3Key},
        {"operation_key", names.commandKey},
        {"operation_type", "fiscal_replace_cloud_original"},
        {"operation_sequence", values.at("operation_sequence")},
        {"payload_sha256", values.at("payload_sha256")},
        {"request_fingerprint", values.at("request_fingerprint")},
        {"staff_no", kJournalStaff},
        {"occurred_at_utc", fiscalUtf8(occurred)},
        {"claim_no", names.claimNo},
        {"original_document_no", names.documentNo},
        {"server_command_key", names.serverCommandKey},
        {"server_request_fingerprint", names.serverRequestFingerprint},
        {"source_fingerprint", names.sourceFingerprint},
        {"source_envelope_fingerprint",
         fiscalSha256Hex(std::string_view(envelope.constData(), envelope.size())).toStdString()},
        {"fiscal_receipt",
         {{"version", 1},
          {"status", "ingested"},
          {"server_receipt_reference", "01J0000000000000000000REC1"},
          {"upload_no", uploadNo},
          {"installation_no", form.installationNo().toStdString()},
          {"operation_key", names.f3Key},
          {"record_sequence", form.recordSequence()},
          {"record_hash", form.recordHash().toStdString()},
          {"content_fingerprint", form.contentFingerprint().toStdString()},
          {"invoice_number", record.invoiceNumber.toStdString()},
          {"ingested_at_utc", cloudTestUtc(occurredMillis + 2000)}}},
        {"receipt_reference", "01J0000000000000000000RCP1"},
        {"accepted_at_utc", cloudTestUtc(occurredMillis + 2000)}};
  }
  OfflineOriginalCloudFiscalReplacementReceipt receiptFor(
      const CloudInvoiceReplacementSyncCommand& command, const CloudTestReceiptNames& names = {}) {
    return OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(answerFor(command, names));
  }
  void accept(const CloudInvoiceReplacementSyncCommand& command,
              const OfflineOriginalCloudFiscalReplacementReceipt& receipt) {
    LocalBusinessRepository b = business();
    awaitTask(b.cloudInvoiceReplacementSynchronization().acceptCloudInvoiceReplacementSync(
        scope(), command, receipt, [] { return true; }));
  }

  QString text(const QString& statement) { return world().text(statement); }
  // Every row of the file: after a write transaction that rolled back, the connection's change
  // count has moved on, the rows have not.
  QString rows() { return world().rows(); }
  // "ok" or the failure of `call`.
  static QString outcome(const TestFunction<void()>& call) { return repositoryOutcome(call); }

  BusinessJournalFixture journal;

 private:
  std::unique_ptr<SqlLocalFiscalRepository> fiscal_;
};

}  // namespace pos::test
