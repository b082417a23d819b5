/*
 * Turns a text key, or the recovery reason of a sign-out record, into a message in the language of
 * the given code. Two switches hold the wording, and each case hands its English, Spanish and
 * Chinese strings to pick(), which leaves the choice to posAdhocTextForLang. posLogoutUiLanguage
 * derives such a code from the default locale. Nothing is kept between calls. One reason text
 * quotes a button caption held in the other switch, so those two wordings have to change together.
 */
#include "apps/pos/features/auth/presentation/pos_logout_texts.h"

#include <QLocale>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

// The member order is the order of the strings inside the braces of each case. All three are plain
// const char*, so two swapped languages still compile and show up only on the screen.
struct LogoutTexts {
  const char* en;
  const char* es;
  const char* zh;
};

// The literals hold UTF-8 bytes with accents and Chinese characters, so they go through fromUtf8;
// a Latin-1 conversion would garble them. All three are converted on each call, although one is
// shown.
QString pick(const QString& langCode, const LogoutTexts& t) {
  return posAdhocTextForLang(langCode, QString::fromUtf8(t.en), QString::fromUtf8(t.es),
                             QString::fromUtf8(t.zh));
}

}  // namespace

QString posLogoutText(const QString& langCode, PosLogoutText text) {
  using T = PosLogoutText;
  // There is no default case, so a compiler with switch warnings can point at a new key that has
  // no text yet.
  switch (text) {
    // The text warns against uninstalling because the records still to be recovered sit in the
    // app's own data; removing that data would remove what the retry needs.
    case T::bannerLocalStorageIssue:
      return pick(langCode,
                  {"Sign-out recovery could not be saved safely. Retry; do not uninstall or clear "
                   "app data before recovery.",
                   "No se pudo guardar de forma segura el cierre de sesión. Reintenta; no "
                   "desinstales ni borres los datos antes de recuperarlo.",
                   "无法安全保存退出记录。请重试；恢复前不要卸载应用或清除数据。"});
    // Waiting asks nothing of the staff: the text says the old session is locked here and that the
    // retry comes by itself. bannerNeedsAction is the one that asks for a retry or a call to
    // support.
    case T::bannerWaiting:
      return pick(
          langCode,
          {"The previous session is locked on this device. Server sign-out is pending and "
           "will retry when connected.",
           "La sesión anterior está bloqueada en este dispositivo. El cierre en el servidor "
           "está pendiente y se reintentará al conectar.",
           "之前的会话已在本机锁定，正在等待服务器确认退出。联网后将自动重试。"});
    case T::bannerNeedsAction:
      return pick(langCode,
                  {"A previous sign-out is not confirmed by the server. Retry or contact support.",
                   "El servidor no ha confirmado un cierre de sesión anterior. Reintenta o "
                   "contacta con soporte.",
                   "之前的会话退出尚未获服务器确认，需要重试或联系支持。"});
    case T::details:
      return pick(langCode, {"Review details", "Ver detalles", "核对详情"});
    case T::retry:
      return pick(langCode, {"Retry", "Reintentar", "重试"});
    // posLogoutReasonText quotes this caption word for word in its currentTerminalCredential case,
    // in all three languages. A change here has to be made there too, or the message names a
    // button that does not exist.
    case T::verify:
      return pick(langCode,
                  {"Verify with this terminal", "Verificar con este terminal", "用当前终端验证"});
    case T::confirmTitle:
      return pick(langCode,
                  {"Verify sign-out with this terminal?", "¿Verificar el cierre con este terminal?",
                   "用当前终端重新验证退出？"});
    // This text sets out the limits of the action before it is confirmed: same terminal, paired
    // again, with the current staff session untouched. It has to agree with the differentTerminal
    // and differentService reasons, which tell staff that this verification cannot process their
    // record.
    case T::confirmText:
      return pick(
          langCode,
          {"Use after re-pairing this same terminal. Its current credential will verify the "
           "original staff sessions saved on this device. Your current staff session and business "
           "records stay unchanged. Records from other terminals or without verifiable evidence "
           "still need support.",
           "Úsalo tras volver a vincular este mismo terminal. Su credencial actual verificará las "
           "sesiones anteriores guardadas aquí. Tu sesión actual y los datos del negocio no "
           "cambian. Los registros de otros terminales o sin pruebas verificables requieren "
           "soporte.",
           "仅在同一终端已重新配对后使用。将用当前终端凭据核验本机保存的原员工会话，不退出当前员工"
           "、"
           "不更改营业记录。其他终端或无法核实的记录仍需联系支持。"});
    case T::cancel:
      return pick(langCode, {"Cancel", "Cancelar", "取消"});
    case T::confirm:
      return pick(langCode, {"Verify and retry", "Verificar y reintentar", "验证并重试"});
    case T::stripWaiting:
      return pick(langCode, {"A previous logout awaits server confirmation.",
                             "Una salida anterior espera confirmación del servidor.",
                             "之前的退出正在等待服务器确认。"});
    // Both strip texts describe a logout that is still open. This one adds that the record is
    // retained, so that "needs review" is not read as lost data.
    case T::stripReview:
      return pick(langCode,
                  {"A previous logout needs review. Its record is retained.",
                   "Hay una salida anterior pendiente de revisión. Se conserva el registro.",
                   "之前的退出尚待核对，原记录已保留。"});
    case T::dialogTitle:
      return pick(langCode,
                  {"Previous sign-out review", "Revisión de salidas anteriores", "旧退出记录核对"});
    case T::unavailable:
      return pick(
          langCode,
          {"The review is unavailable. Check the current login and device storage, then "
           "retry. Original records are retained.",
           "No se puede revisar ahora. Comprueba la sesión y el almacenamiento y reintenta. "
           "Se conservan los registros.",
           "暂时无法核对，请确认当前登录和设备存储后重试。原记录已保留。"});
    // The review reads records and submits nothing, and the text says so, because the banner
    // beside it has actions that do retry a sign-out.
    case T::intro:
      return pick(langCode, {"This review does not submit sign-out or change the current login.",
                             "Esta revisión no envía salidas ni cambia la sesión actual.",
                             "这里只核对记录，不提交退出，也不改变当前登录。"});
    case T::none:
      return pick(langCode, {"No previous sign-out awaits confirmation.",
                             "No hay salidas anteriores pendientes.", "没有待确认的旧退出记录。"});
    case T::held:
      return pick(langCode,
                  {"Some sign-out records could not be saved safely. Retain app data and contact "
                   "support.",
                   "No se pudieron guardar algunas salidas. Conserva los datos y contacta con "
                   "soporte.",
                   "还有未能安全保存的退出记录，请保留应用数据并联系支持。"});
    // These captions are bare words without a colon, number or placeholder. The value, such as the
    // count of attempts, has to be joined to them by whoever shows the line.
    case T::cardTitle:
      return pick(langCode, {"Record", "Registro", "记录"});
    case T::serviceLine:
      return pick(langCode, {"Original service", "Servicio original", "原服务"});
    case T::terminalLine:
      return pick(langCode, {"Original terminal", "Terminal original", "原终端"});
    case T::attemptsLine:
      return pick(langCode, {"Retry attempts", "Reintentos", "已重试次数"});
    case T::reviewAgain:
      return pick(langCode, {"Review again", "Revisar de nuevo", "重新核对"});
    case T::close:
      return pick(langCode, {"Close", "Cerrar", "关闭"});
  }
  // Reached only with a value outside the enum, for example one cast from a number. The empty
  // string gives that case a defined result; without the return the function would run off its
  // end.
  return {};
}

QString posLogoutReasonText(const QString& langCode, POSLogoutRecoveryReason reason) {
  using R = POSLogoutRecoveryReason;
  // As in posLogoutText, the missing default lets the compiler report a new reason without a text.
  switch (reason) {
    case R::unreadableEnvelope:
      return pick(langCode,
                  {"The original record cannot be read. It is retained; contact support.",
                   "No se puede leer el registro original. Se conserva; contacta con soporte.",
                   "原记录格式无法读取，记录已保留，请联系支持。"});
    case R::decryptionUnavailable:
      return pick(langCode, {"The original sign-out information cannot be decrypted. It is "
                             "retained; contact support.",
                             "No se puede descifrar la salida original. Se conserva; contacta con "
                             "soporte.",
                             "原退出信息暂时无法解密，记录已保留，请联系支持。"});
    // Two different causes share one message: for the staff the outcome is the same, no sign-out
    // was sent and support has to look at it.
    case R::invalidSnapshot:
    case R::scopeMismatch:
      return pick(langCode, {"The original sign-out cannot be verified. No sign-out was sent; "
                             "contact support.",
                             "No se puede verificar la salida original. No se envió ninguna "
                             "salida; contacta con soporte.",
                             "原退出信息无法核实，未执行退出；请联系支持。"});
    case R::currentStaffProtected:
      return pick(langCode, {"This record matches the current login. The current session is "
                             "protected; no sign-out was sent.",
                             "El registro corresponde al acceso actual. Se protege la sesión; no "
                             "se envió la salida.",
                             "此记录对应当前登录，已保护当前会话，未执行退出。"});
    // The address and the terminal have separate texts, here and in the next case, so that support
    // learns which of the two does not match. Both rule out verification with the current
    // terminal.
    case R::differentService:
      return pick(langCode, {"This record belongs to a different service address. "
                             "Current-terminal verification cannot process it; contact support.",
                             "El registro pertenece a otra dirección de servicio. Este terminal no "
                             "puede verificarlo; contacta con soporte.",
                             "来自不同服务地址，不能使用当前终端授权核对；请联系支持。"});
    case R::differentTerminal:
      return pick(langCode, {"This record belongs to another terminal. Current-terminal "
                             "verification cannot process it; contact support.",
                             "El registro pertenece a otro terminal. Este terminal no puede "
                             "verificarlo; contacta con soporte.",
                             "来自其他终端，不能使用当前终端授权核对；请联系支持。"});
    // With an unchanged credential the plain retry is the right step, so this text points to the
    // retry in the notice, while the next case, with a newer credential, points to the verify
    // button.
    case R::originalCredential:
      return pick(langCode, {"The original terminal credential is unchanged. Retry the original "
                             "sign-out from the notice.",
                             "La autorización del terminal no ha cambiado. Reintenta la salida "
                             "original desde el aviso.",
                             "原终端授权与当前一致，可从提示栏重试原退出。"});
    // The words in quotation marks are the caption of PosLogoutText::verify and must stay
    // identical to it in each language.
    case R::currentTerminalCredential:
      return pick(langCode, {"This terminal has a newer credential. Choose “Verify with this "
                             "terminal” in the notice.",
                             "Este terminal tiene una autorización nueva. Elige «Verificar con "
                             "este terminal» en el aviso.",
                             "同一终端的授权已更新，可从提示栏选择“用当前终端验证”。"});
    case R::awaitingOriginalRetry:
      return pick(langCode, {"The original sign-out awaits confirmation. Retry it from the notice.",
                             "La salida original espera confirmación. Reintenta desde el aviso.",
                             "原退出等待再次确认，可从提示栏重试。"});
  }
  return {};
}

QString posLogoutUiLanguage() {
  // QLocale() is the application's default locale, which is the system's unless setDefault changed
  // it. Only the language counts, not script or country: zh_TW gives "zh-CN" and es_MX gives "es".
  switch (QLocale().language()) {
    case QLocale::Chinese:
      return QStringLiteral("zh-CN");
    case QLocale::Spanish:
      return QStringLiteral("es");
    // Any other language falls to English, so a French locale gives "en" and never an empty code.
    default:
      return QStringLiteral("en");
  }
}

}  // namespace pos
