// An applied prepayment rounding as an applying operation would leave it (nothing in the product
// applies one), its three parts consistent with each other: the zero-total credit note committed
// at a trusted instant under the business fingerprint of the application request, the journal
// row of that instant with its 19 facts and that fingerprint, and the control row moved to
// "succeeded" in that second. The rounding's request comes from the order's real rounding plan.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/prepayment_rounding_control_fixture.h"

namespace pos::test {

// How the rounding is left behind; the defaults give one that proves itself.
struct RoundingApplicationShape {
  // The trusted instant of the application, after the completion row's instant.
  qint64 afterCompletionMillis = 1500;
  // The intent's preparation, relative to the application instant.
  qint64 preparedOffsetMillis = -1000;
  // The journal row's instant relative to its record's.
  qint64 rowOffsetMillis = 0;
  // The control row: moved to "succeeded" (the default), left "uncertain", or not written.
  enum class Control { succeeded, uncertain, none } control = Control::succeeded;
  // The journal facts before they are written (after the record and its fingerprint).
  TestFunction<void(Json&)> facts;
  // Whether the credit note carries what a receipt needs besides the rounding's own parts: the
  // currency, an invoice type and one line (every reader but the printer takes it without them).
  bool printable = false;
};

struct AppliedRoundingParts {
  LocalPrepaymentRoundingIntent intent;
  POSBusinessOperation row;
  POSFiscalRecord record;
  QString requestFingerprint;
};

// The zero-total credit note the rounding's facts describe; its evidence is the dedicated kind.
inline LocalFiscalCommand roundingCreditNote(const QString& fiscalKey, const QString& sourceKey,
                                             bool printable = false) {
  const QByteArray evidence =
      QByteArray(R"({"kind":"prepayment_rounding_adjustment","version":1})").toBase64();
  Json document{{"document_type", "credit_note"},
                {"total_minor", 0},
                {"payment_basis_snapshot", evidence.toStdString()}};
  Json invoice{{"lines", Json::array()}};
  Json taxes = Json::array({Json{{"rate_basis_points", 1000}, {"tax_minor", 0}}});
  if (printable) {
    document["currency"] = "EUR";
    document["provider_invoice_type_snapshot"] = "R4";
    invoice = Json{{"version", 1},
                   {"lines", Json::array({Json{{"description", "Redondeo de impuestos"},
                                               {"quantity", 1},
                                               {"amount_minor", 0}}})}};
    taxes = Json::array({Json{{"tax_rate_basis_points", 1000},
                              {"taxable_amount_minor", 0},
                              {"tax_minor", 0},
                              {"currency", "EUR"}}});
  }
  return LocalFiscalCommand(document, invoice, fiscalKey, sourceKey, taxes);
}

// The record committed through the business transaction's own steps, numbered and chained as any
// original, with the rounding row's fingerprint in place of the command's.
inline QCoro::Task<void> writeRoundingRecord(
    PosTransaction& transaction, LocalFiscalBusinessTransaction* steps, LocalFiscalScope scope,
    POSFiscalInstallation installation, LocalFiscalCommand command, QString requestFingerprint) {
  auto opening = steps->openBusinessAuthority(transaction, scope, installation,
                                              {QStringLiteral("order.fulfill")},
                                              "Rounding fixture lacks its issuing authority");
  const LocalBusinessAuthority authority = co_await opening;
  // The core names the previous record's instant in its exact form in a rounding's credit note,
  // as the chain's audit reads it back.
  POSFiscalInstallation previous = installation;
  previous.lastIssuedAt = normalizeOriginalTime(installation.lastIssuedAt);
  auto preparing = steps->prepareOriginalFiscalRecord(transaction, scope, command, previous,
                                                      authority.grant, authority.occurredAt,
                                                      authority.issueTime, requestFingerprint);
  const PreparedLocalFiscalRecord prepared = co_await preparing;
  auto inserting = steps->insertPreparedOriginalFiscalRecord(transaction, scope, prepared);
  co_await inserting;
  auto advancing =
      steps->advancePreparedFiscalHead(transaction, scope, prepared, authority.elapsedMillis);
  co_await advancing;
}

// One applied rounding of the fully prepaid, completed order `createKey` on shift S-1, whose
// completion row is `completionKey`.
inline AppliedRoundingParts applyTestRounding(BusinessJournalFixture& f, const QString& createKey,
                                              const QString& completionKey,
                                              const RoundingApplicationShape& shape = {}) {
  const LocalFiscalScope& scope = f.scope();
  const QString reason = QStringLiteral("other");
  LocalBusinessRepository business = f.business();
  const OriginalCashPrepaymentRoundingSource source =
      awaitBounded(business.cashFinalPrepaymentSources().readCashPrepaymentRoundingSource(
          scope, nullptr, QStringLiteral("S-1"), createKey));
  const FiscalPrepaymentRoundingFacts planned =
      awaitBounded(f.fiscal().prepaymentRounding().preparePrepaymentRoundingFacts(
          scope, source.snapshot(), reason));
  const OriginalPrepaymentRoundingIntentRequest request =
      OriginalPrepaymentRoundingIntents::roundingIntentRequest(
          OriginalCashPrepaymentRoundingPlan(source, planned), kRoundingFiscalKey,
          kRoundingOperationKey);

  const qint64 appliedAt = f.row(completionKey).occurredAtMillis + shape.afterCompletionMillis;
  const std::optional<QString> preparedAt =
      fiscalRequestInstantText(FiscalInstant::utc((appliedAt + shape.preparedOffsetMillis) * 1000));
  const LocalPrepaymentRoundingIntent intent = LocalPrepaymentRoundingIntent::fromJson(
      roundingIntentJson(scope, f.world().facts, request.values(), fiscalUtf8(*preparedAt)), scope);
  Json facts = OriginalPrepaymentRoundingApplications::roundingApplicationRequest(intent);
  const QString fingerprint =
      LocalBusinessFrame::fingerprint(scope, QStringLiteral("prepayment.apply"), facts);

  f.trustAt(appliedAt);
  const POSFiscalInstallation installation = f.world().installationRow();
  LocalFiscalBusinessTransaction* steps = &f.fiscal().businessTransaction();
  const LocalFiscalCommand command =
      roundingCreditNote(kRoundingFiscalKey, kRoundingOperationKey, shape.printable);
  std::function<QCoro::Task<void>(PosTransaction&)> writing =
      [steps, scope, installation, command, fingerprint](PosTransaction& transaction) {
        return writeRoundingRecord(transaction, steps, scope, installation, command, fingerprint);
      };
  awaitBounded(f.world().database->transaction(nullptr, std::move(writing)));
  const POSFiscalRecord record =
      f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {kRoundingFiscalKey})
          .front();
  // The record's issue instant is written in the installation's issue time zone.
  const std::optional<FiscalInstant> issued = readFiscalZonedInstant(record.invoiceIssuedAt);
  if (!issued) throw PosStateError(QStringLiteral("Rounding fixture record has no issue instant"));
  const qint64 issuedAt = LocalBusinessFrame::occurrenceMillis(*issued) + shape.rowOffsetMillis;

  const FiscalPrepaymentRoundedCompletion completion =
      awaitBounded(f.fiscal().prepaymentRounding().readOriginalRoundedCompletion(
          scope, source.snapshot(), kRoundingOperationKey, kRoundingFiscalKey, reason,
          fingerprint));
  const LocalFiscalOriginalUpload upload =
      awaitBounded(f.fiscal().records().originalUpload(scope, kRoundingFiscalKey));
  facts["rounded_final_consumption"] =
      Json{{"version", 1},
           {"completion_payload_sha256", source.facts().at("completion_payload_sha256")},
           {"rounding_original_sha256", fiscalUtf8(upload.originalSha256())},
           {"projection_json", fiscalUtf8(completion.encoded())}};
  if (shape.facts) shape.facts(facts);
  JournalAppend append("prepayment.apply", fiscalUtf8(kRoundingOperationKey), facts);
  append.occurredAtMillis = issuedAt;
  append.body = [fingerprint](Json& body) {
    body["request_fingerprint"] = fiscalUtf8(fingerprint);
  };
  const POSBusinessOperation row = f.append(append);
  // The rounding settles the order as a zero-balance application does: no money, both rows paid
  // one version on.
  const Json values = request.values();
  f.world().sql(QStringLiteral("UPDATE pos_business_bills SET status = 'paid', version = ? WHERE "
                               "scope_key = ? AND bill_no = ? AND version = ?"),
                {values.at("expected_bill_version").get<qint64>() + 1, scope.scopeKey(),
                 fiscalText(values.at("bill_no").get<std::string>()),
                 values.at("expected_bill_version").get<qint64>()});
  f.world().sql(QStringLiteral("UPDATE pos_business_orders SET status = 'paid', version = ? WHERE "
                               "scope_key = ? AND order_no = ? AND version = ?"),
                {values.at("expected_version").get<qint64>() + 1, scope.scopeKey(),
                 request.orderNo(), values.at("expected_version").get<qint64>()});
  if (shape.control != RoundingApplicationShape::Control::none) {
    const bool applied = shape.control == RoundingApplicationShape::Control::succeeded;
    insertRoundingControl(
        f.world(),
        roundingControlRow(scope, intent,
                           applied ? std::optional<qint64>(issuedAt / 1000) : std::nullopt));
  }
  return AppliedRoundingParts{intent, row, record, fingerprint};
}

}  // namespace pos::test
