// The texts of the logout banner, recovery strip and details dialog (English, Spanish and
// Chinese; other languages read English).
#pragma once

#include <QString>

#include "apps/pos/features/auth/domain/pos_session_revocation.h"

namespace pos {

enum class PosLogoutText {
  bannerLocalStorageIssue,
  bannerWaiting,
  bannerNeedsAction,
  details,
  retry,
  verify,
  confirmTitle,
  confirmText,
  cancel,
  confirm,
  stripWaiting,
  stripReview,
  dialogTitle,
  unavailable,
  intro,
  none,
  held,
  cardTitle,
  serviceLine,
  terminalLine,
  attemptsLine,
  reviewAgain,
  close,
};

QString posLogoutText(const QString& langCode, PosLogoutText text);
QString posLogoutReasonText(const QString& langCode, POSLogoutRecoveryReason reason);
// "zh-CN", "es" or "en" from the language of the current UI locale.
QString posLogoutUiLanguage();

}  // namespace pos
