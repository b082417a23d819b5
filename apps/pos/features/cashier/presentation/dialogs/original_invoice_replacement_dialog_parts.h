// What the two invoice replacement dialogs share: their inline texts in four languages, their
// labels and buttons, the display of a saved recipient, and the confirmation that a tap outside
// does not dismiss.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json_fwd.hpp>

class QLabel;
class QWidget;

namespace pos {

class CashierDialogButton;
class PosStyledDialog;
struct CheckoutFiscalPolicy;

enum class ReplacementText {
  issueTitle,
  issueFailure,
  issuedHint,
  newHint,
  authorization,
  save,
  prepared,
  issue,
  reload,
  issueConfirmTitle,
  issueConfirmText,
  issueConfirm,
  syncTitle,
  syncFailure,
  syncEmpty,
  notCaptured,
  notRecorded,
  uploaded,
  accepted,
  resume,
  check,
  close,
  resumeTitle,
  resumeText,
  cancel,
  resumeConfirm,
};

// The text in the language (Simplified and Traditional Chinese, English, Spanish; any other
// supported language English, an unsupported code Spanish).
QString replacementText(const QString& language, ReplacementText text);

CashierDialogButton* replacementButton(const QString& label, const QString& name, bool filled,
                                       const QString& icon = {});

// Up to six lines: the name; the upper-cased identifier type, " · ", the identifier, " " and the
// identifier country; then the address's first line, city, postal code and country code. Absent
// or empty values are left out.
QString replacementRecipientLines(const nlohmann::ordered_json& recipient);

// The fixed Spanish policy of a full invoice: identity always required.
CheckoutFiscalPolicy replacementRecipientPolicy();

// A question over `context` whose buttons are named `name` + "-cancel" and "-confirm"; true only
// for the confirm button. A tap outside does not answer it.
QCoro::Task<bool> askReplacementQuestion(QWidget* context, QString name, QString title,
                                         QString message, QString cancel, QString confirm);

// Opens the dialog modally, deleted once closed; completes when it closes.
QCoro::Task<> runReplacementDialog(PosStyledDialog* dialog);

}  // namespace pos
