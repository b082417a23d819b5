// The receipts pane: route states, the restaurant's footer note and this terminal's reprint
// switch, with the load, save and refund-route actions.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "apps/pos/features/appearance/presentation/appearance_panes.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// A receipt failure by its code and message; any other error by its own safe text.
QString receiptErrorText(QStringView lang, std::exception_ptr error) {
  // Rethrowing the captured pointer lets the catch clauses sort the error by type. The receipt
  // failure has to come first, because the catch-all after it takes everything else.
  try {
    std::rethrow_exception(error);
  } catch (const POSReceiptSettingsFailure& failure) {
    return posApiErrorText(lang, failure.code(), failure.message());
  } catch (...) {
    return terminalHealthErrorText(lang, std::current_exception());
  }
}

}  // namespace

// Picks one of three literals by the dialog's language. The arguments are decoded as UTF-8 since
// the Chinese and Spanish ones hold non-ASCII characters.
QString ReceiptsPane::text(const char* en, const char* es, const char* zh) const {
  return posAdhocTextForLang(environment_.langCode, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// Builds both pages once and then only calls render(); no load is started here. Since loading_
// begins as true, the spinner page is what shows until loadReceiptSettings() ends. Callbacks are
// connected after all the widgets exist, because render() touches every one of them.
ReceiptsPane::ReceiptsPane(const AppearanceDialogEnvironment& environment,
                           AppearanceMessage message, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      message_(std::move(message)),
      footer_(new PosTextEditingController({}, this)),
      pages_(new QStackedWidget(this)) {
  setObjectName("receipts-pane");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pages_);

  auto* loadingPage = new QWidget(pages_);
  auto* loadingLayout = new QVBoxLayout(loadingPage);
  auto* spinner = new PosProgressIndicator(loadingPage);
  spinner->setObjectName("receipts-loading");
  loadingLayout->addStretch();
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
  loadingLayout->addStretch();
  // This page must be added first: render() picks the pages by index, 0 for the spinner and 1 for
  // the form.
  pages_->addWidget(loadingPage);

  auto* formPage = new QWidget(pages_);
  auto* column = new QVBoxLayout(formPage);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(settingsPaneTitle(
      text("Receipts", "Tickets", "票据"),
      text("Restaurant receipt templates are saved centrally; route status comes from Kelvorn "
           "settings.",
           "Las plantillas se guardan de forma central y las rutas provienen de Kelvorn.",
           "门店票据模板由服务器统一保存；打印路由状态来自商户后台配置。")));
  auto* scroll = new QScrollArea(formPage);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it together with the rows parented to it.
  auto* list = new QWidget;
  list->setObjectName("receipts-list");
  list->setStyleSheet("#receipts-list { background: transparent; }");
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 4, 0);
  rows->setSpacing(10);
  // Starts with no text; render() fills it from error_ and hides it, along with the retry button,
  // while error_ is empty.
  errorCard_ = new SettingsHintCard(SettingsGlyph::error, {}, list);
  errorCard_->setObjectName("receipts-error");
  rows->addWidget(errorCard_);
  auto* retry = new SettingsActionButton(SettingsGlyph::refresh,
                                         posT(environment_.langCode, "common.retry"), false, list);
  retry->setObjectName("receipts-retry");
  retry_ = retry;
  rows->addWidget(retry_, 0, Qt::AlignLeft);
  const QString ready = text("Configured", "Configurado", "已配置");
  const QString missing = text("Not configured", "Sin configurar", "未配置");
  struct RouteText {
    SettingsGlyph glyph;
    QString title, body;
  };
  // The order here is customer, guest check, production, refund. The object names below and the
  // flags array in render() are matched to it by index, so a route added or moved in one place has
  // to change in all three, as does the count in the loop.
  const RouteText routeTexts[] = {
      {SettingsGlyph::receipt,
       text("Checkout receipt route", "Ruta del recibo de cobro", "结账小票路由"),
       text("Checkout receipts are routed to the configured printer.",
            "Los tickets de cobro se envían a la impresora configurada.",
            "结账小票由门店打印路由发送到指定打印机。")},
      {SettingsGlyph::receipt,
       text("Guest check route", "Ruta de cuenta del cliente", "顾客账单路由"),
       text("Pre-payment guest checks use the front receipt printer.",
            "La cuenta previa al pago usa la impresora de recepción.",
            "后付顾客结账前的账单使用前台小票打印机。")},
      {SettingsGlyph::route,
       text("Kitchen and added-item routes", "Rutas de cocina y añadidos", "厨房单与加菜单路由"),
       text("New items are routed by production station to avoid duplicates.",
            "Los nuevos artículos se enrutan por estación para evitar duplicados.",
            "按出品档口路由增量菜品，避免重复制作。")},
      {SettingsGlyph::receipt,
       text("Refund receipt route", "Ruta de ticket de devolución", "退款小票路由"),
       text("Successful refunds use the restaurant refund receipt route.",
            "Los reembolsos usan la ruta de ticket configurada.",
            "退款成功后按门店路由生成退款凭证。")},
  };
  const char* routeNames[] = {"receipts-route-customer", "receipts-route-guest-check",
                              "receipts-route-production", "receipts-route-refund"};
  for (int i = 0; i < 4; ++i) {
    auto* route = new ReceiptRouteStatusRow(routeTexts[i].glyph, routeTexts[i].title,
                                            routeTexts[i].body, ready, missing, list);
    route->setObjectName(routeNames[i]);
    rows->addWidget(route);
    routes_.append(route);
  }
  routeButton_ = new SettingsActionButton(
      SettingsGlyph::link,
      text("Use customer receipt printer", "Usar impresora de cliente", "使用顾客小票打印机"),
      false, list);
  routeButton_->setObjectName("receipts-use-customer-printer");
  rows->addWidget(routeButton_, 0, Qt::AlignRight);
  footerSwitch_ = new SettingsSwitchRow(
      SettingsGlyph::receipt,
      text("Show receipt footer note", "Mostrar nota al pie", "显示小票底部备注"),
      text("After saving, it applies to customer receipts generated by the server.",
           "Al guardar, se aplica a tickets generados por el servidor.",
           "保存后应用于门店服务端生成的顾客小票。"),
      list);
  footerSwitch_->setObjectName("receipts-footer-switch");
  rows->addWidget(footerSwitch_);
  reprintSwitch_ = new SettingsSwitchRow(
      SettingsGlyph::print, text("Allow reprint", "Permitir reimpresión", "允许补打"),
      text("Keep reprint actions in order details and audit them.",
           "Permite reimprimir desde el pedido con auditoría.",
           "订单详情中保留补打入口，补打操作会记录审计。"),
      list);
  reprintSwitch_->setObjectName("receipts-reprint-switch");
  rows->addWidget(reprintSwitch_);
  PosVirtualInputFieldOptions field;
  field.keyboardType = PosVirtualKeyboardType::text;
  field.decoration.labelText =
      text("Receipt footer note", "Nota al pie del ticket", "小票底部备注");
  field.decoration.hintText = text("Example: Gracias por su visita",
                                   "Ejemplo: Gracias por su visita", "例如：Gracias por su visita");
  // The field limits typing, while the changed handler below cleans whatever reaches the
  // controller by any other way, such as setText() from a loaded footer.
  field.maxLength = kPosReceiptFooterMaxLength;
  field.maxLines = 2;
  footerField_ = new PosVirtualInputField(footer_, field, list);
  footerField_->setObjectName("receipts-footer-field");
  rows->addWidget(footerField_);
  rows->addStretch();
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  auto* bottom = new QHBoxLayout;
  note_ = new QLabel(formPage);
  note_->setObjectName("receipts-note");
  note_->setWordWrap(true);
  note_->setFont(posFont(12));
  note_->setStyleSheet("color: #64748B;");
  bottom->addWidget(note_, 1);
  save_ = new SettingsActionButton(
      SettingsGlyph::save, text("Save receipt settings", "Guardar configuración", "保存票据设置"),
      true, formPage);
  save_->setObjectName("receipts-save");
  bottom->addWidget(save_);
  column->addLayout(bottom);
  pages_->addWidget(formPage);

  // The note keeps no line breaks or control characters and at most 120 characters.
  connect(footer_, &PosTextEditingController::changed, this, [this] {
    // The text is written back only when cleaning altered it. Without that comparison the handler
    // would set the text on every change, and would call itself again if setText() reports a
    // change too.
    const QString kept = posReceiptFooterText(footer_->text(), false);
    if (kept != footer_->text()) footer_->setText(kept);
  });
  connect(footerSwitch_, &SettingsSwitchRow::toggled, this, [this](bool value) {
    // Nothing has to be undone when the user lacks permission: SettingsSwitchRow has already put
    // its switch back before it emits, so leaving footerEnabled_ alone keeps the old value on
    // screen.
    if (!canUpdate_) return;
    footerEnabled_ = value;
    render();
  });
  // There is no permission check here, because this value is a preference of the terminal and is
  // not sent with the restaurant's settings. It is only stored when the user saves.
  connect(reprintSwitch_, &SettingsSwitchRow::toggled, this, [this](bool value) {
    reprintEnabled_ = value;
    render();
  });
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    // loadReceiptSettings() does not set loading_ itself, so it is set here. Rendering before the
    // call switches to the spinner page, which also takes the retry button out of reach while the
    // load runs.
    loading_ = true;
    error_.clear();
    render();
    loadReceiptSettings();
  });
  // The returned task is dropped on purpose in these handlers: a QCoro task starts at once and
  // runs on without its Task object. It can therefore outlive the pane, which is why each action
  // guards itself with a QPointer.
  connect(save_, &QAbstractButton::clicked, this, [this] { saveReceiptSettings(); });
  connect(routeButton_, &QAbstractButton::clicked, this, [this] { enableRefundReceiptRoute(); });
  render();
}

// Copies the pane's fields into its widgets, so each change to a field must be followed by a call
// to it. The footer text is the exception: it lives in the footer_ controller and is not touched
// here.
void ReceiptsPane::render() {
  pages_->setCurrentIndex(loading_ ? 0 : 1);
  errorCard_->setVisible(!error_.isEmpty());
  errorCard_->setText(error_);
  retry_->setVisible(!error_.isEmpty());
  const bool flags[] = {customerRoute_, guestCheckRoute_, productionRoute_, refundRoute_};
  for (int i = 0; i < routes_.size(); ++i) routes_[i]->setReady(flags[i]);
  // Offered only while the refund route is missing and the user may edit. Only apply() sets
  // canUpdate_, and it fills lastStored_ as well, so the button cannot be pressed before there is
  // a stored footer to send.
  routeButton_->setVisible(!refundRoute_ && canUpdate_);
  routeButton_->setEnabled(!saving_);
  footerSwitch_->setValue(footerEnabled_);
  reprintSwitch_->setValue(reprintEnabled_);
  // Turning the footer off only disables the field. Its text stays and is still sent on the next
  // save.
  footerField_->setEnabled(canUpdate_ && footerEnabled_);
  note_->setText(
      canUpdate_
          ? text("The footer is restaurant-wide. Manage printer routes in Kelvorn; fiscal "
                 "documents follow compliance settings.",
                 "El pie se aplica a toda la tienda. Gestiona rutas en Kelvorn; "
                 "documentos fiscales siguen cumplimiento.",
                 "小票备注为门店级设置；打印路由请在商户后台维护。税务票据仍以财政合规配置为准。")
          : text("You can view receipt status. Manager permission is required to edit "
                 "the footer.",
                 "Puedes ver el estado. Se requiere permiso de gerente para editar el "
                 "pie.",
                 "当前账号可查看门店票据状态；修改小票备注需要主管权限。"));
  // error_ is set by failed loads only, so saving is blocked while the form may hold defaults
  // instead of the restaurant's values. A failed save is reported through message_ and leaves the
  // button usable for another try.
  save_->setEnabled(!saving_ && error_.isEmpty());
  save_->setBusy(saving_);
}

// Takes over a complete answer from the server, including the permission. The cleaned footer goes
// into both the field and lastStored_, so right after a load the form and the stored copy agree.
void ReceiptsPane::apply(const POSReceiptSettings& settings) {
  canUpdate_ = settings.canUpdate;
  footerEnabled_ = settings.footerEnabled;
  customerRoute_ = settings.customerReceiptRouteReady;
  guestCheckRoute_ = settings.guestCheckRouteReady;
  productionRoute_ = settings.productionRouteReady;
  refundRoute_ = settings.refundReceiptRouteReady;
  const QString footer = posReceiptFooterText(settings.footerText);
  footer_->setText(footer);
  lastStored_ = {settings.footerEnabled, footer};
}

// Asks the environment anew on each call, so that a load or save works with the session as it is
// at that moment. Without a provider it returns a default-constructed service.
POSReceiptSettingsService ReceiptsPane::currentService() const {
  return environment_.receiptService ? environment_.receiptService() : POSReceiptSettingsService();
}

// Common end of both saving actions, for success and failure alike. It touches members, so callers
// reach it only through a QPointer that is still set.
void ReceiptsPane::finishSaving(const QString& shown) {
  if (message_) message_(shown);
  saving_ = false;
  render();
}

// Reads the terminal's reprint preference first and the restaurant's settings second. Results wait
// in locals and reach the fields only after self has been checked, because the pane can be
// destroyed during either await.
QCoro::Task<> ReceiptsPane::loadReceiptSettings() {
  QPointer<ReceiptsPane> self(this);
  // These copies are needed after an await, when members may be gone: the shared pointer keeps the
  // store alive while it is read, and lang is used in the catch block before self is checked.
  auto preferences = environment_.preferences;
  const QString lang = environment_.langCode;
  bool reprint = true;
  try {
    if (preferences) {
      auto reading = preferences->getBool(QString::fromLatin1(kPosReceiptReprintPreference));
      // A preference that was never stored comes back empty and counts as true, so reprinting is
      // allowed until someone turns it off.
      reprint = (co_await reading).value_or(true);
    }
  } catch (...) {
    reprint = true;  // an unreadable preference reads as its default
  }
  if (!self) co_return;
  const POSReceiptSettingsService service = currentService();
  // Without a restaurant or a client there is nobody to ask, so the server call is skipped. The
  // local preference has been read by now and is still shown.
  if (service.restaurantId() <= 0 || !service.hasClient()) {
    reprintEnabled_ = reprint;
    error_ = text("This terminal is not signed into a restaurant. Sign in and retry.",
                  "Este terminal no ha iniciado sesión en un restaurante. Inicia sesión y "
                  "reintenta.",
                  "当前终端尚未完成门店登录，请重新登录后重试。");
    loading_ = false;
    render();
    co_return;
  }
  // Stays empty when load() throws, which is how the code below tells success from failure even if
  // the failure text were empty.
  std::optional<POSReceiptSettings> loaded;
  QString failure;
  try {
    auto loading = service.load();
    loaded = co_await loading;
  } catch (...) {
    failure = receiptErrorText(lang, std::current_exception());
  }
  if (!self) co_return;
  reprintEnabled_ = reprint;
  if (loaded) {
    apply(*loaded);
    error_.clear();
  } else {
    // The fields from an earlier load are kept. Only the error card, the retry button and the
    // disabled save button show that they were not refreshed.
    error_ = failure;
  }
  loading_ = false;
  render();
}

QCoro::Task<> ReceiptsPane::saveReceiptSettings() {
  // Both saving actions test and set the same flag, so a second press, or a press on the other
  // button, does nothing while one is under way.
  if (saving_) co_return;
  QPointer<ReceiptsPane> self(this);
  saving_ = true;
  render();
  auto preferences = environment_.preferences;
  const QString lang = environment_.langCode;
  // The form is copied before the first await, so what is sent is what the user saw when pressing
  // Save, whatever is changed meanwhile.
  const bool canUpdate = canUpdate_;
  const bool footerEnabled = footerEnabled_;
  const bool reprint = reprintEnabled_;
  const QString footer = footer_->text();
  const POSReceiptSettingsService service = currentService();
  // Made before awaiting: the pane may be gone when the answer comes.
  const QString savedText =
      canUpdate
          ? text("Restaurant receipt settings saved",
                 "Configuración de tickets del restaurante guardada", "门店票据设置已保存")
          : text("This terminal reprint preference was saved",
                 "Preferencia de reimpresión guardada en este terminal", "本终端补打偏好已保存");
  QString shown;
  try {
    // Without the permission the server is not called at all; only the reprint preference is
    // written, and savedText says just that.
    if (canUpdate) {
      auto saving = service.save(footerEnabled, footer);
      const POSReceiptSettings saved = co_await saving;
      // Only the updates to the form depend on the pane. If it was closed during the request, the
      // code carries on and still writes the reprint preference through its own copy of the store.
      if (self) {
        footerEnabled_ = saved.footerEnabled;
        customerRoute_ = saved.customerReceiptRouteReady;
        guestCheckRoute_ = saved.guestCheckRouteReady;
        productionRoute_ = saved.productionRouteReady;
        refundRoute_ = saved.refundReceiptRouteReady;
        const QString stored = posReceiptFooterText(saved.footerText);
        footer_->setText(stored);
        lastStored_ = {saved.footerEnabled, stored};
      }
    }
    // Runs only after the server save has succeeded or was not needed. If that save throws,
    // control jumps to the catch block and the preference stays as it was.
    if (preferences) {
      auto writing =
          preferences->setBool(QString::fromLatin1(kPosReceiptReprintPreference), reprint);
      co_await writing;
    }
    shown = savedText;
  } catch (...) {
    shown = receiptErrorText(lang, std::current_exception());
  }
  if (self) self->finishSaving(shown);
}

// Saves again with the third argument set, which asks for the refund route. For example, with
// "Gracias" stored and "Hola" typed but not saved, the request carries "Gracias" and the field
// still shows "Hola" afterwards.
QCoro::Task<> ReceiptsPane::enableRefundReceiptRoute() {
  if (saving_) co_return;
  QPointer<ReceiptsPane> self(this);
  saving_ = true;
  render();
  const QString lang = environment_.langCode;
  // Only the footer as stored goes with the request: unsaved edits stay in the form.
  const Footer stored = lastStored_;
  const POSReceiptSettingsService service = currentService();
  const QString routedText = text(
      "Refund receipts now use the customer receipt printer and will queue after a "
      "successful refund.",
      "Los recibos de reembolso usarán la impresora de clientes y se pondrán en cola "
      "tras un reembolso correcto.",
      "退款小票已使用顾客小票打印机；退款成功后将自动排队打印。");
  QString shown;
  try {
    auto saving = service.save(stored.enabled, stored.text, true);
    const POSReceiptSettings saved = co_await saving;
    // Only route flags are taken from the answer. Copying the footer too would overwrite the edits
    // that were held back above.
    if (self) {
      refundRoute_ = saved.refundReceiptRouteReady;
      customerRoute_ = saved.customerReceiptRouteReady;
      guestCheckRoute_ = saved.guestCheckRouteReady;
    }
    shown = routedText;
  } catch (...) {
    shown = receiptErrorText(lang, std::current_exception());
  }
  if (self) self->finishSaving(shown);
}

}  // namespace pos
