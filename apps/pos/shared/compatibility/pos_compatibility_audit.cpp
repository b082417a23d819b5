/*
 * Runs a preservation check that cannot pass in this build and reports the failure as a single
 * "completed" call on the audit channel. The audit throws, the catch blocks reduce the exception
 * to a type name, and that name goes into the verdict record. The reply to the call then decides
 * whether the task ends normally or with PosChannelError.
 */
#include "apps/pos/shared/compatibility/pos_compatibility_audit.h"

#include <QCoreApplication>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_method_channel.h"

namespace pos {
namespace {

// Auditing needs the instrumentation environment of a handheld; this build has none.
void auditPreservedData() {
  throw PosUnsupportedError(QStringLiteral("Android instrumentation is required"));
}

// Only the error's type name travels in the verdict; the message text, such as the one thrown
// above, stays behind.
EncodableValue failedVerdict(const QString& errorType) {
  return EncodableValue(EncodableMap{
      {EncodableValue("protocol"), EncodableValue(kUpgradeAuditProtocol)},
      {EncodableValue("status"), EncodableValue("FAIL_PRESERVED")},
      {EncodableValue("errorType"), EncodableValue(errorType.toStdString())},
      {EncodableValue("businessApplicationStarted"), EncodableValue(false)},
  });
}

}  // namespace

QCoro::Task<> runPOSCompatibilityAudit(BinaryMessenger& messenger) {
  // Because this is a coroutine, the exception reaches whoever awaits the task.
  if (QCoreApplication::instance() == nullptr)
    throw PosStateError(QStringLiteral("Application is not initialised"));

  // Stays empty only if the audit returns without throwing, which is what the check after the
  // catch blocks relies on.
  QString errorType;
  try {
    auditPreservedData();
  } catch (const PosError& error) {
    errorType = error.typeName();
  } catch (const std::exception&) {
    errorType = QStringLiteral("Exception");
  }
  if (errorType.isEmpty()) co_return;  // no verdict other than a failure exists here

  // The channel lives in the coroutine frame across the await, but the messenger is held by
  // reference, so the caller must keep it alive until the task ends.
  PosMethodChannel channel(messenger, kUpgradeAuditChannel);
  const MethodReply reply = co_await channel.invokeMethod("completed", failedVerdict(errorType));
  switch (reply.kind) {
    case MethodReply::Kind::success:
      co_return;
    case MethodReply::Kind::notImplemented:
      throw PosChannelError(
          QStringLiteral("notImplemented"),
          QStringLiteral("No implementation found for method completed on channel ") +
              QLatin1String(kUpgradeAuditChannel));
    case MethodReply::Kind::error:
      // An error reply without a message is passed on with empty text.
      throw PosChannelError(QString::fromStdString(reply.errorCode),
                            QString::fromStdString(reply.errorMessage.value_or(std::string())));
  }
}

QCoro::Task<> quorvanePOSCompatibilityAudit(BinaryMessenger& messenger) {
  co_await runPOSCompatibilityAudit(messenger);
}

}  // namespace pos
