// What the realtime controller publishes to the shell and the settings dialog, and the error
// the notice actions raise.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <stdexcept>

#include "apps/pos/features/realtime/domain/pos_realtime_notice.h"

namespace pos {

inline constexpr int kPosRealtimeMaxNotices = 50;

struct PosRealtimeState {
  bool connected = false;
  QList<PosRealtimeNotice> notices;  // newest first
  bool alertSoundEnabled = true;
  bool voiceEnabled = true;
  bool popupEnabled = true;
  QString alertSoundKey = QStringLiteral("1");
  qint64 refreshTick = 0;
  qint64 lastEventId = 0;
  QSet<qint64> processingOrderIds;

  bool isOrderProcessing(qint64 orderId) const { return processingOrderIds.contains(orderId); }
  bool operator==(const PosRealtimeState&) const = default;
};

// The failure of a notice action: the service's code and message, or one of the action's own.
class RealtimeActionFailure : public std::runtime_error {
 public:
  RealtimeActionFailure(QString code, QString message)
      : std::runtime_error(message.toStdString()),
        code_(std::move(code)),
        message_(std::move(message)) {}
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString code_;
  QString message_;
};

}  // namespace pos
