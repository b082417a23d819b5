// The two keys of a recovery record for the signed-in session: the terminal scope, computed
// from the client, and the owner, which needs the staff member's id from the service.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace pos {

class PosApiClient;

// The scope key of the client's terminal in `restaurantId`. PosStateError "Original
// submission terminal scope unavailable" unless the restaurant id is above 0 and the client's
// terminal id is a whole number above 0.
QString submissionRecoveryScope(const PosApiClient& client, qint64 restaurantId);

// Reads the staff profile (one request) and yields the owner hash. PosStateError "Original
// submission identity unavailable" without the ids or the tokens; PosFormatError "Original
// submission identity mismatch" for a profile of an inactive staff member or of another
// restaurant or terminal. Service errors pass through.
QCoro::Task<QString> resolveSubmissionRecoveryOwner(std::shared_ptr<const PosApiClient> client,
                                                    qint64 restaurantId);

// Every caller takes the resolver from here, so tests can script it.
using SubmissionRecoveryOwnerResolver =
    std::function<QCoro::Task<QString>(std::shared_ptr<const PosApiClient>, qint64)>;
SubmissionRecoveryOwnerResolver submissionRecoveryOwnerResolverProvider();

}  // namespace pos
