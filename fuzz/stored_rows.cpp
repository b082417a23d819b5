// The rows the fiscal and business journals read back, restored as the journals restore them:
// the cloud fiscal command, the cash delivery history, the invoice replacement, cloud replacement
// and replacement source journals, the authorization journal, the change of issuer and the
// stored pairing every kept business receipt reads back through. The selector byte picks the
// journal (its low seven bits; the top bit keeps the request fingerprint an authorization row
// carries, made again for its request otherwise). What the row was checked against (its scope, its
// session, the rest of its row) is the input's first line (fuzz_support.h); the rest is the kept
// text or the row (fuzz_stored_row.h). The kept JSON text of a row is where the properties run: a
// repeated key or an unknown member in it is refused, and it restores the same way twice.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_source_journal.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_issuer_transition_repository.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"
#include "fuzz/fuzz_stored_row.h"
#include "fuzz/fuzz_support.h"

namespace pos {

// The change of issuer's restore is the repository's own; the fuzz target reaches it as the
// tests do.
class LocalFiscalIssuerTransitionAccess {
 public:
  static LocalFiscalIssuerTransitionState restore(const POSLocalQueueItem& row,
                                                  const FiscalPairingContext& pairing) {
    return LocalFiscalIssuerTransitionRepository::restore(row, pairing);
  }
};

}  // namespace pos

namespace {

using namespace pos;
using pos::fuzz::contextInteger;
using pos::fuzz::contextMember;
using pos::fuzz::contextText;
using Json = nlohmann::ordered_json;

LocalFiscalScope contextScope(const Json& context) {
  return LocalFiscalScope::fromJson(contextMember(context, "scope"));
}

// The row the input writes, with `text` in its kept JSON column.
template <typename Row>
Row rowWith(const Json& values, const char* column, std::string_view text) {
  Json written = values;
  if (!written.is_object()) throw PosFormatError(QStringLiteral("Not a stored row"));
  written[column] = std::string(text);
  return pos::fuzz::storedRow<Row>(written);
}

// An authorization row with the fingerprint over its command key, request and trusted keys made
// again for the request text at hand, as the journal writes it, so a changed field meets its own
// rule rather than only "fingerprint differs".
Json withRequestFingerprint(Json row, std::string_view text) {
  const auto textOf = [&row](const char* column) -> const Json* {
    const auto found = row.is_object() ? row.find(column) : row.end();
    return found != row.end() && found->is_string() ? &*found : nullptr;
  };
  const Json* commandKey = textOf("commandKey");
  const Json* trustedKeys = textOf("trustedKeysJson");
  if (!commandKey || !trustedKeys) return row;
  try {
    const Json signedRequest{{"command_key", *commandKey},
                             {"request", readFiscalJson(text)},
                             {"trusted_keys", readFiscalJson(trustedKeys->get<std::string>())}};
    row["requestFingerprint"] = fiscalUtf8(fiscalSnapshotFingerprint(signedRequest));
  } catch (const PosError&) {
    // A text that is no JSON keeps the fingerprint it came with; the journal refuses it.
  }
  return row;
}

// The kept JSON column of the row the input writes.
std::string keptColumn(const Json& values, const char* column) {
  const auto found = values.is_object() ? values.find(column) : values.end();
  if (found == values.end() || !found->is_string()) {
    throw PosFormatError(QStringLiteral("Not a stored row"));
  }
  return found->get<std::string>();
}

QString cloudFiscalCommand(std::string_view text, const Json& context) {
  const POSCloudFiscalCreateScope scope(
      contextText(context, "server_origin"), contextInteger(context, "restaurant_id"),
      contextInteger(context, "terminal_id"), contextText(context, "staff_no"));
  const POSCloudFiscalCreateCommand command =
      POSCloudFiscalCreateCommand::restore(scope, fiscalText(text));
  pos::fuzz::readField([&] { (void)command.key(); });
  pos::fuzz::readField([&] { (void)command.locatorType(); });
  pos::fuzz::readField([&] { (void)command.locatorId(); });
  pos::fuzz::readField([&] { (void)command.target().targetSHA256(); });
  pos::fuzz::readField([&] { (void)command.body(QStringLiteral("issue")); });
  pos::fuzz::readField([&] { (void)command.body(QStringLiteral("lookup")); });
  return command.encoded();
}

QString cashDelivery(std::string_view text, const Json& context) {
  const Json& attempt = contextMember(context, "active_attempt_key");
  if (!attempt.is_null() && !attempt.is_string()) {
    throw PosFormatError(QStringLiteral("A context text is not one"));
  }
  const OriginalCashDeliverySource source(contextText(context, "scope_key"),
                                          contextText(context, "operation_key"),
                                          contextText(context, "original_payload_sha256"));
  const OriginalCashDeliveryAction action = OriginalCashDeliveryAction::restore(
      attempt.is_null()
          ? std::nullopt
          : std::optional<QString>(QString::fromStdString(attempt.get<std::string>())),
      contextInteger(context, "created_at_ms"), fiscalText(text),
      contextInteger(context, "revision"), source, contextText(context, "state"),
      contextInteger(context, "updated_at_ms"));
  for (const OriginalCashDeliveryEvent& event : action.events()) (void)event.attemptKey();
  return action.historyJson();
}

template <typename Command>
QString replacementCommand(const Command& command) {
  pos::fuzz::readField([&] { (void)command.request(); });
  pos::fuzz::readField([&] { (void)command.commandKey(); });
  pos::fuzz::readField([&] { (void)command.staffNo(); });
  pos::fuzz::readField([&] { (void)command.replacementFiscalOperationKey(); });
  return command.requestJson() + command.requestFingerprint() + command.state();
}

QString replacementSource(const LocalCloudInvoiceReplacementSourceState& state) {
  pos::fuzz::readField([&] { (void)state.request().body(); });
  pos::fuzz::readField([&] { (void)state.request().recipient(); });
  pos::fuzz::readField([&] { (void)state.request().requestDigest(); });
  if (state.receipt()) (void)state.receipt()->state();
  pos::fuzz::readField([&] { (void)state.ended(); });
  return fiscalText(fiscalCanonicalJsonUtf8(state.values()));
}

QString authorization(const FiscalAuthorizationRequest& request,
                      const POSFiscalAuthorizationRequest& row) {
  (void)SqlFiscalAuthorizationJournal::keys(row);
  return fiscalText(fiscalCanonicalJsonUtf8(request.requestContext()));
}

// The recovery a disagreeing change of issuer starts is a clean refusal here.
QString issuerTransition(const POSLocalQueueItem& row, const Json& context) {
  const FiscalPairingContext pairing(contextText(context, "origin"),
                                     contextInteger(context, "restaurant_id"),
                                     contextInteger(context, "terminal_id"));
  try {
    const LocalFiscalIssuerTransitionState state =
        LocalFiscalIssuerTransitionAccess::restore(row, pairing);
    pos::fuzz::readField([&] { (void)state.values(); });
    pos::fuzz::readField([&] { (void)state.transition(); });
    pos::fuzz::readField([&] { (void)state.target(); });
    pos::fuzz::readField([&] { (void)state.rootGeneration(); });
    pos::fuzz::readField([&] { (void)state.generation(); });
    pos::fuzz::readField([&] { (void)state.receipt(); });
    pos::fuzz::readField([&] { (void)state.closureSHA256(); });
    pos::fuzz::readField([&] { (void)state.confirmed(); });
    pos::fuzz::readField([&] { (void)state.ownerRegistration(); });
    return state.payload();
  } catch (const FiscalIdentityRecoveryRequired& recovery) {
    throw PosStateError(QString::fromLatin1(recovery.what()));
  }
}

// The canonical form of what a kept receipt holds, under the context's budget.
struct CanonicalFormOf {
  qint64 budget;
  OriginalCanonicalForm operator()(const Json& object) const {
    return OriginalCanonicalForm(object, budget);
  }
};

using StoredPairingDecode = OriginalCanonicalForm (*)(const QString&,
                                                      const std::optional<OriginalRuleFailure>&,
                                                      CanonicalFormOf, const OriginalRuleFailure&);
// Called through a pointer the compiler cannot see through, so the instance stays a function of
// its own and its edges count under its name (fuzz/coverage.py).
StoredPairingDecode volatile decodePairing =
    &decodeStoredPairing<OriginalCanonicalForm, CanonicalFormOf>;

// A kept business receipt's text read back as its fromStored reads it, over the canonical form
// of what it holds: JSON, an object (with the context's "not_object" a failure of its own,
// without it a PosTypeError) and exactly the canonical text of its values.
QString storedPairing(std::string_view text, const Json& context) {
  const CanonicalFormOf decode{contextInteger(context, "budget")};
  const Json& withNotObject = contextMember(context, "not_object");
  if (!withNotObject.is_boolean())
    throw PosFormatError(QStringLiteral("A context flag is not one"));
  static constexpr auto notObject = OriginalRuleFailure::format(u"Stored form is no object");
  static constexpr auto notCanonical = OriginalRuleFailure::state(u"Stored form changed");
  const OriginalCanonicalForm form = decodePairing(
      fiscalText(text),
      withNotObject.get<bool>() ? std::optional<OriginalRuleFailure>(notObject) : std::nullopt,
      decode, notCanonical);
  if (form.canonicalJson() != fiscalText(text) ||
      fiscalText(fiscalCanonicalJsonUtf8(form.values())) != form.canonicalJson()) {
    pos::fuzz::finding("a stored pairing keeps a text that is not the canonical one it read");
  }
  return form.canonicalJson();
}

// The journal the selector names (its low seven bits), over the kept text `text`; the top bit
// keeps a fingerprint the row carries as it came.
QString restore(uint8_t selector, std::string_view text, const Json& context, const Json& row) {
  const bool keepFingerprint = selector & 0x80;
  switch ((selector & 0x7f) % 8) {
    case 0:
      return cloudFiscalCommand(text, context);
    case 1:
      return cashDelivery(text, context);
    case 2:
      return replacementCommand(LocalCloudInvoiceReplacementJournal::restore(
          contextScope(context),
          rowWith<POSFiscalCloudReplacementCommand>(row, "requestJson", text)));
    case 3:
      return replacementCommand(LocalInvoiceReplacementJournal::restore(
          contextScope(context), rowWith<POSFiscalReplacementCommand>(row, "requestJson", text)));
    case 4:
      return replacementSource(LocalCloudInvoiceReplacementSourceJournal::restore(
          rowWith<POSLocalQueueItem>(row, "payloadJson", text), contextScope(context)));
    case 5: {
      const auto stored = rowWith<POSFiscalAuthorizationRequest>(
          keepFingerprint ? row : withRequestFingerprint(row, text), "requestJson", text);
      return authorization(SqlFiscalAuthorizationJournal::restore(stored, contextScope(context),
                                                                  contextText(context, "staff_no")),
                           stored);
    }
    case 6:
      return issuerTransition(rowWith<POSLocalQueueItem>(row, "payloadJson", text), context);
    default:
      return storedPairing(text, context);
  }
}

// The column a row keeps its JSON text in; none where the input is the text itself.
const char* keptColumnOf(uint8_t selector) {
  switch ((selector & 0x7f) % 8) {
    case 0:
    case 1:
    case 7:
      return nullptr;
    case 4:
    case 6:
      return "payloadJson";
    default:
      return "requestJson";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  pos::fuzz::refusalIsClean([&] {
    const pos::fuzz::BoundInput bound = pos::fuzz::splitBound(input.bytes);
    const char* column = keptColumnOf(input.selector);
    const Json row = column ? Json::parse(bound.bytes, nullptr, false) : Json();
    const std::string text = column ? keptColumn(row, column) : std::string(bound.bytes);
    const auto restoreText = [&](std::string_view kept) {
      return restore(input.selector, kept, bound.context, row);
    };
    const QString kept = restoreText(text);
    // The pairing knows no members of its own: what it reads is the receipt's to refuse.
    pos::fuzz::objectAnswerProperties(text, kept,
                                      (input.selector & 0x7f) % 8 == 7
                                          ? pos::fuzz::UnknownMembers::kept
                                          : pos::fuzz::UnknownMembers::refused,
                                      restoreText);
  });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
