/*
 * Builds a shift's closing report as a read-only dialog from the JSON answer to the close. The
 * constructor does all the work once: it puts the shift number in the title, settles the currency,
 * adds the cash rows from the answer's shift object and, below a divider, a row and a tip
 * breakdown for each payment summary that is an object. Amounts are read as integers in minor
 * units and formatted with that one currency. Of the answer, the class itself stores only the
 * currency.
 */
#include "apps/pos/features/shifts/presentation/z_report_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/features/shifts/presentation/shift_reconciliation_widgets.h"
#include "apps/pos/features/shifts/presentation/shift_tip_breakdown.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

constexpr int kZReportWidth = 520;

// A missing or null shift number shows as nothing; a number as its digits.
QString zShiftNumber(const ordered_json& shift) {
  const ordered_json& number = shiftJsonMember(shift, "shift_no");
  if (number.is_string()) return fromUtf8String(number.get<std::string>());
  if (number.is_number()) return QString::number(shiftJsonInteger(number));
  return {};
}

// A code that is not a string, a number for instance, is treated as an empty text, which leaves
// the choice to the fallback.
QString zCurrency(const ordered_json& shift, const QString& fallback) {
  const ordered_json& code = shiftJsonMember(shift, "currency");
  const QString text = code.is_string() ? fromUtf8String(code.get<std::string>()) : QString();
  return normalizeCurrencyCode(text, fallback);
}

}  // namespace

// The base class wants the body and the button as constructor arguments, so they must exist before
// the dialog does. Parts creates them without a parent and carries the pointers to both the base
// initialiser and the constructor body.
struct ZReportDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* done = new PosButton(PosButton::Look::filled, QString());
};

ZReportDialog::ZReportDialog(QWidget* parent, const ordered_json& closeAnswer,
                             const QString& fallbackCurrency)
    : ZReportDialog(parent, closeAnswer, fallbackCurrency, new Parts) {}

// The texts in this initialiser list are looked up through parent, because this is not yet a
// constructed widget here. The constructor body can use this.
ZReportDialog::ZReportDialog(QWidget* parent, const ordered_json& closeAnswer,
                             const QString& fallbackCurrency, Parts* parts)
    : PosStyledDialog(parent, PosIcon::assessment,
                      shiftAdhoc(parent, "Z report", "Informe Z", "Z 报告") +
                          QStringLiteral(" · ") +
                          zShiftNumber(shiftJsonMember(closeAnswer, "shift")),
                      parts->body, {parts->done},
                      PosStyledDialogOptions{
                          .subtitle = shiftAdhoc(parent, "Shift payment summary",
                                                 "Resumen de cobros del turno", "班次收款汇总"),
                          .maxWidth = kZReportWidth}) {
  // Frees the Parts struct when the constructor ends. It holds plain pointers, so the widgets
  // themselves are not deleted with it.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("pos-z-report-dialog");
  const ordered_json& shift = shiftJsonMember(closeAnswer, "shift");
  // Must be set before the first row is built: cashRow and the summary rows below format their
  // amounts with it.
  currency_ = zCurrency(shift, fallbackCurrency);
  auto* column = new QVBoxLayout(parts->body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Adds one cash row: name becomes the object name and field is the key read from the shift
  // object. It captures locals by reference, so it must not outlive the constructor.
  auto cashRow = [&](const char* name, const QString& label, const char* field) {
    auto* row =
        new ShiftReportRow(label, formatMoneyMinor(shiftJsonInteger(shift, field), currency_),
                           QFont::ExtraBold, parts->body);
    row->setObjectName(QString::fromLatin1(name));
    column->addWidget(row);
  };
  cashRow("z-report-opening-cash", shiftAdhoc(this, "Opening cash", "Fondo inicial", "备用金"),
          "opening_cash_minor");
  cashRow("z-report-expected-cash",
          shiftAdhoc(this, "Expected cash", "Efectivo esperado", "应收现金（备用金+现金净额）"),
          "expected_cash_minor");
  cashRow("z-report-counted-cash", shiftAdhoc(this, "Counted cash", "Efectivo contado", "实点现金"),
          "counted_cash_minor");
  auto* divider = new QFrame(parts->body);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet("color: #E2E8F0;");
  column->addSpacing(6);
  column->addWidget(divider);
  column->addSpacing(6);

  // Counts the rows really added, not the array's entries. With an object, a null and another
  // object, the rows are named z-report-summary-0 and z-report-summary-1, and an array without any
  // object still gets the "No payments" line.
  int shownSummaries = 0;
  const ordered_json& summaries = shiftJsonMember(closeAnswer, "payment_summaries");
  if (summaries.is_array()) {
    for (const ordered_json& summary : summaries) {
      if (!summary.is_object()) continue;
      // A null code shows the general word for a method, and a value of another type shows as its
      // JSON text, so a numeric 7 reads "7".
      const ordered_json& code = shiftJsonMember(summary, "payment_method_code_snapshot");
      // The snapshot is the method's code ("cash"): the cashier reads its name.
      const QString name = code.is_string() ? shiftPaymentMethodCodeLabel(
                                                  this, fromUtf8String(code.get<std::string>()))
                           : code.is_null() ? shiftAdhoc(this, "Method", "Método", "方式")
                                            : QString::fromStdString(code.dump());
      // The service's shift figures count refunds per method, as the X report shows them.
      const QString label = name + QStringLiteral(" · ") +
                            QString::number(shiftJsonInteger(summary, "transaction_count")) +
                            QLatin1Char(' ') + shiftAdhoc(this, "tx", "op.", "笔") +
                            shiftRefundCountSuffix(this, shiftJsonInteger(summary, "refund_count"));
      QString value =
          shiftAdhoc(this, "Opening", "Apertura", "期初") + QLatin1Char(' ') +
          formatMoneyMinor(shiftJsonInteger(summary, "opening_counted_amount_minor"), currency_) +
          QStringLiteral(" · ") + shiftAdhoc(this, "System", "Sistema", "系统") + QLatin1Char(' ') +
          formatMoneyMinor(shiftJsonInteger(summary, "expected_amount_minor"), currency_) +
          QStringLiteral(" · ") + shiftAdhoc(this, "Counted", "Contado", "实点") +
          QLatin1Char(' ') +
          formatMoneyMinor(shiftJsonInteger(summary, "counted_amount_minor"), currency_);
      // The difference is the service's own figure and is not recomputed from the amounts above.
      // Zero adds nothing to the row; a shortage, such as -50, is shown just like a surplus.
      const qint64 difference = shiftJsonInteger(summary, "difference_minor");
      if (difference != 0)
        value += QStringLiteral(" · ") + shiftAdhoc(this, "diff", "dif.", "差异") +
                 QLatin1Char(' ') + formatMoneyMinor(difference, currency_);
      auto* row = new ShiftReportRow(label, value, QFont::ExtraBold, parts->body);
      row->setObjectName(QStringLiteral("z-report-summary-%1").arg(shownSummaries));
      // The amounts stay on one line; a long method name wraps beside them.
      row->valuePart()->setFont(posFont(13, row->valuePart()->font().weight()));
      column->addWidget(row);
      column->addWidget(new ShiftTipBreakdown(summary, currency_, parts->body));
      ++shownSummaries;
    }
  }
  if (shownSummaries == 0) {
    auto* none = posPlainLabel(shiftAdhoc(this, "No payments in this shift.",
                                          "No hay cobros en este turno.", "本班次没有收款记录。"),
                               "z-report-no-payments", parts->body);
    none->setFont(posFont(14));
    none->setStyleSheet("color: #64748B;");
    column->addWidget(none);
  }

  // The button was created without a text, before there was a dialog to look one up with, so its
  // name, icon and label are set here.
  PosButton* done = parts->done;
  done->setObjectName("z-report-done");
  done->setPosIcon(PosIcon::check);
  done->setText(posText(this, "common.done"));
  connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
}

// The dialog is returned built but not yet shown. The caller sees only a QDialog and needs no
// knowledge of this class.
ShiftZReportDialogFactory shiftZReportDialogFactory() {
  return [](QWidget* parent, const ordered_json& closeAnswer, const QString& currency) -> QDialog* {
    return new ZReportDialog(parent, closeAnswer, currency);
  };
}

}  // namespace pos

#include "moc_z_report_dialog.cpp"
