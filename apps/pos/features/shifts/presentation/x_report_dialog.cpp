/*
 * Loads the report of the running shift and redraws the dialog body from three members: a loading
 * flag, a failure text and the last readable answer. The constructor queues load(), whose result
 * goes to loaded(); that stores either the answer or a failure text, and render() rebuilds the
 * content. A failure text takes precedence over an answer, and once it is set reload() does
 * nothing and the refresh button stays hidden. Texts pass through shiftAddShown() and refit(), so
 * that a visible card is measured with its new rows.
 */
#include "apps/pos/features/shifts/presentation/x_report_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_await.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/features/shifts/presentation/shift_tip_breakdown.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

constexpr int kXReportWidth = 540;

// Accepts a text or a number, so a shift number sent as 42 reads "42". Null, booleans, lists and
// objects give an empty string.
QString xText(const ordered_json& value) {
  if (value.is_string()) return fromUtf8String(value.get<std::string>());
  if (value.is_number()) return QString::number(shiftJsonInteger(value));
  return {};
}

// Amounts and counts must be numbers (or absent or null), the shift an object and the
// methods a list; anything else makes the answer unreadable.
bool isReadableNumber(const ordered_json& object, const char* name) {
  const ordered_json& value = shiftJsonMember(object, name);
  return value.is_null() || value.is_number();
}

// Runs before an answer is stored, so render() can read amounts without checking their types. One
// amount sent as text, such as "1200", rejects the whole answer rather than showing a wrong figure
// in a money report.
bool isReadableXReport(const ordered_json& answer) {
  if (!answer.is_object()) return false;
  const ordered_json& shift = shiftJsonMember(answer, "shift");
  // A missing shift is accepted; render() then leaves out the cash rows.
  if (!shift.is_null()) {
    if (!shift.is_object()) return false;
    for (const char* name : {"opening_cash_minor", "expected_cash_minor"})
      if (!isReadableNumber(shift, name)) return false;
  }
  const ordered_json& methods = shiftJsonMember(answer, "methods");
  // Missing methods are accepted as well and show as a shift without payments.
  if (methods.is_null()) return true;
  if (!methods.is_array()) return false;
  for (const ordered_json& method : methods) {
    // Entries that are not objects do not spoil the report; render() filters them out in the same
    // way.
    if (!method.is_object()) continue;
    // Covers the amounts and counts that render() and the tip breakdown read from a method. A
    // field newly read there belongs in this list too, or a wrong type would get past the check.
    for (const char* name :
         {"transaction_count", "refund_count", "opening_counted_amount_minor", "net_amount_minor",
          "expected_amount_minor", "meal_amount_minor", "tip_amount_minor",
          "meal_refund_amount_minor", "tip_refund_amount_minor", "meal_net_amount_minor",
          "tip_net_amount_minor"})
      if (!isReadableNumber(method, name)) return false;
  }
  return true;
}

}  // namespace

// Holds the widgets that must exist before the base constructor is called with them; the private
// constructor then copies the same pointers into its members.
struct XReportDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* refresh = new PosButton(PosButton::Look::outlined, QString());
  PosButton* done = new PosButton(PosButton::Look::filled, QString());
};

XReportDialog::XReportDialog(QWidget* parent, ShiftScreenServices services)
    : XReportDialog(parent, std::move(services), new Parts) {}

XReportDialog::XReportDialog(QWidget* parent, ShiftScreenServices services, Parts* parts)
    : PosStyledDialog(
          parent, PosIcon::assessment,
          shiftAdhoc(parent, "X report preview", "Vista previa X", "班中收款预览"), parts->body,
          {parts->refresh, parts->done},
          PosStyledDialogOptions{
              .subtitle = shiftAdhoc(parent, "Read-only X report. It does not close the shift.",
                                     "Informe X de solo lectura. No cierra el turno.",
                                     "只读 X 报告，不交班、不改变班次状态"),
              .maxWidth = kXReportWidth}),
      services_(std::move(services)),
      content_(new QWidget(parts->body)),
      progress_(new PosProgressIndicator(parts->body)),
      refresh_(parts->refresh),
      done_(parts->done) {
  // Releases the struct alone; the widgets it points to live on in the dialog.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("pos-x-report-dialog");
  auto* column = new QVBoxLayout(parts->body);
  column->setContentsMargins(0, 0, 0, 0);
  progress_->setObjectName("x-report-progress");
  column->addWidget(progress_, 0, Qt::AlignHCenter);
  column->addWidget(content_);
  // The layout installs itself on content_, so no pointer is kept. render() casts it back to
  // QVBoxLayout, and another layout type here would break that cast.
  new QVBoxLayout(content_);
  content_->layout()->setContentsMargins(0, 0, 0, 0);
  content_->layout()->setSpacing(2);
  refresh_->setObjectName("x-report-refresh");
  refresh_->setPosIcon(PosIcon::refresh);
  refresh_->setText(posText(this, "common.refresh"));
  done_->setObjectName("x-report-done");
  done_->setText(posText(this, "common.done"));
  connect(refresh_, &QAbstractButton::clicked, this, &XReportDialog::reload);
  connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
  render();
  // Waits for the event loop, so the constructor has finished and the caller can open the dialog
  // before loading starts. A dialog destroyed earlier cancels the call, since it is the timer's
  // context.
  QTimer::singleShot(0, this, &XReportDialog::load);
}

// Defined where the JSON type is complete, which destroying the answer held by reportAnswer_
// requires.
XReportDialog::~XReportDialog() = default;

// Keeps the last six characters: "A10024578" becomes " · 024578", while a number of six or fewer
// stays whole. An empty number gives no separator either.
QString XReportDialog::shiftSuffix(const QString& shiftNo) {
  if (shiftNo.isEmpty()) return {};
  return QStringLiteral(" · ") + (shiftNo.size() > 6 ? shiftNo.right(6) : shiftNo);
}

// The report's own currency comes first, then the session's, then EUR when there is no controller.
QString XReportDialog::currency() const {
  // A lasting null value for the reference below to bind to while there is no report.
  static const ordered_json kNone;
  const ordered_json& code =
      reportAnswer_ ? shiftJsonMember(shiftJsonMember(*reportAnswer_, "shift"), "currency") : kNone;
  if (code.is_string()) return fromUtf8String(code.get<std::string>());
  return services_.controller ? services_.controller->session().currency : QStringLiteral("EUR");
}

void XReportDialog::reload() {
  // A click during a running load is dropped, so two loads started from here cannot overlap.
  if (loadingReport_ || !reportFailure_.isEmpty()) return;
  loadingReport_ = true;
  render();
  load();
}

void XReportDialog::load() {
  ShiftController* controller = services_.controller;
  // Without a controller or a positive shift id there is nothing to request, so the dialog goes
  // straight to the failure view.
  if (!controller || controller->state().shiftId() <= 0) {
    loadingReport_ = false;
    reportFailure_ = shiftText(this, ShiftText::loginExpired);
    render();
    return;
  }
  loadingReport_ = true;
  render();
  // The guarded pointer covers a dialog destroyed before the answer arrives.
  posFinishForDialog<std::optional<ordered_json>, XReportDialog>(
      QPointer<XReportDialog>(this), controller->loadXReport(), std::nullopt,
      [](XReportDialog* dialog, std::optional<ordered_json> answer) {
        dialog->loaded(std::move(answer));
      });
}

void XReportDialog::loaded(std::optional<ordered_json> answer) {
  loadingReport_ = false;
  if (!answer) {
    const ShiftController* controller = services_.controller;
    reportFailure_ = controller ? shiftErrorText(this, controller->state()) : QString();
    // The controller may be gone or hold no error. An empty text would count as no failure in
    // render(), so a general network message takes its place.
    if (reportFailure_.isEmpty()) reportFailure_ = posText(this, "error.network");
  } else if (!isReadableXReport(*answer)) {
    reportFailure_ = shiftAdhoc(this, "The X report could not be read.",
                                "No se pudo leer el informe X.", "无法读取 X 报告。");
  } else {
    // Replaced only after the check above, so the stored answer is one that render() can read. A
    // failed refresh leaves the earlier answer stored, but its failure text is what shows.
    reportAnswer_ = std::make_unique<ordered_json>(std::move(*answer));
  }
  render();
}

// Shows one of three views: progress while loading, the failure text, or the report. The content
// is rebuilt from nothing on each call, so no row of an earlier answer is left in the layout.
void XReportDialog::render() {
  const ordered_json* answer = reportAnswer_.get();
  static const ordered_json kNoShift;
  const ordered_json& shift = answer ? shiftJsonMember(*answer, "shift") : kNoShift;
  header()->titleLabel()->setText(
      shiftAdhoc(this, "X report preview", "Vista previa X", "班中收款预览") +
      shiftSuffix(xText(shiftJsonMember(shift, "shift_no"))));
  progress_->setVisible(loadingReport_);
  refresh_->setVisible(!loadingReport_ && reportFailure_.isEmpty());
  auto* column = static_cast<QVBoxLayout*>(content_->layout());
  // takeAt() hands over the layout item, which must be deleted here; the widget is separate and
  // goes through deleteLater(). Spacings have no widget, hence the test.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  content_->setVisible(!loadingReport_);
  if (!loadingReport_ && !reportFailure_.isEmpty()) {
    auto* failure = posPlainLabel(reportFailure_, "x-report-failure", content_);
    failure->setFont(posFont(15, QFont::Bold));
    failure->setStyleSheet("color: #B91C1C;");
    shiftAddShown(column, failure);
  } else if (!loadingReport_ && answer) {
    const QString code = currency();
    auto* intro = posPlainLabel(
        shiftAdhoc(this,
                   "Realtime shift takings for mid-shift checks. Final close still uses the Z "
                   "report.",
                   "Cobros del turno para revisión. El cierre final usa el informe Z.",
                   "本班次实时收款，用于班中核对；正式交班仍以 Z 报告为准。"),
        "x-report-intro", content_);
    intro->setFont(posFont(12));
    intro->setStyleSheet("color: #64748B;");
    shiftAddShown(column, intro);
    column->addSpacing(6);
    // These pointers lead into the stored answer and are used within this call only, before it can
    // be replaced.
    std::vector<const ordered_json*> methods;
    const ordered_json& list = shiftJsonMember(*answer, "methods");
    if (list.is_array())
      for (const ordered_json& method : list)
        if (method.is_object()) methods.push_back(&method);
    const ordered_json* cash = nullptr;
    // Finds the first method whose code is "cash" in any letter case, so "CASH" matches too.
    for (const ordered_json* method : methods) {
      const ordered_json& methodCode = shiftJsonMember(*method, "payment_method_code");
      if (methodCode.is_string() &&
          fromUtf8String(methodCode.get<std::string>()).toLower() == u"cash") {
        cash = method;
        break;
      }
    }
    if (shift.is_object()) {
      auto* opening =
          new ShiftReportRow(shiftAdhoc(this, "Opening cash", "Fondo inicial", "备用金"),
                             formatMoneyMinor(shiftJsonInteger(shift, "opening_cash_minor"), code),
                             QFont::Bold, content_);
      opening->setObjectName("x-report-opening-cash");
      shiftAddShown(column, opening);
      // The cash method's figure wins over the shift's. With 15000 on the method and 14000 on the
      // shift, 15000 shows; the shift's figure serves when there is no cash method.
      const qint64 expected = cash ? shiftJsonInteger(*cash, "expected_amount_minor")
                                   : shiftJsonInteger(shift, "expected_cash_minor");
      auto* expectedRow =
          new ShiftReportRow(shiftAdhoc(this, "Expected cash", "Efectivo esperado", "应收现金"),
                             formatMoneyMinor(expected, code), QFont::ExtraBold, content_);
      expectedRow->setObjectName("x-report-expected-cash");
      shiftAddShown(column, expectedRow);
      auto* divider = new QFrame(content_);
      divider->setFrameShape(QFrame::HLine);
      divider->setStyleSheet("color: #E2E8F0;");
      column->addSpacing(4);
      shiftAddShown(column, divider);
      column->addSpacing(4);
    }
    int index = 0;
    for (const ordered_json* method : methods) {
      const ordered_json& displayName = shiftJsonMember(*method, "payment_method_display_name");
      const ordered_json& methodCode = shiftJsonMember(*method, "payment_method_code");
      // A stock method reads in the screen's language, a restaurant's own name as it is.
      const QString stock = posPaymentMethodName(
          posLangCodeOf(this), methodCode.is_null() ? QString() : xText(methodCode),
          displayName.is_null() ? QString() : xText(displayName));
      // Falls back from the stock name to the display name, then the code, then a general word. A
      // method with no stock name, a null display name and the code "voucher" reads "voucher".
      const QString name = !stock.isEmpty()         ? stock
                           : !displayName.is_null() ? xText(displayName)
                           : !methodCode.is_null()  ? xText(methodCode)
                                                   : shiftAdhoc(this, "Method", "Método", "方式");
      const qint64 payments = shiftJsonInteger(*method, "transaction_count");
      const qint64 refunds = shiftJsonInteger(*method, "refund_count");
      QString label = name + QStringLiteral(" · ") + QString::number(payments) + QLatin1Char(' ') +
                      (payments == 1 ? shiftAdhoc(this, "payment", "pago", "笔")
                                     : shiftAdhoc(this, "payments", "pagos", "笔"));
      label += shiftRefundCountSuffix(this, refunds);
      const QString value =
          shiftAdhoc(this, "Opening", "Apertura", "期初") + QLatin1Char(' ') +
          formatMoneyMinor(shiftJsonInteger(*method, "opening_counted_amount_minor"), code) +
          QStringLiteral(" · ") + shiftAdhoc(this, "Net", "Neto", "净收款") + QLatin1Char(' ') +
          formatMoneyMinor(shiftJsonInteger(*method, "net_amount_minor"), code) +
          QStringLiteral(" · ") + shiftAdhoc(this, "Expected", "Esperado", "系统应有") +
          QLatin1Char(' ') +
          formatMoneyMinor(shiftJsonInteger(*method, "expected_amount_minor"), code);
      auto* row = new ShiftReportRow(label, value, QFont::Bold, content_);
      // Numbered from 0 over the methods drawn, so entries filtered out above leave no gap.
      row->setObjectName(QStringLiteral("x-report-method-%1").arg(index++));
      // Shrinks the three amounts to size 13 and keeps the weight given to the row.
      row->valuePart()->setFont(posFont(13, row->valuePart()->font().weight()));
      shiftAddShown(column, row);
      // Added for methods without tips too: the block then hides itself, and shiftAddShown()
      // leaves it hidden.
      shiftAddShown(column, new ShiftTipBreakdown(*method, code, content_));
    }
    // Tests the filtered list, so a list holding nothing but unusable entries also gets this line.
    if (methods.empty()) {
      auto* none = posPlainLabel(shiftAdhoc(this, "No payments in this shift.",
                                            "No hay cobros en este turno.", "本班次暂无收款记录。"),
                                 "x-report-no-payments", content_);
      none->setFont(posFont(14));
      none->setStyleSheet("color: #64748B;");
      shiftAddShown(column, none);
    }
  }
  refit();
}

void XReportDialog::refit() {
  if (!isVisible()) return;
  // The cached sizes must go before placeCard(), or the card would be placed with the height of
  // the previous content.
  shiftRemeasure(content_, this);
  placeCard();
}

// Does nothing without a context widget. An exception while building or awaiting the dialog ends
// here, so the caller resumes as after an ordinary close.
QCoro::Task<> showXReportDialog(QWidget* context, ShiftScreenServices services) {
  if (!context) co_return;
  try {
    auto* dialog = new XReportDialog(context, std::move(services));
    auto waiting = awaitShiftDialog(dialog);
    co_await waiting;
  } catch (...) {
  }
}

}  // namespace pos

#include "moc_x_report_dialog.cpp"
