// One row per action type: which value names the entity, how the dedupe suffix is made and which
// members the payload holds. A payload names the operation only; the sender builds the request
// from the journal.
#include "apps/pos/shared/business/data/original_business_sync_actions.h"

#include <array>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using SyncJson = nlohmann::ordered_json;

// The suffix is the part of the action that tells two queued actions of one type apart. It is
// built from values fixed by the operation, so queueing the same operation again with the same
// values yields the same suffix.
enum class SyncSuffix {
  hashed,      // prefix + fingerprint of {scope, members...}
  shiftKey,    // prefix + scope key + ":" + operation key, not hashed
  commandKey,  // the command key alone
};

// Up to seven member names, the unused ones null.
using SyncMembers = std::array<const char*, 7>;

// One table row drives the whole build, so a new action type needs a row here and no new branch,
// unless it wants another suffix rule or another member the row itself supplies. Names left out of
// the two member arrays become null, and the loops skip them.
struct SyncActionRow {
  const char* type;
  const char* entityMember;
  SyncSuffix suffix;
  const char* prefix;
  SyncMembers keyMembers;  // besides "scope", for a hashed suffix
  // "action_type", "scope" (the scope object), "scope_key" (its key as text), "version" (1) and
  // "protocol" (the row's) are the row's own; any other member is the value of that name.
  SyncMembers payload;
  // A row whose payload lists "protocol" must set this, since the builder writes the pointer into
  // the payload as text without checking it for null.
  const char* protocol = nullptr;
};

const SyncActionRow kSyncActionRows[] = {
    {"fiscal.order.source",
     "operation_key",
     SyncSuffix::hashed,
     "original-order-v1:",
     {"operation_key", "request_fingerprint"},
     {"action_type", "scope", "operation_key"}},
    {"fiscal.order.fulfillment",
     "operation_key",
     SyncSuffix::hashed,
     "original-fulfillment-v1:",
     {"operation_key"},
     {"action_type", "scope", "operation_key"}},
    {"fiscal.shift.sync",
     "operation_key",
     SyncSuffix::shiftKey,
     "original-shift:",
     {},
     {"action_type", "scope", "operation_key"}},
    {"fiscal.order.mutation",
     "operation_key",
     SyncSuffix::hashed,
     "original-mutation-v1:",
     {"operation_key"},
     {"action_type", "scope", "operation_key"}},
    {"fiscal.cash.sync",
     "operation_key",
     SyncSuffix::hashed,
     "fiscal-cash-v1:",
     {"operation_key", "original_sha256"},
     {"action_type", "scope_key", "operation_key"}},
    {"fiscal.cash.resolve",
     "operation_key",
     SyncSuffix::hashed,
     "fiscal-cash-source-v1:",
     {"operation_key"},
     {"action_type", "scope", "operation_key", "source", "app_version"}},
    {"fiscal.cash.refund",
     "operation_key",
     SyncSuffix::hashed,
     "original-refund:",
     {"operation_key"},
     {"action_type", "scope", "operation_key"}},
    {"fiscal.cash.final-prepayment",
     "operation_key",
     SyncSuffix::hashed,
     "fiscal-final-prepayment-v1:",
     {"operation_key", "request_fingerprint"},
     {"action_type", "scope", "operation_key"}},
    {"original_fiscal_replacement",
     "replacement_fiscal_operation_key",
     SyncSuffix::commandKey,
     "",
     {},
     {"version", "protocol", "scope", "command_key", "original_fiscal_operation_key",
      "replacement_fiscal_operation_key"},
     "original_fiscal_replacements_v1"},
    {"cloud_fiscal_replacement",
     "replacement_fiscal_operation_key",
     SyncSuffix::commandKey,
     "",
     {},
     {"version", "protocol", "scope", "command_key", "claim_no", "original_document_no",
      "replacement_fiscal_operation_key"},
     "cloud_invoice_replacements_v1"},
};

// The returned reference points into `values`, so it is good only while the caller's object lives.
// A non-object, an absent member and a JSON null all end in the same error.
const SyncJson& syncValue(const SyncJson& values, const char* name) {
  const auto found = values.is_object() ? values.find(name) : values.end();
  if (!values.is_object() || found == values.end() || found->is_null()) {
    throw PosArgumentError(QStringLiteral("Original business sync action value missing"));
  }
  return *found;
}

// A member that is present but not a string, such as a number, is refused with the same text as an
// absent one.
QString syncText(const SyncJson& values, const char* name) {
  const SyncJson& value = syncValue(values, name);
  if (!value.is_string()) {
    throw PosArgumentError(QStringLiteral("Original business sync action value missing"));
  }
  return fiscalText(value.get_ref<const std::string&>());
}

}  // namespace

POSLocalQueueSyncAction originalBusinessSyncAction(const QString& actionType,
                                                   const LocalFiscalScope& scope,
                                                   const SyncJson& values) {
  // The scan does not stop at the first match, so a duplicated type would take its last row. Keep
  // the types unique.
  const SyncActionRow* row = nullptr;
  for (const SyncActionRow& candidate : kSyncActionRows) {
    if (actionType == QLatin1String(candidate.type)) row = &candidate;
  }
  if (!row) throw PosArgumentError(QStringLiteral("Unknown original business sync action"));
  const QString scopeKey = scope.scopeKey();

  QString suffix;
  switch (row->suffix) {
    case SyncSuffix::hashed: {
      // For "fiscal.order.source" the hashed object holds the scope key, the operation key and the
      // request fingerprint, so the same operation with another request fingerprint gets another
      // suffix.
      SyncJson keyed{{"scope", fiscalUtf8(scopeKey)}};
      for (const char* member : row->keyMembers) {
        if (member) keyed[member] = fiscalUtf8(syncText(values, member));
      }
      suffix = QLatin1String(row->prefix) + fiscalSnapshotFingerprint(keyed);
      break;
    }
    // With scope key S and operation key K this gives "original-shift:S:K", readable in the queue
    // as it stands.
    case SyncSuffix::shiftKey:
      suffix = QLatin1String(row->prefix) + scopeKey + QLatin1Char(':') +
               syncText(values, "operation_key");
      break;
    // The command key has no type or scope mixed in, so both replacement types would give the same
    // suffix for the same command key; the action type field has to tell them apart.
    case SyncSuffix::commandKey:
      suffix = syncText(values, "command_key");
      break;
  }

  SyncJson payload = SyncJson::object();
  for (const char* member : row->payload) {
    if (!member) continue;
    const std::string name(member);
    if (name == "action_type") {
      payload[name] = fiscalUtf8(actionType);
    } else if (name == "scope") {
      payload[name] = scope.toJson();
    } else if (name == "scope_key") {
      payload[name] = fiscalUtf8(scopeKey);
    } else if (name == "version") {
      payload[name] = 1;
    } else if (name == "protocol") {
      payload[name] = row->protocol;
    } else {
      // The value is copied with its JSON type kept, which is how "source" stays an object; the
      // text check is left to the key and entity members.
      payload[name] = syncValue(values, member);
    }
  }

  // This is the one optional input: when it is absent or not a string, the priority lookup gets an
  // empty text instead of the build failing.
  const QString operationType =
      values.is_object() && values.contains("operation_type") &&
              values.at("operation_type").is_string()
          ? fiscalText(values.at("operation_type").get_ref<const std::string&>())
          : QString();
  return POSLocalQueueSyncAction{actionType,
                                 syncText(values, row->entityMember),
                                 posSyncActionEntityType(actionType),
                                 suffix,
                                 fiscalCanonicalJson(payload),
                                 posSyncActionPriority(actionType, operationType)};
}

}  // namespace pos
