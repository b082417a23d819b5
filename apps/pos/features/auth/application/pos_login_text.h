// The ready-made messages the session commands put in the state for the auth screens.
#pragma once

#include <QString>
#include <QStringView>

namespace pos {

enum class PosLoginText {
  selectStore,
  selectionChanged,
  restoreChanged,
  pinRequired,
  passwordRequired,
  network,
  networkAfterRetry,
  networkOutcomeUnknown,
  rateLimited,
  terminalUnavailable,
  permission,
  pinInvalid,
  passwordInvalid,
  activationCodeRequired,
  activationCodeInvalid,
  managerCredentialsRequired,
  terminalNameRequired,
  managerInvalid,
  restaurantListUnavailable,
  activationInvalidResponse,
  activationFailed,
  activationPending,
  pairingPending,
  activationRecoveryUnavailable,
  savedCredentialsInvalid,
  terminalVerificationUnavailable,
  restaurantCredentialsMissing,
  loginFailed,
  localSaveFailed,
};

// "PosLoginText." followed by the key's name.
QString posLoginTextName(PosLoginText key);

// The key's text in English, Spanish or Chinese (either script) for a language code; for
// activationFailed and loginFailed a non-blank `errorCode` goes in parentheses before the
// final stop. Never fails.
QString posLoginText(QStringView langCode, PosLoginText key, const QString& errorCode = QString());

}  // namespace pos
