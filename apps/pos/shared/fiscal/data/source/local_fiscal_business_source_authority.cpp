// The proofs that a stored business operation is intact and was performed under the signed grant
// it names, which allowed its type at the instant it claims. They read and never write.
#include <QHash>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_grant_archive.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using BusinessSourceJson = nlohmann::ordered_json;

// The archive comparison never holds texts larger than a stored grant can be.
constexpr qint64 kBusinessSourceArchiveBudget = 65536;
// The highest sequence a mutation may claim, 2^53 - 1: up to it every integer survives a trip
// through a double unchanged.
constexpr qint64 kBusinessSourceMaxSequence = 9007199254740991;

// Never returns, so code after a failed check may rely on what was checked, as the later
// `*sequence` and `*capability` do.
[[noreturn]] void failBusinessSource(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// The business capability a grant must hold for each type of operation proven by its table.
const std::map<std::string, std::string, std::less<>> kBusinessSourceCapabilities = {
    {"shift.open", "cashier.shift.open"},   {"shift.close", "cashier.shift.close"},
    {"order.ready", "order.fulfill"},       {"order.complete", "order.fulfill"},
    {"prepayment.apply", "order.fulfill"},  {"payment.cash", "payment.create"},
    {"refund.cash", "payment.refund"},      {"order.add_items", "order.add_items"},
    {"order.void_item", "order.void_item"}, {"order.cancel_unpaid", "order.cancel_unpaid"},
    {"order.discount", "order.discount"},   {"order.gift", "order.gift"},
    {"fiscal.replace", "fiscal.replace"},   {"fiscal.cancel", "fiscal.cancel"},
};

// Bodies of these types must hold exactly the keys of `kLocalFiscalOperationBodyKeys`. Each type
// also needs its entry in the capability table above, since a type without one is refused at the
// end of the proof.
const char* const kBusinessSourceMutationTypes[] = {
    "order.add_items", "order.void_item", "order.cancel_unpaid", "order.discount", "order.gift"};

bool isBusinessSourceMutation(const QString& type) {
  for (const char* kind : kBusinessSourceMutationTypes) {
    if (type == QLatin1String(kind)) return true;
  }
  return false;
}

bool isBusinessSourceText(const BusinessSourceJson& body, const char* key, const QString& text) {
  return isFiscalTextMember(body, key, fiscalUtf8(text));
}

// The body, decoded, once it is exactly the canonical form of its row and scope.
BusinessSourceJson businessSourceIdentity(const LocalFiscalScope& scope,
                                          const POSBusinessOperation& operation) {
  BusinessSourceJson body;
  // Text that does not parse is reported as the same identity failure as a body that differs from
  // its row; other exceptions pass through.
  try {
    body = readFiscalJson(operation.payloadJson);
  } catch (const PosFormatError&) {
    failBusinessSource("Original business operation identity differs");
  }
  const std::optional<qint64> version = fiscalStrictInteger(fiscalMemberOrNull(body, "version"));
  const std::optional<qint64> sequence =
      fiscalStrictInteger(fiscalMemberOrNull(body, "operation_sequence"));
  // An absent version compares unequal to 1, so it needs no check of its own. The object check on
  // `offline_authorization` is what later allows `body.at` to be used on it here and in the
  // callers.
  if (!body.is_object() || version != 1 || !sequence ||
      !fiscalMemberOrNull(body, "offline_authorization").is_object()) {
    failBusinessSource("Original business operation identity differs");
  }
  const qint64 limit =
      originalBusinessPayloadLimit(operation.operationType, fiscalMemberOrNull(body, "facts"));
  QString canonical;
  // The budget failure is recognised below by its message text, so rewording it in the encoder
  // would turn it into an identity failure.
  try {
    canonical = fiscalCanonicalJson(body, limit);
  } catch (const PosStateError& failure) {
    // Over the limit the encoder's own failure stands; any other value is simply not canonical.
    if (failure.message() == QLatin1String("Fiscal snapshot exceeds budget")) throw;
    failBusinessSource("Original business operation identity differs");
  }
  // The stored text must equal its own re-encoding, so a changed member order or added whitespace
  // is refused even where the values agree. The body is then tied to its columns: a body claiming
  // sequence 7 in a row kept as 8 fails here.
  if (canonical != operation.payloadJson ||
      fiscalCanonicalJson(fiscalMemberOrNull(body, "scope")) != scope.canonicalJson() ||
      !isBusinessSourceText(body, "operation_key", operation.operationKey) ||
      !isBusinessSourceText(body, "operation_type", operation.operationType) ||
      *sequence != operation.operationSequence ||
      !isBusinessSourceText(body, "staff_no", operation.staffNo) ||
      !isBusinessSourceText(body, "request_fingerprint", operation.requestFingerprint)) {
    failBusinessSource("Original business operation identity differs");
  }
  if (isBusinessSourceMutation(operation.operationType)) {
    // Equal size together with every key present leaves room for neither a missing nor an extra
    // member: one extra key fails the size, one key swapped for another fails `contains`.
    bool complete = body.size() == kLocalFiscalOperationBodyKeys.size();
    for (const std::string_view key : kLocalFiscalOperationBodyKeys)
      complete = complete && body.contains(key);
    if (!complete || operation.operationSequence < 1 ||
        operation.operationSequence > kBusinessSourceMaxSequence) {
      failBusinessSource("Original mutation row and body structure differs");
    }
  }
  // The grant named inside the body must be the row's employee's own; the body's outer `staff_no`
  // was compared above, this is the one within the authorization.
  if (!isBusinessSourceText(body.at("offline_authorization"), "staff_no", operation.staffNo)) {
    failBusinessSource("Original business proof employee differs");
  }
  return body;
}

// The capability the operation's grant must hold; none where nothing can prove it.
std::optional<QString> businessSourceCapability(const QString& type, bool creation) {
  // With `creation` only `order.create` can be proven, and without it only the types of the table,
  // which does not list `order.create`. A creation is therefore refused unless the caller asked
  // for it through the options.
  if (creation) {
    if (type == QLatin1String("order.create")) return QStringLiteral("order.create");
    return std::nullopt;
  }
  const auto found = kBusinessSourceCapabilities.find(fiscalUtf8(type));
  if (found == kBusinessSourceCapabilities.end()) return std::nullopt;
  return fiscalText(found->second);
}

// Milliseconds since the epoch, floored toward the past.
qint64 businessSourceMillis(const FiscalInstant& instant) {
  // Division truncates toward zero, so a negative remainder takes one more off: 1500 gives 1, -1
  // gives 0 - 1 = -1, and -1000 has no remainder and stays -1.
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// Whether the operation's claimed instant is the one its row keeps and lies in the grant's window.
bool businessSourceTimeFits(const BusinessSourceJson& body, const POSBusinessOperation& operation,
                            const LocalFiscalAuthorization& authorization) {
  const BusinessSourceJson occurred = fiscalMemberOrNull(body, "occurred_at_utc");
  if (!occurred.is_string()) return false;
  const std::optional<FiscalInstant> at =
      readFiscalZonedInstant(fiscalText(occurred.get_ref<const std::string&>()));
  // The row keeps milliseconds while the body may be finer, so both are compared as milliseconds;
  // an instant ending in .123456 seconds matches a row ending in .123.
  if (!at || businessSourceMillis(*at) != operation.occurredAtMillis) return false;
  const qint64 micros = at->microsecondsSinceEpoch();
  // The window is half open and compared in microseconds: an operation at the very instant of
  // confirmation passes, one at the very instant the validity ends does not.
  return micros >= authorization.confirmedAt().microsecondsSinceEpoch() &&
         micros < authorization.validUntil().microsecondsSinceEpoch();
}

// The text an archived grant request is held by: its envelope, nonce and staff number.
QString businessSourceHeldText(const POSFiscalAuthorizationRequest& row,
                               const LocalFiscalScope& scope) {
  // A row that cannot be restored throws here, so it never yields a held text that could be
  // compared.
  const FiscalAuthorizationRequest request =
      SqlFiscalAuthorizationJournal::restore(row, scope, row.staffNo);
  // The member names must stay those of a body's `offline_authorization`, because the two are
  // matched as canonical texts. The envelope is re-encoded and held as a string value, so how its
  // column was formatted does not matter.
  const BusinessSourceJson held{
      {"envelope", fiscalCanonicalJsonUtf8(readFiscalJson(row.envelope.value_or(QString())),
                                           kBusinessSourceArchiveBudget)},
      {"nonce", fiscalUtf8(request.expectation().requestNonce())},
      {"staff_no", fiscalUtf8(row.staffNo)}};
  return fiscalCanonicalJson(held, kBusinessSourceArchiveBudget);
}

// While a walk is open, one employee's rows are proven against the same few archived requests
// again and again: a request's restore and held text are kept for the walk by every text of the
// row and scope they read, so equal texts give the answer made from them. A failure is never
// kept. GUI thread only: the archive's own map is made on the worker without these.
struct BusinessSourceKeptRequest {
  // The two answers are filled independently, so an entry may hold either one without the other.
  std::optional<FiscalAuthorizationRequest> restored;
  std::optional<QString> held;
};

struct BusinessSourceKeptRequests {
  quint64 walk = 0;
  QHash<QString, BusinessSourceKeptRequest> byTexts;
};

// The open walk's kept requests; null while no walk is open.
BusinessSourceKeptRequests* businessSourceKeptRequests() {
  static BusinessSourceKeptRequests kept;
  const quint64 walk = fiscalGrantWalkNumber();
  // Any change of the walk number drops what was kept, also the change to 0. After walk 4 ends,
  // the next call clears the map and returns null; until that call the old entries stay in memory.
  if (kept.walk != walk) {
    kept.byTexts.clear();
    kept.walk = walk;
  }
  return walk == 0 ? nullptr : &kept;
}

// Every text a restore and a held text read, each after its length; empty when one cannot be had.
QString businessSourceRequestTexts(const POSFiscalAuthorizationRequest& row,
                                   const LocalFiscalScope& scope) {
  QString canonical;
  // Without the scope's text there is no key, and the callers then do the work directly, so that
  // the failure comes from the restore itself and not from the keeping.
  try {
    canonical = scope.canonicalJson();
  } catch (...) {
    return QString();
  }
  // The leading digit tells an absent envelope from a present one: absent gives "0", while a
  // present envelope whose text is "0" gives "10".
  const QString envelope = row.envelope ? QStringLiteral("1") + *row.envelope : QStringLiteral("0");
  // Whatever text a restore or a held text comes to depend on must be added here; otherwise two
  // rows differing only in it would share one kept answer.
  const QString* texts[] = {&canonical,           &row.scopeKey,    &row.staffNo,
                            &row.commandKey,      &row.requestJson, &row.requestFingerprint,
                            &row.trustedKeysJson, &envelope};
  // Only a reservation: 12 more for each text covers its colon and a length of up to 11 digits.
  qsizetype size = 0;
  for (const QString* text : texts) size += text->size() + 12;
  QString key;
  key.reserve(size);
  // The lengths keep neighbouring texts from running together: "ab" and "c" give "2:ab1:c", while
  // "a" and "bc" give "1:a2:bc". As a length is written even for an empty text, a finished key is
  // never empty, and an empty one can only mean failure.
  for (const QString* text : texts) {
    key += QString::number(text->size());
    key += QLatin1Char(':');
    key += *text;
  }
  return key;
}

// Gives the same request as the journal's restore, taken from the open walk's map when equal texts
// were restored before.
FiscalAuthorizationRequest businessSourceRestored(const POSFiscalAuthorizationRequest& row,
                                                  const LocalFiscalScope& scope) {
  BusinessSourceKeptRequests* kept = businessSourceKeptRequests();
  const QString key = kept ? businessSourceRequestTexts(row, scope) : QString();
  // The key is empty both when no walk is open and when no key could be made, so `kept` is not
  // null past this line.
  if (key.isEmpty()) return SqlFiscalAuthorizationJournal::restore(row, scope, row.staffNo);
  const auto found = kept->byTexts.constFind(key);
  if (found != kept->byTexts.constEnd() && found->restored) return *found->restored;
  // Restored before the map is touched, so a throw leaves no entry behind.
  FiscalAuthorizationRequest restored =
      SqlFiscalAuthorizationJournal::restore(row, scope, row.staffNo);
  kept->byTexts[key].restored = restored;
  return restored;
}

// The counterpart for held texts, under the same keys. It shares the entry with a kept restore but
// does not use it: the held text restores the row itself.
QString businessSourceKeptHeldText(const POSFiscalAuthorizationRequest& row,
                                   const LocalFiscalScope& scope) {
  BusinessSourceKeptRequests* kept = businessSourceKeptRequests();
  const QString key = kept ? businessSourceRequestTexts(row, scope) : QString();
  if (key.isEmpty()) return businessSourceHeldText(row, scope);
  const auto found = kept->byTexts.constFind(key);
  if (found != kept->byTexts.constEnd() && found->held) return *found->held;
  const QString held = businessSourceHeldText(row, scope);
  kept->byTexts[key].held = held;
  return held;
}

}  // namespace

// Proves an operation for whoever is signed in, who need not be the employee who performed it; its
// grant is checked against the keys archived with the request when the archive holds it.
QCoro::Task<FiscalVerifiedGrant>
LocalFiscalBusinessSourceAuthority::verifyOriginalBusinessSourceAuthority(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  const QString staffNo = staffNumber_();
  validateFiscalReference(staffNo);
  requireCurrentStaff(staffNo);
  auto proving =
      verifyOriginalBusinessSource(std::move(scope), std::move(operation), false, {}, transaction);
  FiscalVerifiedGrant grant = co_await proving;
  // The session may have changed while the proof was suspended, so the employee is checked again
  // before the grant is handed out.
  requireCurrentStaff(staffNo);
  co_return grant;
}

// The stricter proof: the employee who performed the operation must be the one signed in, both
// before and after it.
QCoro::Task<FiscalVerifiedGrant>
LocalFiscalBusinessSourceAuthority::verifyOriginalBusinessOperationAuthority(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  // Copied first, because `operation` is moved from below and the number is needed again after the
  // proof.
  const QString staffNo = operation.staffNo;
  requireCurrentStaff(staffNo);
  auto proving =
      verifyOriginalBusinessSource(std::move(scope), std::move(operation), true, {}, transaction);
  FiscalVerifiedGrant grant = co_await proving;
  requireCurrentStaff(staffNo);
  co_return grant;
}

// Checks the body against its row, then finds the grant it names: one matching archived request
// supplies it, several are refused, and with none the installation's own grant must be the one
// named. Whichever way the grant came, the same final checks apply. `actor` selects the proof for
// the acting employee over the one for a source.
QCoro::Task<FiscalVerifiedGrant> LocalFiscalBusinessSourceAuthority::verifyOriginalBusinessSource(
    LocalFiscalScope scope, POSBusinessOperation operation, bool actor,
    OriginalBusinessSourceOptions options, PosTransaction* transaction) {
  scope.validate();
  const BusinessSourceJson body = businessSourceIdentity(scope, operation);
  const BusinessSourceJson& offline = body.at("offline_authorization");
  const QString scopeKey = scope.scopeKey();
  const QString staffNo = operation.staffNo;

  // The archive is looked up by the text a row is held by; the rows found are compared here as
  // every row of the employee would be, so a row that cannot be restored still fails the proof.
  const FiscalGrantHeldText held = [scope](const POSFiscalAuthorizationRequest& row) {
    // Runs inside the database step, so it must use the plain held text: the kept map has no lock.
    return businessSourceHeldText(row, scope);
  };
  // Capturing the reference by value copies the JSON itself, so the step does not depend on this
  // coroutine's `body`.
  const std::function<QString()> naming = [offline] {
    return fiscalCanonicalJson(offline, kBusinessSourceArchiveBudget);
  };
  std::function<FiscalGrantArchiveCandidates(PosSqlConnection&)> step =
      [scopeKey, staffNo, naming, held](PosSqlConnection& c) {
        return fiscalGrantArchiveCandidates(c, scopeKey, staffNo, naming, held);
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const FiscalGrantArchiveCandidates archived = co_await reading;

  std::vector<POSFiscalAuthorizationRequest> matching;
  if (archived.archived) {
    const QString named = naming();
    for (const POSFiscalAuthorizationRequest& row : archived.rows) {
      if (businessSourceKeptHeldText(row, scope) == named) matching.push_back(row);
    }
  }
  // The held text leaves out the authorization number, so two rows with equal texts may name
  // different authorizations; neither is picked.
  if (matching.size() > 1) failBusinessSource("Original business authority archive is ambiguous");

  std::optional<FiscalVerifiedGrant> grant;
  if (matching.size() == 1) {
    if (actor) {
      auto proving = verifyClosureActor(scope, matching.front());
      grant = co_await proving;
    } else {
      auto proving = verifyClosureSource(scope, matching.front());
      grant = co_await proving;
    }
  } else {
    auto finding = installation(scope, transaction);
    const POSFiscalInstallation row = co_await finding;
    const BusinessSourceJson installed =
        fiscalMemberOrNull(readFiscalJson(row.registrationJson), "offline_authorization");
    // `offline` is known to be an object, so an installation whose registration holds no
    // authorization cannot match it.
    if (fiscalCanonicalJson(installed) != fiscalCanonicalJson(offline)) {
      failBusinessSource("Original business authority archive is missing");
    }
    const FiscalStoredGrantChecks checks{false, actor};
    auto proving = verifyStoredGrant(scope, row, transaction, checks);
    grant = co_await proving;
  }

  const LocalFiscalAuthorization& authorization = grant->authorization();
  const std::optional<QString> capability = businessSourceCapability(
      operation.operationType, options.catalogOrderCreate || options.legacyOrderCreate);
  // These checks bind the grant to this one operation. A `refund.cash` inside the window is still
  // refused under a grant holding only `payment.create`, since the table asks for
  // `payment.refund`. `!capability` must stay ahead of the dereference.
  if (grant->staffNo() != staffNo || grant->registration().scope().scopeKey() != scopeKey ||
      !isBusinessSourceText(offline, "nonce", grant->nonce()) ||
      !businessSourceTimeFits(body, operation, authorization) ||
      !isBusinessSourceText(body, "authorization_fingerprint", authorization.fingerprint()) ||
      !capability || !grant->businessCapabilities().contains(*capability)) {
    failBusinessSource("Original business authority or time differs");
  }
  // `authorization` refers into `grant`, so nothing may read it after this move.
  FiscalVerifiedGrant proven = std::move(*grant);
  co_return proven;
}

// Proves an archived grant with the keys stored in its own row, then requires that the verified
// grant agree with the row on authorization number, scope, employee and nonce. A row without an
// envelope or an authorization number is refused.
QCoro::Task<FiscalVerifiedGrant> LocalFiscalBusinessSourceAuthority::verifyClosureSource(
    LocalFiscalScope scope, POSFiscalAuthorizationRequest request) {
  const FiscalAuthorizationRequest restored = businessSourceRestored(request, scope);
  if (!request.envelope) failBusinessSource("Original source closure authority differs");
  const BusinessSourceJson keys = SqlFiscalAuthorizationJournal::keys(request);
  const FiscalGrantExpectation expectation = restored.expectation();
  auto verifying = fiscalWalkVerifiedGrant(*core_, *request.envelope, keys, expectation);
  FiscalVerifiedGrant grant = co_await verifying;
  if (!request.authorizationNo ||
      grant.authorization().authorizationNo() != *request.authorizationNo ||
      grant.registration().scope().scopeKey() != scope.scopeKey() ||
      grant.staffNo() != request.staffNo || grant.nonce() != expectation.requestNonce()) {
    failBusinessSource("Original source closure authority differs");
  }
  co_return grant;
}

// Unlike the source proof, this passes none of the row's stored keys to the verification and
// compares only authorization number and scope. Employee and nonce are compared by
// `verifyOriginalBusinessSource` once it has the grant, so another caller must not count on them
// here.
QCoro::Task<FiscalVerifiedGrant> LocalFiscalBusinessSourceAuthority::verifyClosureActor(
    LocalFiscalScope scope, POSFiscalAuthorizationRequest request) {
  const FiscalAuthorizationRequest restored = businessSourceRestored(request, scope);
  if (!request.envelope) failBusinessSource("Original target closure authority differs");
  auto verifying = verifyGrant(*request.envelope, restored.expectation());
  FiscalVerifiedGrant grant = co_await verifying;
  if (!request.authorizationNo ||
      grant.authorization().authorizationNo() != *request.authorizationNo ||
      grant.registration().scope().scopeKey() != scope.scopeKey()) {
    failBusinessSource("Original target closure authority differs");
  }
  co_return grant;
}

}  // namespace pos
