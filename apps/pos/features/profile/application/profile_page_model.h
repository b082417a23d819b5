// What the profile page shows, computed from the profile answer, the session and the terminal's
// own health readings. The answer is read tolerantly: a missing key or a value of another type
// gives the fallback, never an error, so a partial profile still shows what it has.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/profile/application/pos_profile_state.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

// Readers of the profile answer.
// The fallback when missing, null or blank; else the value's text form, trimmed.
QString profileText(const nlohmann::ordered_json& map, const char* key,
                    const QString& fallback = {});
// A number truncated, or a text parsed as an integer; 0 otherwise.
qint64 profileInt(const nlohmann::ordered_json& map, const char* key);
QStringList profilePermissions(const nlohmann::ordered_json& staff);
// Each role's name, else its code; blank ones dropped.
QStringList profileRoles(const nlohmann::ordered_json& staff);
// The object rows of the report's methods.
QList<nlohmann::ordered_json> profileMethodRows(
    const std::optional<nlohmann::ordered_json>& report);
qint64 profileXReportNetMinor(const std::optional<nlohmann::ordered_json>& report);
// Only a literal true of `device_status.printer_configured`.
bool profilePrinterConfigured(const std::shared_ptr<const nlohmann::ordered_json>& profile);
QString profileTimeLabel(const QDateTime& time);  // "hh:mm" in local time

// The profile's staff (or terminal) object, or one built from the session when it is empty.
nlohmann::ordered_json profileMergedStaff(const nlohmann::ordered_json& staff,
                                          const PosSessionState& session);
nlohmann::ordered_json profileMergedTerminal(const nlohmann::ordered_json& terminal,
                                             const PosSessionState& session);

struct ProfilePageInputs {
  POSProfileState profile;
  PosSessionState session;
  QString lang;
  bool realtimeConnected = false;
  std::optional<POSLocalQueueSummary> queue;  // none while it loads or after it failed
  std::optional<bool> printersCanPrint;       // none while the settings load or after a failure
  std::optional<QString> version;             // none while not known
};

struct ProfileLine {
  QString label;
  QString value;
};

struct ProfilePaymentLine {
  QString method;
  QString counts;
  QString amount;
};

struct ProfilePageView {
  QString title;
  QString subtitle;
  QString updated;  // empty before the first success
  bool refreshing = false;
  bool loading = false;

  QList<ProfileLine> metrics;  // shift, expected cash, shift net, terminal status
  bool online = false;

  QString error;
  QString avatar;
  QString displayName;
  QString staffLine;
  QStringList roles;
  QList<ProfileLine> identity;

  enum class ShiftBody { notPermitted, noShift, lines };
  ShiftBody shiftBody = ShiftBody::notPermitted;
  QString shiftNotice;
  QList<ProfileLine> shiftLines;

  QList<ProfilePaymentLine> payments;
  QString paymentsEmpty;  // shown when there are no rows

  QList<ProfileLine> health;  // realtime, pending sync, printer setup, app version

  bool canOpenShift = false;
  bool canManageCash = false;
  bool canPreviewXReport = false;
  bool canCloseShift = false;
};

ProfilePageView buildProfilePageView(const ProfilePageInputs& in);

// A text of the page in the language: English, Spanish, Simplified and Traditional Chinese.
QString profilePageText(const QString& lang, const char* en, const char* es, const char* zh,
                        const char* zhTW = nullptr);

}  // namespace pos
