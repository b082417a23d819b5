/*
 * Derives the two identities a submission is filed under for recovery. The scope comes from the
 * client's address, its terminal id and the restaurant alone; the owner also needs the terminal
 * token and the staff id from the profile request. Missing local data fails with PosStateError
 * before any request is sent, and a profile that disagrees with the session yields no hash.
 */
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/submission_recovery_keys.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

// Marked noreturn, so the code after a failed check may rely on the iterators being valid.
[[noreturn]] void ownerMismatch() {
  throw PosFormatError(QStringLiteral("Original submission identity mismatch"));
}

// A JSON integer only: 2.0 and "2" are no ids.
qint64 strictId(const nlohmann::ordered_json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) ownerMismatch();
  // An integer that strictInteger does not yield becomes 0, which the resolver refuses because it
  // wants ids above 0.
  return CashierJson::strictInteger(*found).value_or(0);
}

}  // namespace

QString submissionRecoveryScope(const PosApiClient& client, qint64 restaurantId) {
  // The number serves only as a check here; the scope key takes the terminal id as the client
  // spells it, while the owner hash takes the number.
  const int64_t terminal = submissionRecoveryTerminalNumber(client.terminalId());
  if (restaurantId <= 0 || terminal <= 0)
    throw PosStateError(QStringLiteral("Original submission terminal scope unavailable"));
  return submissionRecoveryScopeKey(submissionRecoveryOrigin(QUrl(client.baseUrl())), restaurantId,
                                    client.terminalId());
}

QCoro::Task<QString> resolveSubmissionRecoveryOwner(std::shared_ptr<const PosApiClient> client,
                                                    qint64 restaurantId) {
  // A null client gives 0 and is refused by the next condition before it is used.
  const int64_t terminal = client ? submissionRecoveryTerminalNumber(client->terminalId()) : 0;
  if (!client || restaurantId <= 0 || terminal <= 0 || client->terminalToken().isEmpty() ||
      client->staffSessionToken().isEmpty())
    throw PosStateError(QStringLiteral("Original submission identity unavailable"));
  QCoro::Task<nlohmann::ordered_json> reading = client->getProfile();
  const nlohmann::ordered_json profile = co_await reading;
  if (!profile.is_object()) ownerMismatch();
  const auto staff = profile.find("staff");
  const auto terminalInfo = profile.find("terminal");
  if (staff == profile.end() || !staff->is_object() || terminalInfo == profile.end() ||
      !terminalInfo->is_object())
    ownerMismatch();
  const qint64 staffId = strictId(*staff, "id");
  const auto status = staff->find("status");
  // The status is known to be a string before get_ref, which throws on another type. For
  // restaurant 12 and terminal 3 the profile must name 12 in both parts and 3 as the terminal's
  // id.
  if (staffId <= 0 || status == staff->end() || !status->is_string() ||
      status->get_ref<const std::string&>() != "active" ||
      strictId(*staff, "restaurant_id") != restaurantId ||
      strictId(*terminalInfo, "id") != terminal ||
      strictId(*terminalInfo, "restaurant_id") != restaurantId)
    ownerMismatch();
  co_return submissionRecoveryOwnerHash(submissionRecoveryOrigin(QUrl(client->baseUrl())),
                                        restaurantId, terminal, client->terminalToken(), staffId);
}

SubmissionRecoveryOwnerResolver submissionRecoveryOwnerResolverProvider() {
  return &resolveSubmissionRecoveryOwner;
}

}  // namespace pos
