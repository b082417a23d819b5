// The answers of the native fiscal core, as their factories read them from the core's text:
// plans, projections, sources, drafts, the mutation state and plan, the verified catalogue, the
// grant's parts and the identity stores' replies (the codec's bytes). The selector byte picks
// the decoder (its low six bits; the top bit a form, the next a variant of it). What an answer
// keeps as text is read through every accessor the product reads it by, and must read back as
// itself. A decoder bound to the request it answers (a snapshot, a catalogue digest, a grant) reads
// it from the input's first line (fuzz_support.h), as the tests' captured inputs carry it.
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_cashier_pricing_negotiation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "embedding/channels/standard_codec.h"
#include "fuzz/fuzz_fiscal_scope.h"
#include "fuzz/fuzz_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace pos;
using pos::fuzz::contextInteger;
using pos::fuzz::contextMember;
using pos::fuzz::contextText;

// Larger than any core answer's budget, so only the answer's own budget refuses.
constexpr qint64 kKeptTextBudget = 64 * 1024 * 1024;

// The grant the context names (its installation and validity), committing to exactly the
// catalogue text at hand, so the catalogue's own checks run rather than stopping at the
// commitment.
FiscalVerifiedGrant grantCommitting(const std::string& catalogue, const Json& context,
                                    qint64 version) {
  LocalFiscalRegistration registration(LocalFiscalScope::fromJson(contextMember(context, "scope")),
                                       QStringLiteral("Casa Quorvane SL"),
                                       QStringLiteral("Europe/Madrid"),
                                       Json{{"system_name", "Quorvane POS"}}, Json::object(),
                                       {{QStringLiteral("F2"), QStringLiteral("B")}});
  LocalFiscalAuthorization authorization(
      QStringLiteral("01JAQZ0000000000000000A7H1"), QString(64, u'a'),
      FiscalInstant::utc(contextInteger(context, "confirmed_at_us")),
      FiscalInstant::utc(contextInteger(context, "valid_until_us")), 3, 1500, 0);
  const FiscalVerifiedGrant grant(std::move(registration), std::move(authorization),
                                  QStringLiteral("S001"), QString(64, u'0'),
                                  {QStringLiteral("issue")}, {}, QString(),
                                  QStringLiteral("merchant_certificate"), 1, QStringLiteral("1"));
  return grant.withCatalogCommitment(Json{{"version", version},
                                          {"byte_length", static_cast<qint64>(catalogue.size())},
                                          {"sha256", fiscalSha256Hex(catalogue).toStdString()}});
}

QString decodeCatalogue(const std::string& bytes, const Json& bound) {
  const FiscalCatalogContext context =
      FiscalCatalogContext::fromJson(contextMember(bound, "context"));
  const FiscalVerifiedCatalog catalogue = FiscalVerifiedCatalog::fromCore(
      fiscalText(bytes), grantCommitting(bytes, bound, context.ruleVersion() == 2 ? 2 : 1),
      context);
  return fiscalText(catalogue.data().dump());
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
  pos::fuzz::readField([&] { (void)plan.amountMinor(); });
  pos::fuzz::readField([&] { (void)plan.tipAmountMinor(); });
  pos::fuzz::readField([&] { (void)plan.mealAmountMinor(); });
  pos::fuzz::readField([&] { (void)plan.requiresCorrection(); });
  pos::fuzz::readField([&] { (void)plan.allocations(); });
}

QString refundPlan(const QString& text) {
  const FiscalCashRefundPlan plan = FiscalCashRefundPlan::fromCore(text);
  refundPlanRules(plan);
  keptAnswerReadsBack(plan);
  return plan.encoded();
}

QString refundQuote(const QString& text) {
  const FiscalCashRefundQuote quote = FiscalCashRefundQuote::fromCore(text);
  refundPlanRules(quote.plan());
  return quote.sourceFingerprint() + quote.plan().encoded();
}

QString refundReplacement(const QString& text) {
  const auto plan = FiscalCashRefundCorrectionReplacementPlan::fromCore(text);
  pos::fuzz::readField([&] { (void)plan.sourceFingerprint(); });
  refundPlanRules(plan.refund());
  keptAnswerReadsBack(plan);
  return plan.encoded();
}

QString finalPrepayment(const QString& text) {
  const auto projection = FiscalCashFinalPrepaymentProjection::fromCore(text);
  pos::fuzz::readField([&] { (void)projection.plan(); });
  pos::fuzz::readField([&] { (void)projection.lineSources(); });
  pos::fuzz::readField([&] { (void)projection.taxSummaries(); });
  pos::fuzz::readField([&] { (void)projection.invoiceSnapshot(); });
  pos::fuzz::readField([&] { (void)projection.documentFacts(); });
  pos::fuzz::readField([&] { (void)projection.sourceFingerprint(); });
  keptAnswerReadsBack(projection);
  return projection.encoded();
}

QString prepayment(const QString& text) {
  const auto projection = FiscalCashPrepaymentProjection::fromCore(text);
  pos::fuzz::readField([&] { (void)projection.sourceFingerprint(); });
  pos::fuzz::readField([&] { (void)projection.invoiceSnapshot(); });
  pos::fuzz::readField([&] { (void)projection.documentFacts(); });
  pos::fuzz::readField([&] { (void)projection.taxSummaries(); });
  keptAnswerReadsBack(projection);
  return projection.encoded();
}

QString roundedCompletion(const QString& text) {
  const auto completion = FiscalPrepaymentRoundedCompletion::fromCore(text);
  pos::fuzz::readField([&] { (void)completion.completion(); });
  pos::fuzz::readField([&] { (void)completion.zeroCompletion(); });
  keptAnswerReadsBack(completion);
  return completion.encoded();
}

// A plan bound to its request reads back under the same request.
template <typename Answer, typename Snapshot>
void keptBoundAnswerReadsBack(const Answer& answer, const Snapshot& snapshot) {
  pos::fuzz::keptTextReadsBack(answer.encoded(), [&snapshot](const QString& kept) {
    return Answer::fromCore(kept, snapshot).encoded();
  });
}

// Every text of `value` that is `from` becomes `to`.
void renameSourceDigest(Json& value, const std::string& from, const std::string& to) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>() == from) value = to;
  } else if (value.is_structured()) {
    for (Json& child : value) renameSourceDigest(child, from, to);
  }
}

// The digest a mutation state's content has; none for a state past the budget, which then meets
// its own rules with the digest it came with.
std::optional<std::string> stateDigest(const Json& state) {
  try {
    return fiscalUtf8(fiscalSha256Hex(fiscalCanonicalJsonUtf8(state, kFiscalOrderMutationBudget)));
  } catch (const PosError&) {
    return std::nullopt;
  }
}

// The digest of a source's state made again for the state at hand; false when the source has
// no such state (or one past the budget), which then meets the source's own rules as it is.
bool remakeSourceDigest(Json& source, std::string& from, std::string& to) {
  if (!source.is_object() || !source.contains("state") || !source["state"].is_object() ||
      !source["state"].contains("state")) {
    return false;
  }
  Json& state = source["state"];
  const std::optional<std::string> made = stateDigest(state["state"]);
  if (!made) return false;
  to = *made;
  from = state.contains("content_sha256") && state["content_sha256"].is_string()
             ? state["content_sha256"].get<std::string>()
             : std::string();
  state["content_sha256"] = to;
  return true;
}

// The before and after sources with their digests made again for the states they hold, so a
// changed state meets the adjustment's rules rather than only its own "digest differs". Unless
// `alone`, what named a source's old digest (the request's expected digest, the plan's) names the
// new one and the plan's state follows the after source's, as a core answering that state would.
std::string withSourceDigests(const std::string& bytes, Json& context, bool alone) {
  Json answer = readFiscalJson(bytes);
  if (!answer.is_object()) return bytes;
  const bool bound = !alone && answer.contains("mutation") && answer["mutation"].is_object();
  std::string from;
  std::string to;
  if (answer.contains("before") && remakeSourceDigest(answer["before"], from, to) && bound &&
      !from.empty()) {
    renameSourceDigest(answer["mutation"], from, to);
    if (context.contains("mutation")) renameSourceDigest(context["mutation"], from, to);
  }
  if (answer.contains("after") && remakeSourceDigest(answer["after"], from, to) && bound) {
    Json& mutation = answer["mutation"];
    const Json& state = answer["after"]["state"]["state"];
    mutation["state"] = state;
    mutation["after_content_sha256"] = to;
    if (state.is_object() && state.contains("revision")) {
      mutation["after_revision"] = state["revision"];
    }
  }
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString prepaidAdjustment(const std::string& bytes, const Json& given, uint8_t selector) {
  // The form bit: the sources' digests made again; 0x40 besides leaves what names them.
  Json context = given;
  const QString text =
      fiscalText((selector & 0x80) ? withSourceDigests(bytes, context, selector & 0x40) : bytes);
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot(contextMember(context, "advances"),
                                                            contextMember(context, "mutation"));
  const auto plan = FiscalPrepaidConsumptionAdjustmentPlan::fromCore(text, snapshot);
  pos::fuzz::readField([&] { (void)plan.finalPlan(); });
  pos::fuzz::readField([&] { (void)plan.refunds(); });
  pos::fuzz::readField([&] { (void)plan.requiredRefundMinor(); });
  pos::fuzz::readField([&] { (void)plan.remainingMinor(); });
  pos::fuzz::readField([&] { (void)plan.mutation().planText(); });
  pos::fuzz::readField([&] { (void)plan.before().state(); });
  pos::fuzz::readField([&] { (void)plan.after().state(); });
  keptBoundAnswerReadsBack(plan, snapshot);
  return plan.encoded();
}

QString prepaymentRefund(const QString& text, const Json& context) {
  const FiscalCashPrepaymentRefundSnapshot snapshot(
      contextText(context, "environment"), kKeptTextBudget, contextMember(context, "refund"));
  const auto projection = FiscalCashPrepaymentRefundProjection::fromCore(text, snapshot);
  pos::fuzz::readField([&] { (void)projection.plan(); });
  pos::fuzz::readField([&] { (void)projection.amountMinor(); });
  pos::fuzz::readField([&] { (void)projection.tipAmountMinor(); });
  pos::fuzz::readField([&] { (void)projection.requiresCorrection(); });
  // It keeps the plan alone, not the answer.
  return projection.encoded();
}

FiscalInvoiceReplacementSnapshot replacementSnapshot(const Json& context) {
  return FiscalInvoiceReplacementSnapshot(contextText(context, "environment"),
                                          contextMember(context, "replacement"));
}

void replacementPlanRules(const FiscalInvoiceReplacementPlan& plan) {
  pos::fuzz::readField([&] { (void)plan.values(); });
  pos::fuzz::readField([&] { (void)plan.document(); });
  pos::fuzz::readField([&] { (void)plan.invoiceSnapshot(); });
  pos::fuzz::readField([&] { (void)plan.taxSummaries(); });
}

QString replacementPlan(const QString& text, const Json& context) {
  const FiscalInvoiceReplacementSnapshot snapshot = replacementSnapshot(context);
  const auto plan = FiscalInvoiceReplacementPlan::fromCore(text, snapshot);
  replacementPlanRules(plan);
  keptBoundAnswerReadsBack(plan, snapshot);
  return plan.encoded();
}

QString cloudReplacementSource(const QString& text, const Json& context) {
  const FiscalCloudInvoiceReplacementSnapshot snapshot(
      contextText(context, "envelope"), contextMember(context, "trusted_keys"),
      contextMember(context, "expected"), contextMember(context, "replacement"),
      contextMember(context, "current_authorization"), contextText(context, "now_utc"));
  const auto source = FiscalCloudInvoiceReplacementSource::fromCore(text, snapshot);
  pos::fuzz::readField([&] { (void)source.values(); });
  pos::fuzz::readField([&] { (void)source.currentAuthorizationFingerprint(); });
  replacementPlanRules(source.plan());
  keptBoundAnswerReadsBack(source, snapshot);
  return source.encoded();
}

QString cashReplacementSource(const QString& text, const Json& context) {
  const FiscalInvoiceReplacementSnapshot snapshot = replacementSnapshot(context);
  const auto source = FiscalOriginalCashInvoiceReplacementSource::fromCore(text, snapshot);
  pos::fuzz::readField([&] { (void)source.values(); });
  pos::fuzz::readField([&] { (void)source.sourceFingerprint(); });
  replacementPlanRules(source.plan());
  keptBoundAnswerReadsBack(source, snapshot);
  return source.encoded();
}

// An identity store's reply: the codec's bytes of one value, as the channel hands it on.
EncodableValue channelValue(std::string_view bytes) {
  try {
    return standard_codec::decodeMessage(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const CodecFormatError& error) {
    throw PosFormatError(QString::fromUtf8(error.what()));
  }
}

// The store's refusal of a reply is the supervised recovery, a clean refusal here.
template <typename Decode>
QString nativeIdentity(Decode&& decode) {
  try {
    return decode();
  } catch (const FiscalIdentityRecoveryRequired& recovery) {
    throw PosStateError(QString::fromLatin1(recovery.what()));
  }
}

QString issuerTargetText(const NativeFiscalIssuerTarget& target) {
  if (!NativeFiscalIssuerTarget::decode(target.toJson()).matches(target)) {
    pos::fuzz::finding("an issuer target decodes as another target");
  }
  return target.contextKey() + target.rootGeneration() + target.sourceGeneration() +
         target.sourceInstallationNo() + target.targetIssuerPeriodNo() +
         target.confirmedTransitionNo() + target.contextSha256();
}

// The state a plan object carries, as the core double and a hand-built plan give it: over its
// "state" and "after_content_sha256" alone. Unless `keepDigest`, the digest is made again for
// the state at hand, so a changed state meets its own rules rather than only "digest differs".
QString stateFromPlan(const std::string& bytes, bool keepDigest) {
  Json plan = readFiscalJson(bytes);
  if (!keepDigest && plan.is_object() && plan.contains("state")) {
    if (const std::optional<std::string> made = stateDigest(plan["state"])) {
      plan["after_content_sha256"] = *made;
    }
  }
  const auto state = FiscalOriginalOrderMutationState::fromPlan(plan);
  return state.contentDigest() + fiscalText(state.stateTextUtf8());
}

// The decoder the selector names, as text in and kept text out.
QString decode(uint8_t selector, const std::string& bytes, const Json& context) {
  const QString text = fiscalText(bytes);
  const bool form = selector & 0x80;
  switch ((selector & 0x3f) % 23) {
    case 0: {
      const auto source = FiscalOriginalOrderPrepaymentSource::fromCore(text);
      pos::fuzz::readField([&] { (void)source.state(); });
      return text;
    }
    case 1:
      return finalPrepayment(text);
    case 2:
      return prepayment(text);
    case 3:
      return refundReplacement(text);
    case 4: {
      const auto facts = FiscalPrepaymentRoundingFacts::fromCore(text);
      keptAnswerReadsBack(facts);
      return facts.encoded();
    }
    case 5:
      return refundPlan(text);
    case 6:
      return refundQuote(text);
    case 7:
      (void)FiscalOriginalOrderMutationState::fromCore(text);
      return text;
    case 8:
      // The form bit: the state of a plan object; 0x40 besides keeps the plan's digest.
      if (form) return stateFromPlan(bytes, selector & 0x40);
      return FiscalOriginalOrderMutationPlan::fromCore(text).planText();
    case 9:
      return roundedCompletion(text);
    case 10: {
      std::vector<FiscalInventoryConsumption> consumptions;
      (void)FiscalCatalogOrderDraft::fromCore(text, contextText(context, "catalog_sha256"),
                                              &consumptions);
      return text;
    }
    case 11:
      (void)FiscalInventoryConsumption::fromCore(readFiscalJson(bytes));
      return text;
    case 12:
      return decodeCatalogue(bytes, context);
    case 13:
      return FiscalOfflineProtocolSupport::fromJson(readFiscalJson(bytes)).tags().join(u',');
    case 14:
      return FiscalCashierPricingNegotiation::fromJson(readFiscalJson(bytes)).tags().join(u',');
    case 15:
      if (form) {
        return decodeFiscalBusinessCapabilities(readFiscalJson(bytes)).values().join(u',');
      }
      return fiscalText(
          fiscalCanonicalJsonUtf8(FiscalCatalogContext::fromJson(readFiscalJson(bytes)).toJson()));
    case 16:
      return prepaidAdjustment(bytes, context, selector);
    case 17:
      return prepaymentRefund(text, context);
    case 18:
      return replacementPlan(text, context);
    case 19:
      return cloudReplacementSource(text, context);
    case 20:
      return cashReplacementSource(text, context);
    case 21:
      return nativeIdentity([&] {
        if (form) return issuerTargetText(NativeFiscalIssuerTarget::decode(channelValue(bytes)));
        const NativeFiscalIdentity identity = NativeFiscalIdentity::decode(channelValue(bytes));
        return identity.generation + identity.phase;
      });
    default:
      return nativeIdentity([&] {
        const NativeFiscalIssuerIdentity identity = NativeFiscalIssuerIdentity::decode(
            channelValue(bytes), contextText(context, "context_key"),
            contextText(context, "root_generation"));
        return issuerTargetText(identity.target()) + identity.generation() + identity.phase() +
               identity.installationNo().value_or(QString()) +
               identity.registrationSha256().value_or(QString());
      });
  }
}

// Those that read the request they answer from the context line.
bool isBound(uint8_t selector) {
  const int which = (selector & 0x3f) % 23;
  return which == 10 || which == 12 || (which >= 16 && which <= 20) || which == 22;
}

// The answers kept whole as text, whose fields their accessors read, keep a member they do not
// know; every other decoder takes exactly its own keys.
pos::fuzz::UnknownMembers unknownMembers(uint8_t selector) {
  // A plan's state reads two members of the plan and passes over the rest.
  if ((selector & 0x80) && (selector & 0x3f) % 23 == 8) return pos::fuzz::UnknownMembers::ignored;
  switch ((selector & 0x3f) % 23) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 19:
    case 20:
      return pos::fuzz::UnknownMembers::kept;
    default:
      return pos::fuzz::UnknownMembers::refused;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  pos::fuzz::decodeWithProperties(input, isBound(input.selector), unknownMembers(input.selector),
                                  pos::fuzz::RepeatedKeys::refused,
                                  [&](std::string_view text, const Json& context) {
                                    return decode(input.selector, std::string(text), context);
                                  });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
