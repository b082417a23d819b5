/*
 * Turns the update controller's state into translated texts and a stack of buttons, notices and a
 * progress bar, and turns button presses back into controller calls. The widgets are built once in
 * the constructor; after that the controller's changed signal runs render(), which derives text,
 * visibility and enabled flags from one copy of the state. A press starts a detached coroutine
 * that awaits one controller step and swallows its exceptions, so a failure shows here only if the
 * controller records it in its state. On a Google Play build only the store button is shown.
 * Wording is picked at render time, so a change of language needs no more than another render().
 */
#include "apps/pos/features/update/presentation/pos_update_controls.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "apps/pos/features/update/presentation/pos_update_texts.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/i18n/pos_seven_language_text.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

using Phase = POSUpdatePhase;
using Failure = POSUpdateFailureCode;
using Text = PosSevenLanguageText;

// Phases.
constexpr Text kNotChecked{u"Not checked",   u"Sin comprobar",  u"未检查",        u"Non vérifié",
                           u"Nicht geprüft", u"Non verificato", u"Não verificado"};
// The seven strings stand in one fixed order: English, Spanish, Chinese, French, German, Italian,
// Portuguese. Position alone ties a string to its language, so two swapped entries would still
// compile and show the wrong language.
constexpr Text kChecking{u"Checking",     u"Comprobando",       u"检查中",     u"Vérification",
                         u"Wird geprüft", u"Verifica in corso", u"A verificar"};
constexpr Text kUpToDate{u"Up to date", u"Actualizado", u"已是最新",  u"À jour",
                         u"Aktuell",    u"Aggiornato",  u"Atualizado"};
// Ends with a space in each language because posUpdatePhaseText() appends the version number
// directly; without the space the two would run together.
constexpr Text kNewVersion{u"New version ",      u"Nueva versión ", u"有新版本 ",
                           u"Nouvelle version ", u"Neue Version ",  u"Nuova versione ",
                           u"Nova versão "};
// Takes the place of kNewVersion when the update is mandatory, and ends with a space for the same
// reason.
constexpr Text kUpdateRequired{
    u"Update required ",        u"Actualización obligatoria ", u"必须更新 ",
    u"Mise à jour requise ",    u"Update erforderlich ",       u"Aggiornamento obbligatorio ",
    u"Atualização obrigatória "};
constexpr Text kDownloadingPhase{u"Downloading",    u"Descargando",          u"下载中",
                                 u"Téléchargement", u"Wird heruntergeladen", u"Download in corso",
                                 u"A descarregar"};
constexpr Text kVerifyingPhase{u"Verifying",    u"Verificando",    u"校验中",
                               u"Vérification", u"Wird überprüft", u"Verifica in corso",
                               u"A verificar"};
constexpr Text kPermissionPhase{u"Install permission required",
                                u"Falta permiso de instalación",
                                u"等待安装授权",
                                u"Autorisation d’installation requise",
                                u"Installationsberechtigung erforderlich",
                                u"Autorizzazione all’installazione necessaria",
                                u"É necessária autorização para instalar"};
constexpr Text kOpeningPhase{u"Opening installer",
                             u"Abriendo instalador",
                             u"正在打开安装器",
                             u"Ouverture du programme d’installation",
                             u"Installationsprogramm wird geöffnet",
                             u"Apertura programma di installazione",
                             u"A abrir o instalador"};
constexpr Text kFailedPhase{
    u"Update failed",           u"Error de actualización", u"更新失败",
    u"Échec de la mise à jour", u"Update fehlgeschlagen",  u"Aggiornamento non riuscito",
    u"Falha na atualização"};

// Failures.
constexpr Text kCheckFailedText{
    u"Cannot reach the update service. Check the network and retry.",
    u"No se puede acceder al servicio. Comprueba la red.",
    u"无法连接更新服务，请检查网络后重试。",
    u"Impossible de joindre le service de mise à jour. Vérifiez le réseau et réessayez.",
    u"Updatedienst nicht erreichbar. Netzwerk prüfen und erneut versuchen.",
    u"Impossibile raggiungere il servizio di aggiornamento. Controlla la rete e riprova.",
    u"Não foi possível aceder ao serviço de atualização. Verifique a rede e tente novamente."};
constexpr Text kInvalidManifestText{
    u"The update metadata failed security validation.",
    u"Los datos de actualización no superaron la validación.",
    u"更新信息未通过安全校验，已停止下载。",
    u"Les métadonnées de mise à jour ont échoué au contrôle de sécurité.",
    u"Die Update-Metadaten haben die Sicherheitsprüfung nicht bestanden.",
    u"I metadati dell’aggiornamento non hanno superato la convalida di sicurezza.",
    u"Os metadados da atualização não passaram na validação de segurança."};
// Promises that a retry resumes the download. This fits primaryPressed(), which calls
// downloadAndInstall() again as long as the failed state still holds an artifact.
constexpr Text kDownloadFailedText{u"The download failed. Retry to resume it.",
                                   u"La descarga falló. Reintenta para continuar.",
                                   u"安装包下载失败，可重试并继续上次进度。",
                                   u"Le téléchargement a échoué. Réessayez pour le reprendre.",
                                   u"Download fehlgeschlagen. Erneut versuchen, um fortzusetzen.",
                                   u"Il download non è riuscito. Riprova per riprenderlo.",
                                   u"A descarga falhou. Tente novamente para retomar."};
// The wording states that the file is gone, so it stays true only while whatever reports
// verificationFailed also deletes the package.
constexpr Text kVerificationFailedText{
    u"The update file failed verification and was removed.",
    u"El archivo no superó la verificación y se eliminó.",
    u"安装包校验失败，文件已删除，请重新下载。",
    u"Le fichier de mise à jour a échoué à la vérification et a été supprimé.",
    u"Die Update-Datei hat die Prüfung nicht bestanden und wurde gelöscht.",
    u"Il file di aggiornamento non ha superato la verifica ed è stato eliminato.",
    u"O ficheiro de atualização falhou a verificação e foi removido."};
constexpr Text kPermissionDeniedText{
    u"System install permission was not granted.",
    u"No se concedió permiso para instalar.",
    u"未获得系统安装权限，无法继续更新。",
    u"L’autorisation d’installation système n’a pas été accordée.",
    u"Die Systemberechtigung zur Installation wurde nicht erteilt.",
    u"L’autorizzazione di sistema per l’installazione non è stata concessa.",
    u"A autorização de instalação do sistema não foi concedida."};
constexpr Text kIncompatibleText{
    u"The package identity, version, or signature does not match.",
    u"La identidad, versión o firma del paquete no coincide.",
    u"安装包的应用身份、版本或签名不匹配，已阻止安装。",
    u"L’identité, la version ou la signature du paquet ne correspond pas.",
    u"Paketidentität, Version oder Signatur stimmen nicht überein.",
    u"L’identità, la versione o la firma del pacchetto non corrisponde.",
    u"A identidade, versão ou assinatura do pacote não corresponde."};
// Points the user to the manual download, which render() offers in the failed phase when the state
// still has an artifact.
constexpr Text kInstallerUnavailableText{
    u"Cannot open the system installer. Retry or download manually.",
    u"No se puede abrir el instalador. Reintenta o descarga manualmente.",
    u"无法打开系统安装器，请重试或使用手动下载。",
    u"Impossible d’ouvrir le programme d’installation système. Réessayez ou téléchargez "
    u"manuellement.",
    u"Das Installationsprogramm kann nicht geöffnet werden. Erneut versuchen oder manuell "
    u"herunterladen.",
    u"Impossibile aprire il programma di installazione. Riprova o scarica manualmente.",
    u"Não foi possível abrir o instalador do sistema. Tente novamente ou descarregue "
    u"manualmente."};
// Asks the user to finish other work first. For this failure render() hides the manual download
// button, so the message is not undercut by another way to install.
constexpr Text kOperationsText{
    u"Finish active payment, refund, order, or local queue work before installing.",
    u"Finaliza pagos, reembolsos, pedidos o tareas locales antes de instalar.",
    u"正在处理收款、退款、下单或本地队列，请完成后再安装更新。",
    u"Terminez les opérations actives de paiement, remboursement, commande ou file locale avant "
    u"l’installation.",
    u"Schließen Sie aktive Zahlungen, Erstattungen, Bestellungen oder lokale Warteschlangen ab, "
    u"bevor Sie installieren.",
    u"Completa pagamenti, rimborsi, ordini o attività locali prima dell’installazione.",
    u"Conclua os pagamentos, reembolsos, pedidos ou trabalhos da fila local antes de instalar."};
// Serves Failure::unknown and also a code that matches no case in posUpdateFailureText().
constexpr Text kUnknownText{u"The update did not complete. Please retry.",
                            u"La actualización no terminó. Reinténtalo.",
                            u"更新未完成，请重试。",
                            u"La mise à jour n’a pas abouti. Réessayez.",
                            u"Das Update wurde nicht abgeschlossen. Erneut versuchen.",
                            u"L’aggiornamento non è stato completato. Riprova.",
                            u"A atualização não foi concluída. Tente novamente."};

// Controls.
constexpr Text kVerifyingSecurity{u"Verifying update security...",
                                  u"Verificando la seguridad...",
                                  u"正在校验安装包安全性…",
                                  u"Vérification de la sécurité de la mise à jour…",
                                  u"Sicherheit des Updates wird geprüft…",
                                  u"Verifica della sicurezza dell’aggiornamento…",
                                  u"A verificar a segurança da atualização…"};
constexpr Text kDownloadingPrefix{u"Downloading ",    u"Descargando ", u"正在下载 ",
                                  u"Téléchargement ", u"Download ",    u"Download in corso ",
                                  u"A descarregar "};
constexpr Text kCancel{u"Cancel",    u"Cancelar", u"取消下载", u"Annuler",
                       u"Abbrechen", u"Annulla",  u"Cancelar"};
// Tells the user to come back here after changing the setting; the button then reads
// kContinueInstall and a press calls resumeInstallation().
constexpr Text kAllowInstalls{
    u"Allow Quorvane POS to install apps in system settings, then return here to continue.",
    u"Permite que Quorvane POS instale apps y vuelve aquí para continuar.",
    u"请在系统设置中允许 Quorvane POS 安装应用，然后返回这里继续安装。",
    u"Autorisez Quorvane POS à installer des applications dans les réglages système, puis "
    u"revenez ici pour continuer.",
    u"Erlauben Sie Quorvane POS in den Systemeinstellungen die Installation von Apps und kehren "
    u"Sie dann hierher zurück.",
    u"Consenti a Quorvane POS di installare app nelle impostazioni di sistema, poi torna qui per "
    u"continuare.",
    u"Permita que o Quorvane POS instale aplicações nas definições do sistema e regresse aqui "
    u"para continuar."};
constexpr Text kRemindLater{u"Remind later",       u"Recordar después", u"稍后提醒",
                            u"Rappeler plus tard", u"Später erinnern",  u"Ricorda più tardi",
                            u"Lembrar mais tarde"};
constexpr Text kManualDownload{
    u"Manual download",        u"Descarga manual",    u"手动下载",
    u"Téléchargement manuel",  u"Manueller Download", u"Download manuale",
    u"Descarregar manualmente"};
constexpr Text kCheckingButton{u"Checking...",   u"Comprobando...", u"检查中…",
                               u"Vérification…", u"Wird geprüft…",  u"Verifica…",
                               u"A verificar…"};
constexpr Text kDownloadAndInstall{
    u"Download and install",     u"Descargar e instalar",           u"下载并安装",
    u"Télécharger et installer", u"Herunterladen und installieren", u"Scarica e installa",
    u"Descarregar e instalar"};
constexpr Text kDownloadingButton{u"Downloading...",  u"Descargando...", u"下载中…",
                                  u"Téléchargement…", u"Download…",      u"Download…",
                                  u"A descarregar…"};
constexpr Text kVerifyingButton{u"Verifying...",  u"Verificando...", u"校验中…",
                                u"Vérification…", u"Prüfung…",       u"Verifica…",
                                u"A verificar…"};
constexpr Text kContinueInstall{
    u"Continue install",         u"Continuar instalación",   u"继续安装",
    u"Continuer l’installation", u"Installation fortsetzen", u"Continua installazione",
    u"Continuar instalação"};
constexpr Text kOpeningButton{u"Opening installer...",
                              u"Abriendo instalador...",
                              u"打开安装器…",
                              u"Ouverture du programme d’installation…",
                              u"Installationsprogramm wird geöffnet…",
                              u"Apertura programma di installazione…",
                              u"A abrir o instalador…"};
constexpr Text kRetryUpdate{u"Retry update",
                            u"Reintentar",
                            u"重试更新",
                            u"Réessayer la mise à jour",
                            u"Update erneut versuchen",
                            u"Riprova aggiornamento",
                            u"Tentar atualizar novamente"};

QString updateText(QStringView lang, const Text& text) { return posSevenLanguageText(lang, text); }

// "5.2 MB": one decimal of mebibytes; nothing yet reads "0 MB".
QString updateFormatBytes(qint64 bytes) {
  // Negative counts end here too, so a total that is not yet known reads "0 MB" and not a negative
  // size.
  if (bytes <= 0) return QStringLiteral("0 MB");
  // Divides by 1024 * 1024, so 314572800 bytes read "300.0 MB". A small count such as 1000 bytes
  // rounds to "0.0 MB", which differs from the "0 MB" shown when nothing has arrived.
  // QString::number ignores the locale, so the decimal sign is a point in all seven languages.
  return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// What a pressed button asks of the controller.
enum class UpdateStep { check, downloadAndInstall, resume, cancel, remindLater, manualDownload };

// A failed step leaves the state as the controller left it; `after` runs only on success.
QCoro::Task<> runUpdateStep(QPointer<PosUpdateController> controller, UpdateStep step,
                            std::function<void()> after) {
  // The QPointer parameter lives in the coroutine frame and turns null when the controller is
  // destroyed, so a step that starts too late, or was given no controller, ends here without
  // calling `after`.
  if (!controller) co_return;
  try {
    switch (step) {
      case UpdateStep::check: {
        auto checking = controller->checkForUpdates(true);
        co_await checking;
        break;
      }
      case UpdateStep::downloadAndInstall: {
        auto installing = controller->downloadAndInstall();
        co_await installing;
        break;
      }
      case UpdateStep::resume: {
        auto resuming = controller->resumeInstallation(true);
        co_await resuming;
        break;
      }
      case UpdateStep::cancel: {
        auto cancelling = controller->cancelDownload();
        co_await cancelling;
        break;
      }
      case UpdateStep::remindLater: {
        auto postponing = controller->remindLater();
        co_await postponing;
        break;
      }
      case UpdateStep::manualDownload: {
        auto opening = controller->openManualDownload();
        co_await opening;
        break;
      }
    }
  } catch (...) {
    // The coroutine runs detached, so no caller could receive the exception. Returning here also
    // skips `after`: a postponement that failed does not run the caller's onRemindLater callback.
    co_return;
  }
  // Most steps pass no callback, and calling an empty std::function would throw, hence the test.
  // The call stands outside the try block, so an exception from the callback is not swallowed
  // here. The callback is held by value in this frame and may run after the controls are gone.
  if (after) after();
}

// Lets a click handler start a step without awaiting it. The raw pointer is wrapped in a QPointer
// before the coroutine takes it, and a null controller is accepted: the step then does nothing.
void startUpdateStep(PosUpdateController* controller, UpdateStep step,
                     std::function<void()> after = {}) {
  cashierStartDetached(
      runUpdateStep(QPointer<PosUpdateController>(controller), step, std::move(after)));
}

}  // namespace

// Names the phase in the given language. The switch has no default, so a compiler that warns about
// unhandled enum values points here when a phase is added; until then such a phase would read as
// failed through the last return.
QString posUpdatePhaseText(QStringView lang, const PosUpdateState& state) {
  switch (state.phase) {
    case Phase::idle:
      return updateText(lang, kNotChecked);
    case Phase::checking:
      return updateText(lang, kChecking);
    case Phase::upToDate:
      return updateText(lang, kUpToDate);
    case Phase::available:
      // The one phase text that carries data: `required` picks the prefix, and latestVersion
      // follows it directly. With version 2.4.0 the result is "Update required 2.4.0" or "New
      // version 2.4.0".
      return updateText(lang, state.required ? kUpdateRequired : kNewVersion) + state.latestVersion;
    case Phase::downloading:
      return updateText(lang, kDownloadingPhase);
    case Phase::verifying:
      return updateText(lang, kVerifyingPhase);
    case Phase::waitingForInstallPermission:
      return updateText(lang, kPermissionPhase);
    case Phase::openingInstaller:
      return updateText(lang, kOpeningPhase);
    case Phase::failed:
      break;
  }
  return updateText(lang, kFailedPhase);
}

// Says when the last check took place, on the clock of the restaurant's time preferences and not
// simply the device's.
QString posUpdateCheckedText(QStringView lang, const PosUpdateState& state,
                             const PosDateTimePreferences& restaurantTime) {
  // An invalid time means that no check has been recorded, and the empty result lets the caller
  // leave the line out.
  if (!state.checkedAt.isValid()) return {};
  // The time is a placeholder and not a suffix because its place differs by language: English ends
  // with it, Chinese begins with it.
  static constexpr Text kCheckedAt{
      u"Checked at {time}", u"Comprobado a las {time}", u"{time} 已检查",       u"Vérifié à {time}",
      u"Geprüft um {time}", u"Verificato alle {time}",  u"Verificado às {time}"};
  return updateText(lang, kCheckedAt)
      .replace(QStringLiteral("{time}"),
               PosTimeFormatter::clockWithSeconds(state.checkedAt, restaurantTime));
}

// Singles out a check that ended as up to date without learning of a version. The valid time rules
// out a state that was never checked, an empty latestVersion rules out a real comparison with a
// release, and the error test rules out a failure.
bool posUpdateCheckedWithoutSite(const PosUpdateState& state) {
  return state.checkedAt.isValid() && state.phase == Phase::upToDate &&
         state.latestVersion.isEmpty() && state.errorCode == Failure::none;
}

// Maps a failure code to the sentence shown in the error notice. Failure::none gives an empty
// string, so callers that show the text must hide its box themselves, as render() does.
QString posUpdateFailureText(QStringView lang, POSUpdateFailureCode code) {
  switch (code) {
    case Failure::none:
      return {};
    case Failure::checkFailed:
      return updateText(lang, kCheckFailedText);
    case Failure::invalidManifest:
    // Shares the manifest text: for the cashier a refused download address and a manifest that
    // breaks the rules both mean that the update details were not accepted.
    case Failure::untrustedDownload:
      return updateText(lang, kInvalidManifestText);
    case Failure::downloadFailed:
      return updateText(lang, kDownloadFailedText);
    case Failure::verificationFailed:
      return updateText(lang, kVerificationFailedText);
    case Failure::installPermissionDenied:
      return updateText(lang, kPermissionDeniedText);
    case Failure::incompatiblePackage:
      return updateText(lang, kIncompatibleText);
    case Failure::installerUnavailable:
      return updateText(lang, kInstallerUnavailableText);
    case Failure::operationsInProgress:
      return updateText(lang, kOperationsText);
    case Failure::unknown:
      break;
  }
  return updateText(lang, kUnknownText);
}

// --- Icons.

void POSUpdateControls::paintGlyph(QPainter& p, Glyph glyph, const QRectF& box,
                                   const QColor& colour) {
  // The shared icon set draws this one in the box's own coordinates, so it is handled before the
  // painter is saved and scaled; returning later would leave the save() without its restore().
  if (glyph == Glyph::refresh) {
    paintPosIcon(p, PosIcon::refresh, box, colour);
    return;
  }
  p.save();
  p.translate(box.topLeft());
  // The shapes below are given on a 24 by 24 grid. In the 18-pixel mark of a button the scale is
  // 0.75, so the 2-unit pen comes out 1.5 pixels wide; in the 20-pixel box of a notice it is about
  // 1.7 pixels.
  p.scale(box.width() / 24.0, box.height() / 24.0);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Draws a shaft from `from` to `to` and a head as one bent line through the tip, so that the
  // round join applies at the point. The two wings are the ends of the head.
  const auto arrow = [&p](QPointF from, QPointF to, QPointF wingA, QPointF wingB) {
    p.drawLine(from, to);
    p.drawPolyline(QPolygonF{wingA, to, wingB});
  };
  switch (glyph) {
    // Already handled above; the case is listed so that the switch names each glyph without
    // needing a default.
    case Glyph::refresh:
      break;
    case Glyph::downloadForOffline:
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      arrow({12, 6.5}, {12, 14.5}, {8.5, 11}, {15.5, 11});
      p.drawLine(QPointF(8, 17.5), QPointF(16, 17.5));
      break;
    case Glyph::installOnDevice:
      p.drawRoundedRect(QRectF(6, 2.5, 12, 19), 2, 2);
      p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
      arrow({12, 6.5}, {12, 14}, {9, 11}, {15, 11});
      break;
    case Glyph::openInNew:
      // A square outline left open between (11, 4.5) and (19.5, 13), which leaves the top right
      // corner free for the arrow that points out through it.
      p.drawPolyline(
          QPolygonF{{11, 4.5}, {5, 4.5}, {4.5, 5}, {4.5, 19.5}, {19.5, 19.5}, {19.5, 13}});
      arrow({10.5, 13.5}, {19.5, 4.5}, {13.5, 4.5}, {19.5, 10.5});
      break;
    case Glyph::openInBrowser:
      p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
      p.drawLine(QPointF(3.5, 8), QPointF(20.5, 8));
      arrow({12, 18}, {12, 11}, {9, 14}, {15, 14});
      break;
    case Glyph::adminSettings: {
      // A person with a small gear at the shoulder.
      p.drawEllipse(QPointF(10, 7.5), 3.5, 3.5);
      p.drawPolyline(QPolygonF{{3.5, 20}, {3.5, 17.5}, {6, 14.5}, {13, 14}});
      p.drawEllipse(QPointF(17.5, 17.5), 2.2, 2.2);
      // Six teeth at steps of 60 degrees around the centre (17.5, 17.5). Each turn is saved and
      // restored, otherwise the translations and rotations would add up and the teeth would drift
      // off the gear.
      for (int i = 0; i < 6; ++i) {
        p.save();
        p.translate(17.5, 17.5);
        p.rotate(60.0 * i);
        // The y axis points down, so negative values lie above the centre. The tooth runs from 3.6
        // to 4.6 units out, clear of the circle of radius 2.2.
        p.drawLine(QPointF(0, -3.6), QPointF(0, -4.6));
        p.restore();
      }
      break;
    }
    case Glyph::error:
      // Unlike the outlined glyphs this is a filled disc, so the pen is turned off and the brush
      // set first; the exclamation mark is then drawn over it in white.
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(QPointF(12, 12), 10, 10);
      p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 7), QPointF(12, 13));
      // With a round cap the pen turns this single point into a dot 2.4 units across, the foot of
      // the exclamation mark.
      p.drawPoint(QPointF(12, 17));
      break;
  }
  // Returns the painter to the caller's coordinates, pen and brush, which the button needs to draw
  // its label after the glyph.
  p.restore();
}

// --- The notice: an icon and a message in a box tinted and outlined with its colour.

class POSUpdateControls::UpdateNotice : public QWidget {
 public:
  // Builds the box for a fixed glyph and colour; only the message changes later. The icon is not a
  // child widget but is painted, so the layout has to keep its room free.
  UpdateNotice(Glyph glyph, QColor colour, QWidget* parent)
      : QWidget(parent), glyph_(glyph), colour_(colour), message_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    // The left margin of 42 pixels is the 12-pixel inset, the 20-pixel icon and a gap of 10. It
    // must stay in step with the icon rectangle in paintEvent(), or the text would run over the
    // icon.
    row->setContentsMargins(12 + 20 + 10, 10, 12, 10);
    // Fixes the format, since a label left to detect it could read characters in a message as
    // markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(posFont(13, QFont::Bold));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF344054));
    message_->setPalette(palette);
    row->addWidget(message_, 1);
  }
  void setMessage(const QString& text) { message_->setText(text); }
  QString message() const { return message_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour_;
    fill.setAlphaF(0.08);
    QColor outline = colour_;
    outline.setAlphaF(0.35);
    p.setPen(QPen(outline, 1));
    p.setBrush(fill);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it is drawn crisp and
    // its outer half is not cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // Centres the icon in a low box but keeps it near the first line of a tall one. At a height of
    // 36 it starts at (36 - 20) / 2 = 8; at a height of 60 the centre would give 20, so the limit
    // of 12 applies.
    const QRectF icon(12, qMin(12.0, (height() - 20) / 2.0), 20, 20);
    paintGlyph(p, glyph_, icon, colour_);
  }

 private:
  Glyph glyph_;
  QColor colour_;
  QLabel* message_;
};

// --- A filled or a text button with an icon, or a small white spinner while it waits.

class POSUpdateControls::UpdateButton : public QAbstractButton {
 public:
  // `filled` is fixed for the button's life and decides its padding, minimum width and colours.
  // The spinner is a white child widget that stays hidden until setLook() reports a wait, which
  // suits the filled kind only.
  UpdateButton(bool filled, QWidget* parent)
      : QAbstractButton(parent), filled_(filled), spinner_(new PosProgressIndicator(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFont(posFont(14, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    spinner_->setColour(Qt::white);
    spinner_->setFixedSize(16, 16);
    spinner_->hide();
  }

  // Sets the mark in front of the label. While busy the spinner replaces the glyph, even if one is
  // given. The size hint counts the mark's width, so the layout is told to measure again as well
  // as the button to repaint.
  void setLook(std::optional<Glyph> glyph, bool busy) {
    glyph_ = glyph;
    busy_ = busy;
    spinner_->setVisible(busy_);
    updateGeometry();
    update();
  }
  bool busy() const { return busy_; }

  QSize sizeHint() const override {
    const bool marked = busy_ || glyph_.has_value();
    // Label width plus 26 pixels for a mark and its gap plus the side padding. A filled button
    // with a mark and a 100-pixel label asks for 100 + 26 + 36 = 162 pixels; a short label is
    // raised to at least 120, or 64 on a text button.
    const int width = fontMetrics().horizontalAdvance(text()) + (marked ? 18 + 8 : 0) +
                      (filled_ ? 2 * 18 : 2 * 10);
    return {qMax(filled_ ? 120 : 64, width), 40};
  }
  // Narrower than the hint on purpose: between the two widths paintEvent() shortens the label with
  // an ellipsis, so a long translation does not force the layout wider.
  QSize minimumSizeHint() const override { return {filled_ ? 120 : 64, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(skin.primary);
    QColor ink = filled_ ? QColor(Qt::white) : accent;
    if (filled_) {
      // A waiting button keeps its colour, paler, so its white spinner still shows.
      QColor fill = accent;
      if (!isEnabled()) fill = busy_ ? posWithOpacity(skin.primary, 0.6) : QColor(0xFFCBD5E1);
      // Applied after the disabled colours, so the pressed look darkens whichever fill was chosen.
      if (isDown()) fill = fill.darker(108);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    } else {
      if (!isEnabled()) ink = QColor(0xFF98A2B3);
      if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(posWithOpacity(skin.primary, 0.1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      }
    }
    const bool marked = busy_ || glyph_.has_value();
    const int markWidth = marked ? 18 + 8 : 0;
    // Allows less side padding than sizeHint() does, 24 against 36 pixels or 12 against 20, so a
    // button at its hinted width shows its full label. At 162 pixels with a mark the room is 162 -
    // 24 - 26 = 112, enough for the 100-pixel label.
    const int room = qMax(0, width() - (filled_ ? 24 : 12) - markWidth);
    const QString label = fontMetrics().elidedText(text(), Qt::ElideRight, room);
    const int total = markWidth + fontMetrics().horizontalAdvance(label);
    // Centres mark and label as one group. In the same example the group is 126 pixels wide and
    // starts at (162 - 126) / 2 = 18. The minimum of 6 keeps it off the edge when the button is
    // narrow.
    const qreal left = qMax<qreal>(6, (width() - total) / 2.0);
    const QRectF mark(left, (height() - 18) / 2.0, 18, 18);
    // The spinner is 16 pixels in an 18-pixel mark, so one pixel on each side centres it. It is
    // placed while painting because its position follows from the elided label's width; moving it
    // to where it already is has no effect.
    if (busy_)
      spinner_->move(int(mark.left()) + 1, int(mark.top()) + 1);
    else if (glyph_)
      paintGlyph(p, *glyph_, mark, ink);
    p.setPen(ink);
    p.drawText(QRectF(left + markWidth, 0, width() - left - markWidth, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
  }

 private:
  bool filled_;
  std::optional<Glyph> glyph_;
  bool busy_ = false;
  PosProgressIndicator* spinner_;
};

// --- The download bar: the skin's accent on its light tint; without a value a segment runs.

class POSUpdateControls::UpdateProgressBar : public QWidget {
 public:
  // The animation drives phase_ from 0 to 1 every 1.4 seconds and repeats until it is stopped. It
  // is only set up here; setValue() and showEvent() start it.
  explicit UpdateProgressBar(QWidget* parent) : QWidget(parent), run_(new QVariantAnimation(this)) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    run_->setStartValue(0.0);
    run_->setEndValue(1.0);
    run_->setDuration(1400);
    run_->setLoopCount(-1);
    connect(run_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      phase_ = value.toReal();
      update();
    });
  }

  // No value means that the total is unknown and the segment runs. render() calls this on each
  // change, and starting an animation that already runs has no effect, so the segment does not
  // jump back. While the bar is hidden nothing starts; showEvent() makes up for it.
  void setValue(std::optional<double> value) {
    value_ = value;
    if (!value_ && isVisible())
      run_->start();
    else if (value_)
      run_->stop();
    update();
  }
  std::optional<double> value() const { return value_; }

 protected:
  void showEvent(QShowEvent*) override {
    if (!value_) run_->start();
  }
  // Stops the timer ticks and repaints while nothing can be seen; showEvent() starts them again if
  // there is still no value.
  void hideEvent(QHideEvent*) override { run_->stop(); }

  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect());
    const qreal radius = track.height() / 2;
    p.setBrush(posWithOpacity(skin.primary, 0.16));
    p.drawRoundedRect(track, radius, radius);
    p.setBrush(QColor::fromRgba(skin.primary));
    if (value_) {
      // Clamps the fraction to 0 through 1, so a value of 1.2 fills the bar and does not draw past
      // its end.
      const qreal filled = track.width() * qBound(0.0, *value_, 1.0);
      if (filled > 0) p.drawRoundedRect(QRectF(0, 0, filled, track.height()), radius, radius);
      return;
    }
    const qreal segment = track.width() * 0.3;
    // Moves the segment from just outside the left edge to just outside the right one, so the jump
    // back at each loop is out of sight. On a 200-pixel bar the segment is 60 wide and x runs from
    // -60 through 70 at half time to 200.
    const qreal x = -segment + (track.width() + segment) * phase_;
    p.setClipRect(track);
    p.drawRoundedRect(QRectF(x, 0, segment, track.height()), radius, radius);
  }

 private:
  QVariantAnimation* run_;
  std::optional<double> value_;
  qreal phase_ = 0;
};

// --- The buttons: one row from the breakpoint on ("Remind later" at the left, the others at
// the right), else one above the other at the full width, the primary one last.

class POSUpdateControls::ButtonsLayout : public QLayout {
 public:
  explicit ButtonsLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(8);
  }
  // The layout owns its items, and takeAt() returns null once the list is empty, which ends the
  // loop. The buttons themselves belong to their parent widget and are not deleted here.
  ~ButtonsLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  // The one widget of the row that sits at the left.
  void setLeftWidget(QWidget* widget) { left_ = widget; }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  // QLayout expects null for an index outside the list, and value() gives that where at() would
  // assert.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  // Hands the item to the caller, who must delete it. An index outside the list gives null.
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of arrange() that moves nothing. Three visible 40-pixel buttons give 3 * 40 + 2 * 8
  // = 136 in a narrow width and 40 in a wide one.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }

  QSize sizeHint() const override {
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
      // An item counts as empty when its widget is hidden, so buttons that render() hides take
      // neither width nor spacing.
      if (item->isEmpty()) continue;
      width += item->sizeHint().width();
      height = qMax(height, item->sizeHint().height());
      ++shown;
    }
    // Asks for at least the breakpoint width, so the preferred shape is the single row. The inner
    // maximum keeps the spacing from turning negative when no button is shown.
    return {qMax(kStackBelowWidth, width + spacing() * qMax(0, shown - 1)), height};
  }
  // The narrowest button and one button's height: the height at a given width is
  // heightForWidth's, as for any layout that wraps.
  QSize minimumSize() const override {
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      width = qMax(width, item->minimumSize().width());
      height = qMax(height, item->sizeHint().height());
    }
    return {width, height};
  }
  void setGeometry(const QRect& rect) override {
    // The base class stores the rectangle that geometry() reports; arrange() only places the
    // items.
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  // The height the shown buttons take in `rect`'s width; places them when `apply`.
  int arrange(const QRect& rect, bool apply) const {
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
      if (!item->isEmpty()) shown.append(item);
    if (shown.isEmpty()) return 0;
    const int gap = spacing();
    // Narrow case: each button takes the full width in the order it was added, so the last one
    // added ends up at the bottom.
    if (rect.width() < kStackBelowWidth) {
      int y = rect.top();
      for (QLayoutItem* item : shown) {
        const int h = item->sizeHint().height();
        if (apply) item->setGeometry(QRect(rect.left(), y, rect.width(), h));
        y += h + gap;
      }
      // The loop adds a gap after the last button too, so it is taken off again. Starting at 0,
      // three 40-pixel buttons leave y at 144, and the height is 136.
      return y - gap - rect.top();
    }
    int height = 0;
    for (QLayoutItem* item : shown) height = qMax(height, item->sizeHint().height());
    if (!apply) return height;
    // QRect::right() is the last column inside the rectangle, so one more gives the edge from
    // which widths can be subtracted.
    int right = rect.right() + 1;
    // Places buttons from the right edge inward. With 600 pixels and widths of 120 (left widget),
    // 150 and 200, the last sits at 400, the middle one at 242, and the left one at 0 with 234
    // pixels open to it.
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
      QLayoutItem* item = shown[i];
      const bool leftSide = left_ && item->widget() == left_;
      // A button gets no more than the room still free to its left, and zero once `right` has
      // passed the left edge, so widths do not go negative.
      const int w = qMin(item->sizeHint().width(), qMax(0, right - rect.left()));
      // The left widget does not move `right`, so the other buttons do not know of it. It has to
      // be added first: then it is placed last, and the room left by the others limits its width.
      if (leftSide) {
        item->setGeometry(QRect(rect.left(), rect.top(), qMin(w, right - rect.left()), height));
      } else {
        right -= w;
        item->setGeometry(QRect(right, rect.top(), w, height));
        right -= gap;
      }
    }
    return height;
  }

  // The order of adding is the order on screen: top to bottom when stacked, left to right in a
  // row.
  QList<QLayoutItem*> items_;
  QWidget* left_ = nullptr;
};

// --- The controls.

POSUpdateControls::POSUpdateControls(PosUpdateController* controller,
                                     POSUpdateControlsOptions options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  setObjectName("pos-update-controls");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  store_ = new UpdateButton(false, this);
  store_->setObjectName("pos-update-google-play");
  store_->setText(QStringLiteral("Google Play"));
  store_->setLook(Glyph::openInNew, false);
  column->addWidget(store_, 0, Qt::AlignLeft);

  // One parent for bar, text and cancel button, so that render() can hide the whole block, and its
  // place in the column, with a single call.
  progressBlock_ = new QWidget(this);
  progressBlock_->setObjectName("pos-update-progress");
  auto* progress = new QVBoxLayout(progressBlock_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(6);
  bar_ = new UpdateProgressBar(progressBlock_);
  progress->addWidget(bar_);
  auto* under = new QHBoxLayout;
  under->setSpacing(8);
  progressLabel_ = new QLabel(progressBlock_);
  progressLabel_->setObjectName("pos-update-progress-text");
  progressLabel_->setTextFormat(Qt::PlainText);
  progressLabel_->setFont(posFont(12, QFont::Bold));
  QPalette grey = progressLabel_->palette();
  grey.setColor(QPalette::WindowText, QColor(0xFF667085));
  progressLabel_->setPalette(grey);
  under->addWidget(progressLabel_, 1);
  cancel_ = new UpdateButton(false, progressBlock_);
  cancel_->setObjectName("pos-update-cancel");
  under->addWidget(cancel_);
  progress->addLayout(under);
  column->addWidget(progressBlock_);

  permissionNotice_ = new UpdateNotice(Glyph::adminSettings, QColor(0xFFF59E0B), this);
  permissionNotice_->setObjectName("pos-update-permission-notice");
  column->addWidget(permissionNotice_);
  errorNotice_ = new UpdateNotice(Glyph::error, QColor(0xFFD92D20), this);
  errorNotice_->setObjectName("pos-update-error-notice");
  column->addWidget(errorNotice_);

  // The buttons get a widget of their own, so the row can be hidden as a whole on a store build.
  auto* buttons = new QWidget(this);
  buttons->setObjectName("pos-update-buttons");
  auto* row = new ButtonsLayout(buttons);
  remind_ = new UpdateButton(false, buttons);
  remind_->setObjectName("pos-update-remind-later");
  row->setLeftWidget(remind_);
  manual_ = new UpdateButton(false, buttons);
  manual_->setObjectName("pos-update-manual-download");
  manual_->setLook(Glyph::openInBrowser, false);
  primary_ = new UpdateButton(true, buttons);
  primary_->setObjectName("pos-update-primary-action");
  // This order matters to ButtonsLayout: the left widget goes first so that it is fitted into the
  // remaining room, and the primary button last so that it lands at the far right or at the
  // bottom.
  row->addWidget(remind_);
  row->addWidget(manual_);
  row->addWidget(primary_);
  column->addWidget(buttons);

  connect(store_, &QAbstractButton::clicked, this,
          [this] { startUpdateStep(controller_, UpdateStep::manualDownload); });
  connect(cancel_, &QAbstractButton::clicked, this,
          [this] { startUpdateStep(controller_, UpdateStep::cancel); });
  connect(manual_, &QAbstractButton::clicked, this,
          [this] { startUpdateStep(controller_, UpdateStep::manualDownload); });
  // The caller's callback is handed over as the step's `after`, so it runs once the controller has
  // recorded the postponement without throwing.
  connect(remind_, &QAbstractButton::clicked, this, [this] {
    startUpdateStep(controller_, UpdateStep::remindLater, options_.onRemindLater);
  });
  connect(primary_, &QAbstractButton::clicked, this, &POSUpdateControls::primaryPressed);
  // The controls also work without a controller: render() then shows a default state, and presses
  // do nothing.
  if (controller_)
    connect(controller_, &PosUpdateController::changed, this, &POSUpdateControls::render);
  // Fills in texts and visibility at once; the widgets would otherwise stay blank and all visible
  // until the first changed signal.
  render();
}

QAbstractButton* POSUpdateControls::primaryButton() const { return primary_; }
QAbstractButton* POSUpdateControls::remindLaterButton() const { return remind_; }
QAbstractButton* POSUpdateControls::manualDownloadButton() const { return manual_; }
QAbstractButton* POSUpdateControls::cancelButton() const { return cancel_; }
QAbstractButton* POSUpdateControls::storeButton() const { return store_; }
QWidget* POSUpdateControls::progressBar() const { return bar_; }
QWidget* POSUpdateControls::permissionNotice() const { return permissionNotice_; }
QWidget* POSUpdateControls::errorNotice() const { return errorNotice_; }
std::optional<double> POSUpdateControls::progressValue() const { return bar_->value(); }

// Uses isHidden() and not isVisible(), so the result reflects what render() decided even while the
// window around the controls is not on screen. The permission text comes before the error text.
QStringList POSUpdateControls::noticeTexts() const {
  QStringList texts;
  for (const UpdateNotice* notice : {permissionNotice_, errorNotice_})
    if (!notice->isHidden()) texts << notice->message();
  return texts;
}

// A language given in the options wins; otherwise it is looked up from this widget's place in the
// widget tree, so the answer can change when the controls get another parent.
QString POSUpdateControls::lang() const {
  if (!options_.langCode.isEmpty()) return options_.langCode;
  return posLangCodeOf(this);
}

bool POSUpdateControls::event(QEvent* event) {
  // The base class goes first, and its result is returned unchanged: the extra render() reacts to
  // the event but does not consume it. The comparison with renderedLang_ avoids a render when the
  // language turns out the same.
  const bool handled = QWidget::event(event);
  // Without a language of their own the controls follow the screen's.
  if (options_.langCode.isEmpty() &&
      (event->type() == PosI18nScope::languageChangeEventType() ||
       event->type() == QEvent::ParentChange) &&
      lang() != renderedLang_)
    render();
  return handled;
}

// Rebuilds the whole view from the state and the language, and is meant to be called as often as
// needed. A new state field that affects the view belongs here, since the click handlers change no
// widget themselves.
void POSUpdateControls::render() {
  const QString lang = this->lang();
  renderedLang_ = lang;
  // A copy, so the whole pass shows one moment of the controller's state. Without a controller the
  // default state is shown.
  const PosUpdateState state = controller_ ? controller_->state() : PosUpdateState{};
  const Phase phase = state.phase;
  const bool busy = posUpdatePhaseIsBusy(phase);

  // A store build shows this button alone: each of the other parts below is also tied to `!store`,
  // directly or through its parent.
  store_->setVisible(state.googlePlayDistribution);
  store_->setEnabled(!busy);
  const bool store = state.googlePlayDistribution;

  const bool transferring = phase == Phase::downloading || phase == Phase::verifying;
  progressBlock_->setVisible(!store && transferring);
  if (transferring) {
    // A total below one byte means that the size is unknown, and the bar runs its segment instead
    // of showing a fraction.
    bar_->setValue(state.totalBytes >= 1 ? std::optional<double>(state.progress()) : std::nullopt);
    progressLabel_->setText(phase == Phase::verifying
                                ? updateText(lang, kVerifyingSecurity)
                                : updateText(lang, kDownloadingPrefix) +
                                      updateFormatBytes(state.receivedBytes) +
                                      QStringLiteral(" / ") + updateFormatBytes(state.totalBytes));
  }
  cancel_->setText(updateText(lang, kCancel));
  // Offered during the download only. While the package is verified the progress block stays, but
  // without the cancel button.
  cancel_->setVisible(phase == Phase::downloading);

  permissionNotice_->setMessage(updateText(lang, kAllowInstalls));
  permissionNotice_->setVisible(!store && phase == Phase::waitingForInstallPermission);
  errorNotice_->setMessage(posUpdateFailureText(lang, state.errorCode));
  // Depends on the error code and not on the phase, so a code that the controller leaves set in
  // another phase is still shown.
  errorNotice_->setVisible(!store && state.errorCode != Failure::none);

  remind_->setText(updateText(lang, kRemindLater));
  // A required update cannot be put off, and neither can one that is at work or waiting for the
  // install permission; the option lets a host screen leave the button out altogether.
  remind_->setVisible(!store && options_.showRemindLater && !state.required && !busy &&
                      phase != Phase::waitingForInstallPermission);
  manual_->setText(updateText(lang, kManualDownload));
  // A fallback for a failed install: it needs an artifact to offer, and it stays hidden while open
  // payments or orders are the reason, because the notice asks the user to finish those first.
  manual_->setVisible(!store && phase == Phase::failed && state.artifact.has_value() &&
                      state.errorCode != Failure::operationsInProgress);

  // The starting values serve the idle and up-to-date phases, whose cases change nothing. A
  // pointer avoids translating a text that a later case would replace.
  const Text* label = &kPosUpdateCheckUpdatesText;
  std::optional<Glyph> glyph = Glyph::refresh;
  switch (phase) {
    case Phase::idle:
    case Phase::upToDate:
      break;
    case Phase::checking:
      label = &kCheckingButton;
      // Waiting phases have no glyph because the spinner takes its place. The spinner depends on
      // posUpdatePhaseIsBusy(), so a phase that clears the glyph here but is not busy there would
      // leave the button without a mark.
      glyph.reset();
      break;
    case Phase::available:
      label = &kDownloadAndInstall;
      glyph = Glyph::downloadForOffline;
      break;
    case Phase::downloading:
      label = &kDownloadingButton;
      glyph.reset();
      break;
    case Phase::verifying:
      label = &kVerifyingButton;
      glyph.reset();
      break;
    case Phase::waitingForInstallPermission:
      label = &kContinueInstall;
      glyph = Glyph::installOnDevice;
      break;
    case Phase::openingInstaller:
      label = &kOpeningButton;
      glyph.reset();
      break;
    case Phase::failed:
      label = &kRetryUpdate;
      glyph = Glyph::downloadForOffline;
      break;
  }
  primary_->setText(updateText(lang, *label));
  primary_->setLook(glyph, busy);
  // Disabling the button while a step is under way keeps a second press from starting another one;
  // setLook() gives the disabled button its paler colour in that case.
  primary_->setEnabled(!busy);
  primary_->setVisible(!store);
  // The buttons' row is gone on a store build, and so is its room.
  primary_->parentWidget()->setVisible(!store);
}

void POSUpdateControls::primaryPressed() {
  if (!controller_) return;
  // Reads the controller's present state and not what was last drawn, so a press acts on the phase
  // of this moment. The reference is used only before the step starts, since the step may change
  // the state behind it.
  const PosUpdateState& state = controller_->state();
  switch (state.phase) {
    case Phase::idle:
    case Phase::upToDate:
      startUpdateStep(controller_, UpdateStep::check);
      return;
    case Phase::available:
    case Phase::failed:
      // After a failed download the package is still offered and resumes; after a failed
      // check there is none, so it checks again.
      startUpdateStep(controller_,
                      state.artifact ? UpdateStep::downloadAndInstall : UpdateStep::check);
      return;
    case Phase::waitingForInstallPermission:
      startUpdateStep(controller_, UpdateStep::resume);
      return;
    // The remaining phases are checking, downloading, verifying and opening the installer. A press
    // that arrives in one of them starts nothing, which also covers a phase that changed before
    // the button was redrawn.
    default:
      return;
  }
}

}  // namespace pos

#include "moc_pos_update_controls.cpp"
