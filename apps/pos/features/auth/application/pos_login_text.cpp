/*
 * Turns a message key into the sentence an auth screen shows, in English, Spanish or one of two
 * Chinese scripts. A constant table holds one row per key, and both functions find the row by
 * using the enum value as an index, so the order of the table and that of PosLoginText have to
 * change together. posLoginText() copies the four texts of a row, completes the two failure
 * messages with an optional error code and a final stop, and leaves the choice of language to
 * posAdhocTextForLang(). Nothing is stored between calls.
 */
#include "apps/pos/features/auth/application/pos_login_text.h"

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

// One row of the table: a key's name and its wording in four variants. Several texts state facts
// about what has just happened, for example that nothing was unpaired, that saved details were not
// overwritten or that one automatic retry took place. A change in the behaviour behind such a key
// therefore needs a change in all four texts, and a caller may pick the key only when its
// statement holds.
struct Texts {
  // Has to match the spelling of the enumerator, because posLoginTextName() builds its result from
  // it and no compiler check ties the two together. It is read as Latin-1, so it should stay plain
  // ASCII.
  const char* name;
  // The texts are zero-terminated UTF-16 literals, which lets QString::fromUtf16() find their end
  // without a stored length. None of the four may be null or left out of a row, since
  // posLoginText() reads all of them on each call, whatever the language.
  const char16_t* en;
  const char16_t* es;
  // The two Chinese texts are worded separately and not converted from one another: the activation
  // code, for instance, is 激活码 here and 啟用碼 in zhTW. An edit to one has to be carried over to the
  // other by hand.
  const char16_t* zhCN;
  const char16_t* zhTW;
};

// The failure texts carry their error code just before the final stop.
constexpr Texts kTexts[] = {
    {"selectStore", u"Select an activated restaurant first.",
     u"Selecciona primero una tienda activada.", u"请先选择已激活的门店。",
     u"請先選擇已啟用的門店。"},
    {"selectionChanged",
     u"Another window changed the restaurant, terminal, or signed-in staff. Nothing was unpaired. "
     u"Reload the page or reopen the app, then check the current restaurant before trying again.",
     u"Otra ventana cambió el restaurante, el terminal o el empleado. No se ha desvinculado nada. "
     u"Recarga la página o vuelve a abrir la aplicación y comprueba el restaurante antes de "
     u"reintentarlo.",
     u"另一窗口已更改门店、终端或登录身份，本次未执行解绑。请刷新页面或重新打开应用，核对当前门店后"
     u"再操作。",
     u"另一視窗已更改門店、終端或登入身分，本次未執行解除綁定。請重新整理頁面或重新開啟應用程式，確"
     u"認目前門店後再操作。"},
    {"restoreChanged",
     u"Another window is changing sign-in or terminal details. Identity has not been restored. "
     u"Reload the page or reopen the app shortly. Saved details were not overwritten.",
     u"Otra ventana está cambiando los datos de acceso o del terminal. No se ha restaurado la "
     u"identidad. Recarga la página o vuelve a abrir la aplicación en breve. No se sobrescribieron "
     u"los datos guardados.",
     u"另一窗口正在更改登录或终端信息，暂未恢复身份。请稍后刷新页面或重新打开应用。已保存的信息未被"
     u"覆盖。",
     u"另一視窗正在更改登入或終端資訊，暫未恢復身分。請稍後重新整理頁面或重新開啟應用程式。已儲存的"
     u"資訊未被覆寫。"},
    {"pinRequired", u"Enter staff number and a 6-digit PIN.",
     u"Introduce el número de empleado y el PIN de 6 dígitos.", u"请输入工号和 6 位 PIN。",
     u"請輸入工號和 6 位 PIN。"},
    {"passwordRequired", u"Enter account and password.", u"Introduce la cuenta y la contraseña.",
     u"请输入账号和密码。", u"請輸入帳號和密碼。"},
    {"network",
     u"Cannot connect to the server. Check network, server address, and device connectivity.",
     u"No se puede conectar al servidor. Revisa la red, la dirección del servidor y la conexión "
     u"del dispositivo.",
     u"无法连接服务器，请检查网络、服务器地址和设备连接。",
     u"無法連線伺服器，請檢查網路、伺服器位址和裝置連線。"},
    {"networkAfterRetry",
     u"The login service could not be reached after one automatic retry. Check the connection and "
     u"try again; this does not unbind the terminal.",
     u"No se pudo conectar con el servicio de acceso tras un reintento automático. Revisa la "
     u"conexión e inténtalo de nuevo; el terminal no se desvincula.",
     u"登录服务连接失败，系统已自动重试一次。请确认网络稳定后再试，终端绑定不会因此失效。",
     u"登入服務連線失敗，系統已自動重試一次。請確認網路穩定後再試，終端綁定不會因此失效。"},
    {"networkOutcomeUnknown",
     u"The server response was interrupted, so this login result is unknown. Wait briefly before "
     u"trying again; do not tap repeatedly.",
     u"La respuesta del servidor se interrumpió y no se puede confirmar el resultado. Espera un "
     u"momento antes de intentarlo de nuevo; no pulses repetidamente.",
     u"服务器响应中断，本次登录结果无法确认。请稍候再试，不要快速连续点击。",
     u"伺服器回應中斷，本次登入結果無法確認。請稍候再試，不要快速連續點擊。"},
    {"rateLimited", u"Too many login attempts. Try again later.",
     u"Demasiados intentos de acceso. Inténtalo más tarde.", u"登录尝试过多，请稍后再试。",
     u"登入嘗試過多，請稍後再試。"},
    {"terminalUnavailable",
     u"This POS terminal does not exist, is disabled, or its credentials expired. Unbind this "
     u"device, then ask the manager to confirm the terminal name in Kelvorn admin or activate this "
     u"device again.",
     u"Este terminal POS no existe, está desactivado o sus credenciales caducaron. Desvincula este "
     u"dispositivo y pide al encargado confirmar el nombre del terminal en Kelvorn o activarlo de "
     u"nuevo.",
     u"当前 POS "
     u"终端不存在、已停用或凭证已过期。请先解绑本设备，再让管理员在商户后台确认终端名称或重新激活"
     u"。",
     u"目前 POS "
     u"終端不存在、已停用或憑證已過期。請先解除綁定本裝置，再請管理員在商戶後台確認終端名稱或重新啟"
     u"用。"},
    {"permission",
     u"This staff member does not have POS access. Assign cashier, manager, or POS permissions in "
     u"Kelvorn admin.",
     u"Este empleado no tiene acceso al POS. Asigna permisos de cajero, encargado o POS en "
     u"Kelvorn.",
     u"当前员工没有 POS 访问权限。请在商户后台分配收银员、店长或 POS 权限。",
     u"目前員工沒有 POS 存取權限。請在商戶後台分配收銀員、店長或 POS 權限。"},
    {"pinInvalid",
     u"Staff number or 6-digit PIN is incorrect. Confirm this terminal is bound to the restaurant "
     u"and the staff member has activated their PIN.",
     u"El número de empleado o el PIN de 6 dígitos no es correcto. Confirma que este terminal está "
     u"vinculado al restaurante y que el empleado activó su PIN.",
     u"工号或 6 位 PIN 不正确。请确认此终端已绑定当前门店，且员工已启用 PIN。",
     u"工號或 6 位 PIN 不正確。請確認此終端已綁定目前門店，且員工已啟用 PIN。"},
    {"passwordInvalid",
     u"Account or password is incorrect. Confirm the staff account is active and has POS access.",
     u"La cuenta o la contraseña no es correcta. Confirma que la cuenta del empleado está activa y "
     u"tiene acceso al POS.",
     u"账号或密码不正确。请确认员工账号已启用并拥有 POS 访问权限。",
     u"帳號或密碼不正確。請確認員工帳號已啟用並擁有 POS 存取權限。"},
    {"activationCodeRequired", u"Enter the one-time activation code.",
     u"Introduce el código de activación de un solo uso.", u"请输入一次性激活码。",
     u"請輸入一次性啟用碼。"},
    {"activationCodeInvalid",
     u"The activation code is invalid, used, or expired. Ask an admin to generate a new one.",
     u"El código no es válido, ya se usó o caducó. Pide al administrador uno nuevo.",
     u"激活码无效、已使用或已过期，请让管理员重新生成。",
     u"啟用碼無效、已使用或已過期，請管理員重新產生。"},
    {"managerCredentialsRequired", u"Enter the manager account and password.",
     u"Introduce la cuenta y la contraseña del administrador.", u"请输入管理员账号和密码。",
     u"請輸入管理員帳號和密碼。"},
    {"terminalNameRequired", u"Enter a terminal name so managers can identify this device.",
     u"Introduce un nombre para que el administrador identifique este terminal.",
     u"请输入本机终端名称，方便管理员识别此设备。", u"請輸入本機終端名稱，方便管理員識別此裝置。"},
    {"managerInvalid", u"Manager account or password is incorrect. Try again.",
     u"La cuenta o la contraseña del administrador no es correcta.",
     u"管理员账号或密码不正确，请重新输入。", u"管理員帳號或密碼不正確，請重新輸入。"},
    {"restaurantListUnavailable",
     u"This account can access multiple restaurants, but the selectable list is unavailable. Try "
     u"again.",
     u"La cuenta tiene varias tiendas, pero la lista no está disponible. Inténtalo de nuevo.",
     u"账号拥有多个门店权限，但暂时无法获取可选门店，请稍后重试。",
     u"帳號擁有多個門店權限，但暫時無法取得可選門店，請稍後重試。"},
    {"activationInvalidResponse",
     u"The server did not return complete terminal credentials. Try activation again.",
     u"El servidor no devolvió las credenciales completas. Repite la activación.",
     u"服务器未返回完整的终端凭证，请稍后重新激活。",
     u"伺服器未返回完整的終端憑證，請稍後重新啟用。"},
    {"activationFailed", u"Activation failed. Try again",
     u"La activación falló. Inténtalo de nuevo", u"激活失败，请稍后重试", u"啟用失敗，請稍後重試"},
    {"activationPending",
     u"The previous activation is unresolved and its original request is saved. Restore the "
     u"original account and terminal details, then enter the administrator password to retry.",
     u"La activación anterior está pendiente y se conserva la solicitud original. Recupera la "
     u"cuenta y los datos del terminal originales e introduce la contraseña de administrador para "
     u"reintentar.",
     u"上次激活结果尚未确认，已保留原请求。请恢复原账号和终端资料，重新输入管理员密码后重试。",
     u"上次啟用結果尚未確認，已保留原請求。請恢復原帳號和終端資料，重新輸入管理員密碼後重試。"},
    {"pairingPending",
     u"The previous pairing is unresolved. Enter the original one-time code to retry. If it has "
     u"expired, contact platform support to check the original terminal.",
     u"El emparejamiento anterior está pendiente. Introduce el código original para reintentar. Si "
     u"ha caducado, contacta con soporte para comprobar el terminal original.",
     u"上次配对结果尚未确认，已保留原请求。请输入原一次性激活码重试；若原码已失效，请联系平台支持核"
     u"对原终端。",
     u"上次配對結果尚未確認，已保留原請求。請輸入原一次性啟用碼重試；若原碼已失效，請聯絡平台支援核"
     u"對原終端。"},
    {"activationRecoveryUnavailable",
     u"Safe activation recovery is unavailable on this server. Your original request is saved. "
     u"Contact platform support before retrying.",
     u"El servidor no permite recuperar la activación de forma segura. Se conserva la solicitud "
     u"original. Contacta con soporte antes de reintentar.",
     u"服务器暂不支持安全恢复激活。原请求已保留，请联系平台支持后重试。",
     u"伺服器暫不支援安全恢復啟用。原請求已保留，請聯絡平台支援後重試。"},
    {"savedCredentialsInvalid",
     u"Saved terminal credentials are invalid or unbound. Ask a manager to activate this device "
     u"again.",
     u"Las credenciales guardadas no son válidas o se desvincularon. Activa de nuevo el terminal.",
     u"本机保存的终端凭证已失效或已解绑，请让管理员重新激活本设备。",
     u"本機儲存的終端憑證已失效或已解除綁定，請管理員重新啟用本裝置。"},
    {"terminalVerificationUnavailable",
     u"Cannot verify this POS terminal right now. Check the network and retry.",
     u"No se puede verificar este terminal. Revisa la red e inténtalo de nuevo.",
     u"暂时无法验证本机终端，请检查网络后重试。", u"暫時無法驗證本機終端，請檢查網路後重試。"},
    {"restaurantCredentialsMissing",
     u"This restaurant is missing terminal credentials. Activate this device again.",
     u"Esta tienda no tiene credenciales del terminal. Activa de nuevo el dispositivo.",
     u"该门店缺少本机终端凭证，请重新激活本设备。", u"該門店缺少本機終端憑證，請重新啟用本裝置。"},
    {"loginFailed", u"Login failed. Try again", u"El acceso falló. Inténtalo de nuevo",
     u"登录失败，请稍后重试", u"登入失敗，請稍後重試"},
    {"localSaveFailed",
     u"Login details could not be fully saved. This device is locked. Check device storage and "
     u"sign in again; follow any pending sign-out notice.",
     u"No se pudieron guardar todos los datos de acceso. Este dispositivo está bloqueado. Revisa "
     u"el almacenamiento e inicia sesión de nuevo; sigue cualquier aviso de cierre pendiente.",
     u"无法完整保存登录信息，已锁定本机。请检查设备存储后重新登录；如有退出待确认提示，请按提示处理"
     u"。",
     u"無法完整儲存登入資訊，已鎖定本機。請檢查裝置儲存空間後重新登入；如有登出待確認提示，請依提示"
     u"處理。"},
};

}  // namespace

QString posLoginTextName(PosLoginText key) {
  // The enumerators have no explicit values and so count from 0: pinRequired is 3, picks the
  // fourth row and gives "PosLoginText.pinRequired". An enumerator added in the middle without a
  // row at the same place would shift the names and texts of all keys after it, and one added at
  // the end without a row would read past the table.
  return QStringLiteral("PosLoginText.") + QLatin1String(kTexts[int(key)].name);
}

// An error code passed with a key other than activationFailed or loginFailed is ignored, so
// callers can hand over whatever code they have without testing the key first.
QString posLoginText(QStringView langCode, PosLoginText key, const QString& errorCode) {
  const Texts& t = kTexts[int(key)];
  // The table is constant, so the texts are copied into strings that can be extended below.
  QString en = QString::fromUtf16(t.en);
  QString es = QString::fromUtf16(t.es);
  QString zhCN = QString::fromUtf16(t.zhCN);
  QString zhTW = QString::fromUtf16(t.zhTW);
  // The rows of these two keys end without a final stop in all four languages, because the code
  // has to go before it. The other rows carry their own stop and are used as they are. A further
  // key that should show a code needs both changes: its name in this condition and its stops
  // removed from the table.
  if (key == PosLoginText::activationFailed || key == PosLoginText::loginFailed) {
    // Trimming serves only this test. A code of blanks counts as none, while a real one is
    // inserted exactly as it was passed, with any blanks around it.
    const bool withCode = !posTrim(errorCode).isEmpty();
    // The leading space belongs to the suffix, so that it disappears together with the
    // parentheses. With code "E42" loginFailed reads "Login failed. Try again (E42)."; without a
    // code it reads "Login failed. Try again."
    const QString suffix = withCode ? QStringLiteral(" (") + errorCode + u')' : QString();
    // Chinese typography uses the full-width parentheses U+FF08 and U+FF09, which bring their own
    // spacing, so no blank precedes them.
    const QString wide = withCode ? QChar(0xFF08) + errorCode + QChar(0xFF09) : QString();
    // The stop is added with or without a code, since the rows of these keys lack it.
    en += suffix + u'.';
    es += suffix + u'.';
    // U+3002 is the ideographic full stop. With code "E42" the simplified text of loginFailed ends
    // in 重试（E42）。
    zhCN += wide + QChar(0x3002);
    zhTW += wide + QChar(0x3002);
  }
  // Three texts go in as plain arguments and the traditional Chinese one by field name; the
  // remaining fields of PosAdhocTexts, if any, keep their defaults.
  return posAdhocTextForLang(langCode, en, es, zhCN, PosAdhocTexts{.zhTW = zhTW});
}

}  // namespace pos
