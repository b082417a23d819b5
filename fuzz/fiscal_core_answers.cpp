// The answers of the native fiscal core, as their factories read them from the core's text:
// plans, projections, sources, drafts, the mutation state and plan, the verified catalogue and
// the grant's parts. The selector byte picks the decoder. What an answer keeps as text is read
// through every accessor the product reads it by, and must read back as itself.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_cashier_pricing_negotiation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "fuzz/fuzz_fiscal_scope.h"
#include "fuzz/fuzz_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace pos;

// Larger than any core answer's budget, so only the answer's own budget refuses.
constexpr qint64 kKeptTextBudget = 64 * 1024 * 1024;

// The worked grant, committing to exactly the catalogue text at hand, so the catalogue's own
// checks run rather than stopping at the commitment.
FiscalVerifiedGrant grantCommitting(const std::string& catalogue, qint64 version) {
  LocalFiscalRegistration registration(
      pos::fuzz::fuzzFiscalScope(), QStringLiteral("Casa Quorvane SL"),
      QStringLiteral("Europe/Madrid"), Json{{"system_name", "Quorvane POS"}}, Json::object(),
      {{QStringLiteral("F2"), QStringLiteral("B")}});
  LocalFiscalAuthorization authorization(QStringLiteral("01JAQZ0000000000000000A7H1"),
                                         QString(64, u'a'), FiscalInstant::utc(1735689600000000),
                                         FiscalInstant::utc(1735776000000000), 3, 1500, 0);
  const FiscalVerifiedGrant grant(std::move(registration), std::move(authorization),
                                  QStringLiteral("S001"), QString(64, u'0'),
                                  {QStringLiteral("issue")}, {}, QString(),
                                  QStringLiteral("merchant_certificate"), 1, QStringLiteral("1"));
  return grant.withCatalogCommitment(Json{{"version", version},
                                          {"byte_length", static_cast<qint64>(catalogue.size())},
                                          {"sha256", fiscalSha256Hex(catalogue).toStdString()}});
}

void decodeCatalogue(const std::string& bytes, bool ruleVersion2) {
  const FiscalCatalogContext context(QStringLiteral("takeaway"), QStringLiteral("es"), 0,
                                     ruleVersion2 ? 2 : 0);
  const FiscalVerifiedCatalog catalogue = FiscalVerifiedCatalog::fromCore(
      fiscalText(bytes), grantCommitting(bytes, ruleVersion2 ? 2 : 1), context);
  (void)catalogue.data();
}

// What a core answer keeps is the canonical text of its values, and reads back as itself.
template <typename Answer>
void keptAnswerReadsBack(const Answer& answer) {
  if (fiscalCanonicalJson(answer.values(), kKeptTextBudget) != answer.encoded()) {
    pos::fuzz::finding("a core answer keeps a text that is not canonical");
  }
  pos::fuzz::keptTextReadsBack(
      answer.encoded(), [](const QString& kept) { return Answer::fromCore(kept).encoded(); });
}

// The fields the product reads from a refund plan, each under its own rule.
void refundPlanRules(const FiscalCashRefundPlan& plan) {
  (void)plan.amountMinor();
  (void)plan.tipAmountMinor();
  (void)plan.mealAmountMinor();
  (void)plan.requiresCorrection();
  (void)plan.allocations();
}

void refundPlan(const QString& text) {
  const FiscalCashRefundPlan plan = FiscalCashRefundPlan::fromCore(text);
  refundPlanRules(plan);
  keptAnswerReadsBack(plan);
}

void refundQuote(const QString& text) {
  const FiscalCashRefundQuote quote = FiscalCashRefundQuote::fromCore(text);
  (void)quote.sourceFingerprint();
  refundPlanRules(quote.plan());
}

void refundReplacement(const QString& text) {
  const auto plan = FiscalCashRefundCorrectionReplacementPlan::fromCore(text);
  (void)plan.sourceFingerprint();
  refundPlanRules(plan.refund());
  keptAnswerReadsBack(plan);
}

void finalPrepayment(const QString& text) {
  const auto projection = FiscalCashFinalPrepaymentProjection::fromCore(text);
  (void)projection.plan();
  (void)projection.lineSources();
  (void)projection.taxSummaries();
  (void)projection.invoiceSnapshot();
  (void)projection.documentFacts();
  (void)projection.sourceFingerprint();
  keptAnswerReadsBack(projection);
}

void prepayment(const QString& text) {
  const auto projection = FiscalCashPrepaymentProjection::fromCore(text);
  (void)projection.sourceFingerprint();
  (void)projection.invoiceSnapshot();
  (void)projection.documentFacts();
  (void)projection.taxSummaries();
  keptAnswerReadsBack(projection);
}

void roundedCompletion(const QString& text) {
  const auto completion = FiscalPrepaymentRoundedCompletion::fromCore(text);
  (void)completion.completion();
  (void)completion.zeroCompletion();
  keptAnswerReadsBack(completion);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const std::string bytes(input.bytes);
  const QString text = fiscalText(bytes);
  pos::fuzz::refusalIsClean([&] {
    switch (input.selector % 16) {
      case 0:
        (void)FiscalOriginalOrderPrepaymentSource::fromCore(text);
        break;
      case 1:
        finalPrepayment(text);
        break;
      case 2:
        prepayment(text);
        break;
      case 3:
        refundReplacement(text);
        break;
      case 4:
        keptAnswerReadsBack(FiscalPrepaymentRoundingFacts::fromCore(text));
        break;
      case 5:
        refundPlan(text);
        break;
      case 6:
        refundQuote(text);
        break;
      case 7:
        (void)FiscalOriginalOrderMutationState::fromCore(text);
        break;
      case 8:
        (void)FiscalOriginalOrderMutationPlan::fromCore(text);
        break;
      case 9:
        roundedCompletion(text);
        break;
      case 10:
        (void)FiscalCatalogOrderDraft::fromCore(text, QString(64, u'a'));
        break;
      case 11:
        (void)FiscalInventoryConsumption::fromCore(readFiscalJson(bytes));
        break;
      case 12:
        decodeCatalogue(bytes, input.selector & 0x80);
        break;
      case 13:
        (void)FiscalOfflineProtocolSupport::fromJson(readFiscalJson(bytes));
        break;
      case 14:
        (void)FiscalCashierPricingNegotiation::fromJson(readFiscalJson(bytes));
        break;
      case 15:
        if (input.selector & 0x80) {
          (void)decodeFiscalBusinessCapabilities(readFiscalJson(bytes));
        } else {
          (void)FiscalCatalogContext::fromJson(readFiscalJson(bytes));
        }
        break;
    }
  });
  return 0;
}
