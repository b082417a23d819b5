/*
 * Turns one snapshot of the profile answer, the session and the terminal's readings into the texts
 * and flags of the page. Small readers pull values out of the JSON and fall back where one is
 * missing or unusable. The merge functions put the session's data in where the answer has no staff
 * or terminal object, and buildProfilePageView combines all of it. Amounts stay integers in minor
 * units until they are formatted, and nothing is kept between calls.
 */
#include "apps/pos/features/profile/application/profile_page_model.h"

#include <QTextBoundaryFinder>
#include <cmath>
#include <limits>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// Treats a null value like a missing key, so the readers below need one check for both. The
// pointer leads into `map` and is good only while that object lives unchanged.
const ordered_json* memberOf(const ordered_json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

// A string gives its bare characters, where dump() would keep the quotes; anything else gives its
// JSON text, so 12 reads "12" and true reads "true".
QString textForm(const ordered_json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// Casting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and
// the rest is clamped first: 1e30 gives 9200000000000000000, -12.9 gives -12.
qint64 truncated(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMax = 9.2e18;  // inside the 64-bit range
  return static_cast<qint64>(std::trunc(std::clamp(value, -kMax, kMax)));
}

// An exact, case-sensitive match: a code that arrives with a stray space grants nothing, since the
// codes are not trimmed on the way here.
bool has(const QStringList& permissions, const char* code) {
  return permissions.contains(QLatin1String(code));
}

// Cuts at a character as the reader sees it, so a surrogate pair or a letter with a combining
// accent is not split. An empty text has no next boundary, the finder returns -1 and the text
// comes back as it is.
QString firstGrapheme(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return end > 0 ? text.left(end) : text;
}

}  // namespace

QString profileText(const ordered_json& map, const char* key, const QString& fallback) {
  const ordered_json* value = memberOf(map, key);
  if (!value) return fallback;
  const QString text = textForm(*value).trimmed();
  // Tested after trimming, so a text of blanks takes the fallback just as a missing key does.
  return text.isEmpty() ? fallback : text;
}

qint64 profileInt(const ordered_json& map, const char* key) {
  const ordered_json* value = memberOf(map, key);
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<qint64>();
  if (value->is_number_unsigned())
    return qint64(qMin<quint64>(value->get<quint64>(), std::numeric_limits<qint64>::max()));
  if (value->is_number_float()) return truncated(value->get<double>());
  // Whatever is not a number is tried as integer text: " 42 " gives 42, while "12.5", true and an
  // object give 0. The caller cannot tell that 0 from a real one.
  bool ok = false;
  const qint64 parsed = textForm(*value).trimmed().toLongLong(&ok);
  return ok ? parsed : 0;
}

QStringList profilePermissions(const ordered_json& staff) {
  QStringList out;
  const ordered_json* list = memberOf(staff, "permissions");
  // A missing or mistyped list means no permissions, which turns off the actions that need a code.
  if (!list || !list->is_array()) return out;
  for (const ordered_json& code : *list) out.push_back(textForm(code));
  return out;
}

QStringList profileRoles(const ordered_json& staff) {
  QStringList out;
  const ordered_json* list = memberOf(staff, "roles");
  if (!list || !list->is_array()) return out;
  for (const ordered_json& role : *list) {
    if (!role.is_object()) continue;
    // The inner call is the fallback of the outer one: a blank name with the code "CASHIER" gives
    // "CASHIER", and with both blank the role is dropped below.
    const QString name = profileText(role, "name", profileText(role, "role_code"));
    if (!name.isEmpty()) out.push_back(name);
  }
  return out;
}

// No report and a report without rows both give an empty list, so callers that must tell them
// apart have to look at `report` itself.
QList<ordered_json> profileMethodRows(const std::optional<ordered_json>& report) {
  QList<ordered_json> rows;
  if (!report) return rows;
  const ordered_json* methods = memberOf(*report, "methods");
  if (!methods || !methods->is_array()) return rows;
  for (const ordered_json& row : *methods) {
    if (!row.is_object()) continue;
    // Keys are re-read as text, so a row keyed in another form still reads.
    ordered_json rekeyed = ordered_json::object();
    for (auto it = row.begin(); it != row.end(); ++it) rekeyed[it.key()] = it.value();
    rows.push_back(std::move(rekeyed));
  }
  return rows;
}

// Saturates instead of wrapping: rows of 12000 and -1500 give 10500, while a sum past the 64-bit
// range stops at its end. Addition overflows only when both operands have the same sign, so the
// sign of `net` alone picks the bound.
qint64 profileXReportNetMinor(const std::optional<ordered_json>& report) {
  qint64 sum = 0;
  for (const ordered_json& row : profileMethodRows(report)) {
    const qint64 net = profileInt(row, "net_amount_minor");
    if (__builtin_add_overflow(sum, net, &sum))
      sum = net > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  }
  return sum;
}

bool profilePrinterConfigured(const std::shared_ptr<const ordered_json>& profile) {
  if (!profile) return false;
  const ordered_json* status = memberOf(*profile, "device_status");
  if (!status || !status->is_object()) return false;
  const ordered_json* configured = memberOf(*status, "printer_configured");
  // The type is tested before the value is read, because get<bool>() throws on anything but a
  // boolean; 1 and "true" count as not configured.
  return configured && configured->is_boolean() && configured->get<bool>();
}

// On the 24-hour clock: 13:05 UTC reads "14:05" on a terminal one hour ahead. An invalid time
// gives an empty text.
QString profileTimeLabel(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// One key is enough for the answer's object to win as a whole. {"staff_no": "7"} is returned as it
// is, so the name and permissions are not filled in from the session.
ordered_json profileMergedStaff(const ordered_json& staff, const PosSessionState& session) {
  if (staff.is_object() && !staff.empty()) return staff;
  ordered_json permissions = ordered_json::array();
  for (const QString& code : session.permissions) permissions.push_back(code.toStdString());
  // The session supplies no roles, job title or expiry here, so the page then shows no role chips
  // and "--" for the other two.
  return {{"display_name", session.staffName.toStdString()},
          {"staff_no", session.staffNo.toStdString()},
          {"permissions", permissions}};
}

// The same whole-object rule as for staff. The keys have to match those the page reads, such as
// "restaurant_name" and "currency".
ordered_json profileMergedTerminal(const ordered_json& terminal, const PosSessionState& session) {
  if (terminal.is_object() && !terminal.empty()) return terminal;
  return {{"id", session.terminalId},
          {"restaurant_id", session.restaurantId},
          {"restaurant_name", session.restaurantName.toStdString()},
          {"name", session.terminalName.toStdString()},
          {"currency", session.currency.toStdString()}};
}

// A null `zhTW` lets the Simplified text serve for Traditional as well; an empty string is a text
// of its own and stays empty.
QString profilePageText(const QString& lang, const char* en, const char* es, const char* zh,
                        const char* zhTW) {
  PosAdhocTexts others;
  others.zhTW = QString::fromUtf8(zhTW ? zhTW : zh);
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh), others);
}

ProfilePageView buildProfilePageView(const ProfilePageInputs& in) {
  const QString& lang = in.lang;
  auto t = [&lang](const char* en, const char* es, const char* zh, const char* zhTW = nullptr) {
    return profilePageText(lang, en, es, zh, zhTW);
  };
  const QString none = QStringLiteral("--");
  const ordered_json staff = profileMergedStaff(in.profile.staff(), in.session);
  const ordered_json terminal = profileMergedTerminal(in.profile.terminal(), in.session);
  // Having a value is what counts as an open shift, even when the object is empty; its amounts are
  // then formatted from 0.
  const std::optional<ordered_json> shift = in.profile.shift();
  const std::optional<ordered_json> report = in.profile.xReport();
  // The terminal's currency comes before the session's. The shift and each payment row may in turn
  // name their own, with this one as their fallback.
  const QString currency = profileText(terminal, "currency", in.session.currency);
  const QStringList permissions = profilePermissions(staff);
  const bool mayReadShift = has(permissions, "cashier.shift.read");
  const QString shiftCurrency = shift ? profileText(*shift, "currency", currency) : currency;
  // A shift without a number is named by its id, such as "#57", or "#0" when that is missing too.
  const QString shiftNo =
      shift ? profileText(*shift, "shift_no",
                          QStringLiteral("#") + QString::number(profileInt(*shift, "id")))
            : QString();

  ProfilePageView view;
  view.title = posT(lang, "nav.profile");
  view.subtitle = t("Current staff / current shift / terminal status",
                    "Empleado actual / turno actual / estado del terminal",
                    "当前员工 / 当前班次 / 终端状态", "當前員工 / 當前班次 / 終端狀態");
  if (in.profile.loadedAt)
    view.updated =
        t("Updated ", "Actualizado ", "已更新 ") + profileTimeLabel(*in.profile.loadedAt);
  view.refreshing = in.profile.refreshing;
  view.loading = in.profile.loading;

  view.online = in.realtimeConnected;
  // The order matters: the page pairs entry i with card i, whose icon was fixed when the page was
  // built.
  view.metrics = {
      {t("Current shift", "Turno actual", "当前班次", "當前班次"),
       shift ? shiftNo : t("Not open", "Sin abrir", "未开班", "未開班")},
      {t("Expected cash", "Efectivo esperado", "应有现金", "應有現金"),
       shift ? formatMoneyMinor(profileInt(*shift, "expected_cash_minor"), shiftCurrency) : none},
      {t("Shift net", "Neto del turno", "班次净额", "班次淨額"),
       report ? formatMoneyMinor(profileXReportNetMinor(report), currency) : none},
      {t("Terminal status", "Estado del terminal", "终端状态", "終端狀態"),
       in.realtimeConnected ? t("Online", "En línea", "在线", "在線")
                            : t("Reconnecting", "Reconectando", "重连中", "重連中")}};

  view.error = in.profile.error;
  const QString name = profileText(staff, "display_name");
  view.avatar = name.isEmpty() ? QStringLiteral("?") : firstGrapheme(name);
  view.displayName =
      name.isEmpty() ? t("Current staff", "Empleado actual", "当前员工", "當前員工") : name;
  view.staffLine = t("Staff ", "Empleado ", "工号 ", "工號 ") +
                   profileText(staff, "staff_no", none) + QStringLiteral(" · ") +
                   profileText(staff, "job_title", none);
  view.roles = profileRoles(staff);
  view.identity = {{t("Restaurant", "Restaurante", "餐厅", "餐廳"),
                    profileText(terminal, "restaurant_name", none)},
                   {t("Terminal", "Terminal", "终端", "終端"), profileText(terminal, "name", none)},
                   {t("Session expires", "La sesión caduca", "会话到期", "會話到期"),
                    profileText(staff, "session_expires_at", none)}};

  // The permission is tested first, so a role without it gets the same notice whether or not a
  // shift is open.
  if (!mayReadShift) {
    view.shiftBody = ProfilePageView::ShiftBody::notPermitted;
    view.shiftNotice =
        t("This role cannot view shift totals. Ask the manager to adjust permissions.",
          "Este rol no puede ver los totales del turno. Pide al encargado que "
          "ajuste los permisos.",
          "当前角色无法查看班次金额，请联系管理员调整权限。",
          "當前角色無法查看班次金額，請聯絡管理員調整權限。");
  } else if (!shift) {
    view.shiftBody = ProfilePageView::ShiftBody::noShift;
    view.shiftNotice =
        t("This terminal has no open shift. Open a shift before taking payments.",
          "Este terminal no tiene turno abierto. Abre un turno antes de cobrar.",
          "本终端没有已开班次，收款前请先开班。", "本終端沒有已開班次，收款前請先開班。");
  } else {
    view.shiftBody = ProfilePageView::ShiftBody::lines;
    view.shiftLines = {
        {t("Shift no.", "Nº de turno", "班次号", "班次號"), shiftNo},
        {t("Opened at", "Abierto a las", "开班时间", "開班時間"),
         profileText(*shift, "opened_at", none)},
        {t("Opening cash", "Efectivo inicial", "开班现金", "開班現金"),
         formatMoneyMinor(profileInt(*shift, "opening_cash_minor"), shiftCurrency)},
        {t("Expected cash", "Efectivo esperado", "应有现金", "應有現金"),
         formatMoneyMinor(profileInt(*shift, "expected_cash_minor"), shiftCurrency)}};
  }

  for (const ordered_json& row : profileMethodRows(report)) {
    const QString n = QString::number(profileInt(row, "transaction_count"));
    const QString m = QString::number(profileInt(row, "refund_count"));
    ProfilePaymentLine line;
    line.method = profileText(row, "payment_method_code", none).toUpper();
    // With 3 payments and 1 refund this reads "3 tx / 1 refunds" in English and "3 笔 / 退款 1" in
    // Chinese, where the closing piece is empty.
    line.counts = n + t(" tx / ", " cobros / ", " 笔 / 退款 ", " 筆 / 退款 ") + m +
                  t(" refunds", " devol.", "", "");
    line.amount = formatMoneyMinor(profileInt(row, "net_amount_minor"),
                                   profileText(row, "currency", currency));
    view.payments.push_back(line);
  }
  view.paymentsEmpty =
      t("No live payment summary is available yet.", "Aún no hay un resumen de pagos en vivo.",
        "暂无实时收款汇总。", "暫無即時收款匯總。");

  const POSLocalQueueSummary queue = in.queue.value_or(POSLocalQueueSummary{});
  // 2 print jobs, 1 sync action and 3 acknowledgements make 6 pending. The failed count is shown
  // beside that sum and not added to it.
  const int pending = queue.pendingPrintJobs + queue.pendingSyncActions + queue.pendingRealtimeAcks;
  const QString pn = QString::number(pending);
  const QString pm = QString::number(queue.needingAttention);
  // The terminal's own reading wins, also when it is false; the profile's device status decides
  // only when there is none.
  const bool printers = in.printersCanPrint.value_or(profilePrinterConfigured(in.profile.profile));
  view.health = {{t("Realtime connection", "Conexión en tiempo real", "实时连接", "即時連線"),
                  in.realtimeConnected ? t("Connected", "Conectado", "已连接", "已連線")
                                       : t("Reconnecting", "Reconectando", "重连中", "重連中")},
                 {t("Pending sync", "Sincronización pendiente", "待同步", "待同步"),
                  pn + t(" tasks · ", " tareas · ", " 个任务 · ", " 個任務 · ") + pm +
                      t(" failed", " fallidas", " 个失败", " 個失敗")},
                 {t("Printer setup", "Impresoras", "打印机设置", "印表機設定"),
                  printers ? t("Configured", "Configurada", "已配置", "已配置")
                           : t("Not configured", "Sin configurar", "未配置", "未配置")},
                 {t("App version", "Versión", "应用版本", "應用版本"), in.version.value_or(none)}};

  const bool hasShift = shift.has_value();
  // Opening needs the absence of a shift and the other three its presence, so they are never
  // offered together. The preview asks for no permission code.
  view.canOpenShift = !hasShift && has(permissions, "cashier.shift.open");
  view.canManageCash = hasShift && has(permissions, "cash_drawer.update");
  view.canPreviewXReport = hasShift;
  view.canCloseShift = hasShift && has(permissions, "cashier.shift.close");
  return view;
}

}  // namespace pos
