// The upgrade compatibility audit, started by an instrumentation harness after an upgrade
// instead of the business application. It reports its verdict on the channel
// "quorvane_pos/upgrade_audit"; no data is read, written or deleted.
#pragma once

#include <QCoroTask>

namespace pos {

class BinaryMessenger;

inline constexpr char kUpgradeAuditChannel[] = "quorvane_pos/upgrade_audit";
inline constexpr char kUpgradeAuditProtocol[] = "quorvane-pos-upgrade-audit.v1";

// Completes once the verdict was answered; when nobody answers the channel (every desktop
// host) it ends with PosChannelError "notImplemented", and an error answer of the harness
// ends as PosChannelError with the harness's code.
QCoro::Task<> runPOSCompatibilityAudit(BinaryMessenger& messenger);

// The second entry point of the application code.
QCoro::Task<> quorvanePOSCompatibilityAudit(BinaryMessenger& messenger);

}  // namespace pos
