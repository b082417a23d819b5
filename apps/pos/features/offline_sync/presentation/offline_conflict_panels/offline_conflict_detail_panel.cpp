/*
 * Shows one offline conflict with its evidence and starts the ways to close it. The constructor
 * builds the widgets once, mostly without text; render() then reads the controller's state and
 * picks the lock, loading, message or detail page. For a detail, renderDetail() rewrites the
 * facts, the three JSON sections and the button captions in the current language. It also checks
 * the three records for markers and for the display limit, because a conflict that is not fully
 * displayed must not be closed here. The buttons start the resolution actions, and a veil covers
 * the panel while the state is busy.
 */
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_detail_panel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_labels.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_text.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_resolution_actions.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

namespace {

// This QColor constructor takes only red, green and blue from the number and ignores the leading
// alpha byte, so a translucent colour cannot be written this way.
const QColor kDetailGrey(0xFF667085);
const QColor kAmber(0xFFB54708);
const QColor kAmberFill(0xFFFFFAEB);
const QColor kAmberBorder(0xFFFEDF89);
const QColor kRedFill(0xFFFEF3F2);
const QColor kRedBorder(0xFFFECDCA);
const QColor kDarkRed(0xFF912018);
const QColor kRejectRed(0xFFD92D20);
const QColor kBoxFill(0xFFF9FAFB);
const QColor kBoxBorder(0xFFEAECF0);
// One width for the label column of every fact row, so that the values line up although each row
// has its own layout.
constexpr int kFactLabelWidth = 132;

// The permission is named as staff know it, never by its code.
const OfflineConflictPanelText kNoPermission{
    u"The permission to resolve offline conflicts is required.",
    u"Se requiere el permiso para resolver conflictos offline.",
    u"需要离线冲突处理权限。",
    u"L’autorisation de résoudre les conflits hors ligne est requise.",
    u"Die Berechtigung zum Lösen von Offline-Konflikten ist erforderlich.",
    u"È necessaria l’autorizzazione a risolvere i conflitti offline.",
    u"É necessária a permissão para resolver conflitos offline."};
// The texts of a table go by position: English, Spanish, Chinese, French, German, Italian,
// Portuguese. Two swapped entries still compile and show the wrong language.
const OfflineConflictPanelText kPrompt{
    u"Select a conflict to compare local and server facts.",
    u"Selecciona un conflicto para comparar los datos.",
    u"选择一项冲突查看本地与服务端事实。",
    u"Sélectionnez un conflit pour comparer les faits locaux et serveur.",
    u"Wählen Sie einen Konflikt aus, um lokale und Serverdaten zu vergleichen.",
    u"Seleziona un conflitto per confrontare i dati locali e del server.",
    u"Selecione um conflito para comparar os dados locais e do servidor."};
const OfflineConflictPanelText kHint{
    u"Compare the local record with server validation before acting.",
    u"Compara el registro local con la validación del servidor.",
    u"请先核对本地记录与服务端校验结果，再选择处理方式。",
    u"Comparez l’enregistrement local avec la validation du serveur avant d’agir.",
    u"Vergleichen Sie vor einer Aktion den lokalen Datensatz mit der Serverprüfung.",
    u"Confronta il record locale con la convalida del server prima di agire.",
    u"Compare o registo local com a validação do servidor antes de agir."};
const OfflineConflictPanelText kConflictLabel{u"Conflict", u"Conflicto", u"冲突编号", u"Conflit",
                                              u"Konflikt", u"Conflitto", u"Conflito"};
const OfflineConflictPanelText kOperationLabel{
    u"Offline operation", u"Operación sin conexión", u"离线操作",        u"Opération hors ligne",
    u"Offline-Vorgang",   u"Operazione offline",     u"Operação offline"};
const OfflineConflictPanelText kStatusLabel{
    u"Operation status", u"Estado de operación", u"操作状态",          u"État de l’opération",
    u"Vorgangsstatus",   u"Stato operazione",    u"Estado da operação"};
const OfflineConflictPanelText kFailureLabel{
    u"Failure reason", u"Motivo del fallo",   u"失败原因",       u"Motif de l’échec",
    u"Fehlergrund",    u"Motivo dell’errore", u"Motivo da falha"};
const OfflineConflictPanelText kAmountLabel{
    u"Amount comparison",        u"Comparación de importes", u"金额对比",
    u"Comparaison des montants", u"Betragsvergleich",        u"Confronto importi",
    u"Comparação de valores"};
const OfflineConflictPanelText kOccurredLabel{u"Occurred",    u"Ocurrió",  u"发生时间", u"Survenu",
                                              u"Aufgetreten", u"Avvenuto", u"Ocorrido"};
// The markers [redacted] and [truncated] stand untranslated in each language, since the operator
// meets them like that in the records. The quoted phrase about the shortened display repeats the
// first words of kLimitNotice in the same language, so the two tables have to change together.
const OfflineConflictPanelText kSafetyNotice{
    u"This view contains a safe projection or safe display limit. [redacted] means a sensitive "
    u"technical value is hidden here; [truncated] means the server response was shortened for "
    u"safe display; “Display shortened on this POS” means this device shows only part of the "
    u"response. This does not mean the original business record was changed. If there is not "
    u"enough information, do not close the conflict.",
    u"Esta vista contiene una proyección segura o un límite de visualización seguro. [redacted] "
    u"indica que aquí se oculta un valor técnico sensible; [truncated] indica que la respuesta "
    u"del servidor se ha acortado para mostrarla de forma segura; «Visualización abreviada en "
    u"este POS» indica que el dispositivo solo muestra parte de la respuesta. Esto no significa "
    u"que se haya modificado el registro empresarial original. Si falta información, no cierres "
    u"el conflicto.",
    u"此视图包含安全投影或安全显示限制。[redacted] 表示敏感技术值仅在此处被隐藏；[truncated] "
    u"表示服务端响应已为安全显示而缩短；“此 POS 上的显示已缩短”表示本设备只显示部分响应。这不表示"
    u"原始业务记录已被修改。信息不足时不要关闭冲突。",
    u"Cette vue contient une projection sécurisée ou une limite d’affichage sûre. [redacted] "
    u"indique qu’une valeur technique sensible est masquée ici ; [truncated] indique que la "
    u"réponse du serveur a été raccourcie pour un affichage sûr ; « Affichage raccourci sur ce "
    u"POS » indique que l’appareil n’affiche qu’une partie de la réponse. Cela ne signifie pas "
    u"que l’enregistrement métier d’origine a été modifié. Si les informations sont "
    u"insuffisantes, ne clôturez pas le conflit.",
    u"Diese Ansicht enthält eine sichere Projektion oder ein sicheres Anzeigelimit. [redacted] "
    u"bedeutet, dass ein sensibler technischer Wert hier ausgeblendet ist; [truncated] bedeutet, "
    u"dass die Serverantwort für eine sichere Anzeige gekürzt wurde; „Anzeige auf diesem POS "
    u"gekürzt“ bedeutet, dass dieses Gerät nur einen Teil der Antwort zeigt. Dies bedeutet "
    u"nicht, dass der ursprüngliche Geschäftsdatensatz geändert wurde. Schließen Sie den "
    u"Konflikt nicht, wenn Informationen fehlen.",
    u"Questa vista contiene una proiezione sicura o un limite di visualizzazione sicuro. "
    u"[redacted] indica che un valore tecnico sensibile è nascosto qui; [truncated] indica che "
    u"la risposta del server è stata abbreviata per una visualizzazione sicura; «Visualizzazione "
    u"abbreviata su questo POS» indica che il dispositivo mostra solo una parte della risposta. "
    u"Ciò non significa che il record aziendale originale sia stato modificato. Se mancano "
    u"informazioni, non chiudere il conflitto.",
    u"Esta vista contém uma projeção segura ou um limite de apresentação seguro. [redacted] "
    u"indica que um valor técnico sensível está oculto aqui; [truncated] indica que a resposta "
    u"do servidor foi encurtada para apresentação segura; «Apresentação encurtada neste POS» "
    u"indica que o dispositivo mostra apenas parte da resposta. Isto não significa que o registo "
    u"comercial original tenha sido alterado. Se faltarem informações, não feche o conflito."};
// Shown under the same condition that disables the three buttons in renderDetail(); the text says
// why they cannot be pressed and what to do instead.
const OfflineConflictPanelText kBlockedNotice{
    u"Resolution is unavailable on this POS because part of the conflict record is not "
    u"displayed. Record the conflict number and ask an authorized operations reviewer to verify "
    u"the authoritative server record. Refresh after the complete facts are available.",
    u"Resolución no disponible en este POS porque no se muestra parte del registro del "
    u"conflicto. Anota el número del conflicto y pide a un responsable de operaciones autorizado "
    u"que verifique el registro oficial del servidor. Actualiza la página cuando estén "
    u"disponibles todos los datos.",
    u"此 POS 无法处理该冲突，因为部分冲突记录未显示。请记录冲突编号，并让获授权的运营审核人员核对"
    u"权威服务端记录。完整事实可用后刷新页面。",
    u"Résolution indisponible sur ce POS car une partie du dossier du conflit n’est pas "
    u"affichée. Notez le numéro du conflit et demandez à un responsable des opérations autorisé "
    u"de vérifier l’enregistrement serveur de référence. Actualisez lorsque les faits complets "
    u"sont disponibles.",
    u"Lösung auf diesem POS nicht verfügbar, weil ein Teil des Konfliktdatensatzes nicht "
    u"angezeigt wird. Notieren Sie die Konfliktnummer und lassen Sie den maßgeblichen "
    u"Serverdatensatz von einer berechtigten Person im Betrieb prüfen. Aktualisieren Sie die "
    u"Seite, sobald die vollständigen Fakten verfügbar sind.",
    u"Risoluzione non disponibile su questo POS perché una parte del record del conflitto non è "
    u"visualizzata. Annota il numero del conflitto e chiedi a un responsabile operativo "
    u"autorizzato di verificare il record autorevole del server. Aggiorna quando sono "
    u"disponibili tutti i dati.",
    u"Resolução indisponível neste POS porque parte do registo do conflito não é apresentada. "
    u"Anote o número do conflito e peça a um responsável operacional autorizado que verifique o "
    u"registo oficial do servidor. Atualize quando todos os dados estiverem disponíveis."};
// Stands inside the section whose own record was cut, while the two notices above the sections
// speak for the whole conflict.
const OfflineConflictPanelText kLimitNotice{
    u"Display shortened on this POS. Review the authoritative server record before closing this "
    u"conflict.",
    u"Visualización abreviada en este POS. Revisa el registro autorizado del servidor antes de "
    u"cerrar el conflicto.",
    u"此 POS 上的显示已缩短。关闭冲突前，请核对权威服务端记录。",
    u"Affichage raccourci sur ce POS. Vérifiez l’enregistrement serveur de référence avant de "
    u"clôturer le conflit.",
    u"Anzeige auf diesem POS gekürzt. Prüfen Sie vor dem Schließen des Konflikts den maßgeblichen "
    u"Serverdatensatz.",
    u"Visualizzazione abbreviata su questo POS. Verifica il record autorevole del server prima di "
    u"chiudere il conflitto.",
    u"Apresentação encurtada neste POS. Verifique o registo oficial do servidor antes de fechar o "
    u"conflito."};
const OfflineConflictPanelText kLocalTitle{
    u"Local record",      u"Registro local", u"本地记录",     u"Enregistrement local",
    u"Lokaler Datensatz", u"Record locale",  u"Registo local"};
const OfflineConflictPanelText kServerTitle{u"Server validation",    u"Validación del servidor",
                                            u"服务端校验",           u"Validation du serveur",
                                            u"Serverprüfung",        u"Convalida del server",
                                            u"Validação do servidor"};
const OfflineConflictPanelText kPayloadTitle{u"Offline operation summary",
                                             u"Resumen de la operación",
                                             u"离线操作摘要",
                                             u"Résumé de l’opération hors ligne",
                                             u"Zusammenfassung des Offline-Vorgangs",
                                             u"Riepilogo operazione offline",
                                             u"Resumo da operação offline"};
// Shown with every detail, blocked or not. It promises the operator what the actions leave
// untouched, so it must be checked again whenever an action gets a new effect.
const OfflineConflictPanelText kExplanation{
    u"These actions never overwrite order, payment, refund, settlement, or fiscal facts. "
    u"Rejecting the queued operation marks it failed and requires approval by another "
    u"authorized manager.",
    u"Estas acciones no sobrescriben pedidos, pagos, devoluciones, cierres ni datos fiscales. "
    u"Rechazar la operación la marca como fallida y requiere otro responsable autorizado.",
    u"以下操作不会自动覆盖订单、支付、退款、结算或税务事实。拒绝离线操作会把该待回放操作标记为失败"
    u"，且必须由另一名有权限的主管批准。",
    u"Ces actions ne remplacent jamais les données de commande, paiement, remboursement, clôture "
    u"ou fiscales. Le rejet marque l’opération en échec et exige l’approbation d’un autre "
    u"responsable autorisé.",
    u"Diese Aktionen überschreiben niemals Bestell-, Zahlungs-, Erstattungs-, Abrechnungs- oder "
    u"Steuerdaten. Eine Ablehnung markiert den Vorgang als fehlgeschlagen und erfordert die "
    u"Freigabe einer anderen berechtigten Führungskraft.",
    u"Queste azioni non sovrascrivono mai dati di ordini, pagamenti, rimborsi, chiusure o "
    u"fiscali. Il rifiuto segna l’operazione come non riuscita e richiede l’approvazione di un "
    u"altro responsabile autorizzato.",
    u"Estas ações nunca substituem dados de pedidos, pagamentos, reembolsos, fechos ou fiscais. "
    u"A rejeição marca a operação como falhada e exige aprovação de outro responsável "
    u"autorizado."};
const OfflineConflictPanelText kMarkReviewed{
    u"Mark reviewed",         u"Marcar revisado",       u"已人工核对",
    u"Marquer comme vérifié", u"Als geprüft markieren", u"Segna come verificato",
    u"Marcar como revisto"};
const OfflineConflictPanelText kIgnore{
    u"Ignore false positive",   u"Ignorar falso positivo", u"忽略误报",
    u"Ignorer le faux positif", u"Fehlalarm ignorieren",   u"Ignora falso positivo",
    u"Ignorar falso positivo"};
const OfflineConflictPanelText kReject{u"Approve and reject operation",
                                       u"Aprobar y rechazar operación",
                                       u"主管批准并拒绝操作",
                                       u"Approuver et rejeter l’opération",
                                       u"Vorgang genehmigen und ablehnen",
                                       u"Approva e rifiuta l’operazione",
                                       u"Aprovar e rejeitar a operação"};
// Takes the place of kReject while the controller holds an unfinished rejection of this conflict.
const OfflineConflictPanelText kRetryReject{u"Retry original rejection",
                                            u"Reintentar el rechazo original",
                                            u"重试原拒绝操作",
                                            u"Réessayer le rejet initial",
                                            u"Ursprüngliche Ablehnung erneut versuchen",
                                            u"Riprova il rifiuto originale",
                                            u"Repetir a rejeição original"};

// A wrapping plain label whose text the operator may select.
QLabel* textLabel(const char* objectName, const QFont& font, const QColor& colour, QWidget* parent,
                  bool selectable = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(objectName));
  // Service text goes into these labels. As plain text a value such as <b>x</b> shows its
  // characters; automatic detection could render it as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  // name() gives only #rrggbb, so any alpha in the colour is lost here.
  label->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
  // Only the mouse can select, so these labels do not join the keyboard's tab order.
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* iconLabel(OfflineConflictIcon icon, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The fixed size keeps a long text beside the icon from squeezing it.
  label->setFixedSize(size, size);
  label->setPixmap(offlineConflictIcon(icon, colour, size).pixmap(size, size));
  return label;
}

// A rounded box in a fill and an outline, painted under its children.
class ToneBox : public QWidget {
 public:
  ToneBox(QColor fill, QColor border, QWidget* parent)
      : QWidget(parent), fill_(fill), border_(border) {}
  void setTone(QColor fill, QColor border) {
    fill_ = fill;
    border_ = border;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(fill_);
    // A pen one pixel wide is centred on its path. For a box 100 wide the path runs from 0.5 to
    // 99.5, so the outline fills the outermost pixels; without the inset half of it would fall
    // outside and be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  QColor fill_;
  QColor border_;
};

// A notice box: an icon beside a wrapping text.
QWidget* noticeBox(const char* objectName, OfflineConflictIcon icon, const QColor& ink,
                   const QColor& fill, const QColor& border, const QFont& font, QLabel** text,
                   QWidget* parent) {
  // The new label is handed back through text, which is written without a check and so must not be
  // null. It starts empty, is filled by renderDetail() and is named after the box, as in
  // "offline-conflict-safety-notice-text".
  auto* box = new ToneBox(fill, border, parent);
  box->setObjectName(QString::fromLatin1(objectName));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  // Aligned to the top, the icon stays beside the first line when the text wraps over several.
  row->addWidget(iconLabel(icon, ink, 20, box), 0, Qt::AlignTop);
  *text = textLabel((QByteArray(objectName) + "-text").constData(), font, ink, box);
  row->addWidget(*text, 1);
  return box;
}

// The white veil over the panel while a resolution runs; it takes every tap.
class BusyLayer : public QWidget {
 public:
  // No layout places this layer over the panel: the panel's resizeEvent() gives it its size, and
  // render() shows and raises it.
  explicit BusyLayer(QWidget* parent) : QWidget(parent) {
    setObjectName("offline-conflict-detail-busy");
    auto* column = new QVBoxLayout(this);
    auto* spinner = new PosProgressIndicator(this);
    spinner->setObjectName("offline-conflict-detail-busy-spinner");
    spinner->setFixedSize(36, 36);
    column->addWidget(spinner, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // An alpha of 184 out of 255 is about 72 percent white, so the conflict stays faintly visible
    // underneath.
    painter.fillRect(rect(), QColor(255, 255, 255, 184));
  }
};

// The height of a read-only text at a width, so that the outer scroll area scrolls it.
class RecordView : public QTextEdit {
 public:
  explicit RecordView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    // setReadOnly() sets the interaction flags itself and would take the keyboard selection away
    // again, so the flags come after it.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // The view is made as tall as its text. A bar that appeared would also narrow the viewport,
    // wrap the text anew and change the height that was just computed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Long texts with no blank still wrap: every character must be on screen.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The height belongs to fit(); the Fixed policy keeps the column from stretching the view
    // beyond it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;}"));
    // Without the document's own margin the text starts exactly at the padding of the section
    // body, like the notice above it.
    document()->setDocumentMargin(0);
  }
  void setRecordText(const QString& text) {
    // A rebuild often brings the same text. Setting it again would drop the operator's selection
    // and lay out a long record for nothing.
    if (toPlainText() == text) return;
    setPlainText(text);
    // New text alone brings no resize event, so the height has to be fitted here as well.
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The base class goes first, as it gives the viewport the new width that fit() reads.
    QTextEdit::resizeEvent(event);
    fit();
  }

 private:
  void fit() {
    // The width comes before the height, because the height depends on where the lines wrap. At
    // half the width a long record may need about twice the height.
    document()->setTextWidth(viewport()->width());
    // The document's height is fractional: 47.2 becomes 48, so the last line is not cut off.
    const int height = qCeil(document()->size().height()) + 2 * frameWidth();
    // Changing the height causes another resize event and so another fit(); that one finds the
    // height already right and the chain ends. The minimum is one line of the font.
    if (height != this->height()) setFixedHeight(qMax(height, fontMetrics().height()));
  }
};

// The platform's own fixed-width font, set to 12 pixels so that the user's system font size does
// not change the records.
QFont monospaceFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  return font;
}

// Paints the severity tint and outline behind the header's children.
class HeaderBox : public QWidget {
 public:
  explicit HeaderBox(QWidget* parent) : QWidget(parent) {}
  // Only stores the colour and asks for a repaint; both the tint and the outline are derived from
  // it in paintEvent().
  void setColour(QColor colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The alpha is set on copies, so colour_ stays as it was given: the fill has 8 percent of it
    // and the outline 40 percent.
    QColor fill = colour_;
    fill.setAlphaF(0.08);
    QColor border = colour_;
    border.setAlphaF(0.4);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

 private:
  // Grey until the first conflict sets its severity colour.
  QColor colour_ = kDetailGrey;
};

}  // namespace

// One fact as a label and a value side by side. Both start empty, and setFact() writes them
// together, so a change of language replaces the label along with the value.
ConflictFactRow::ConflictFactRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  label_ = textLabel("offline-conflict-fact-label", posFont(12), kDetailGrey, this);
  label_->setFixedWidth(kFactLabelWidth);
  // The value can be selected, so that a conflict number can be copied. The ink is read from the
  // theme once, when the row is built.
  value_ = textLabel("offline-conflict-fact-value", posFont(13, QFont::Bold),
                     QColor::fromRgba(CashierSkinTheme::of(this).ink), this, true);
  row->addWidget(label_, 0, Qt::AlignTop);
  row->addWidget(value_, 1);
}

void ConflictFactRow::setFact(const QString& label, const QString& value) {
  label_->setText(label);
  // An empty value shows as "-" rather than as a gap, and value() then returns "-" too, not the
  // empty text.
  value_->setText(value.isEmpty() ? QStringLiteral("-") : value);
}

QString ConflictFactRow::label() const { return label_->text(); }
QString ConflictFactRow::value() const { return value_->text(); }

// A titled section that opens and closes over one record. The header button toggles the body,
// which holds the limit notice above the record's text.
ConflictJsonSection::ConflictJsonSection(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  header_ = new QToolButton(this);
  header_->setObjectName("offline-conflict-section-header");
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setArrowType(Qt::RightArrow);
  header_->setAutoRaise(true);
  header_->setCursor(Qt::PointingHandCursor);
  header_->setFont(posFont(14, QFont::Bold));
  header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  header_->setMinimumHeight(36);
  column->addWidget(header_);
  auto* box = new ToneBox(kBoxFill, kBoxBorder, this);
  body_ = box;
  body_->setObjectName("offline-conflict-section-body");
  auto* inner = new QVBoxLayout(body_);
  inner->setContentsMargins(12, 10, 12, 10);
  inner->setSpacing(8);
  notice_ =
      textLabel("offline-conflict-display-limit-notice", posFont(12, QFont::Bold), kAmber, body_);
  view_ = new RecordView(body_);
  view_->setObjectName("offline-conflict-section-text");
  view_->setFont(monospaceFont());
  inner->addWidget(notice_);
  inner->addWidget(view_);
  column->addWidget(body_);
  // Hidden from the start, in step with the right arrow set on the header above.
  body_->hide();
  // With this as the context object the connection ends together with the section.
  connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void ConflictJsonSection::setRecord(const QString& title, FormattedRecord record,
                                    const QString& limitNotice) {
  // Whether the section is open is left alone here: a refresh of the same conflict must not close
  // what the operator is reading. renderDetail() collapses the sections when the conflict changes.
  header_->setText(title);
  cut_ = record.cut;
  text_ = std::move(record.text);
  notice_->setText(limitNotice);
  // The notice is part of the body, so it comes into view only when the section is opened, even if
  // the record was cut.
  notice_->setVisible(cut_);
  // The cast holds because the constructor makes view_ a RecordView, a class known only in this
  // namespace. Another widget type there would make it undefined behaviour.
  static_cast<RecordView*>(view_)->setRecordText(text_);
}

// The flag, the arrow and the body's visibility change together here. Showing or hiding the body
// directly would leave the next click toggling from the wrong state.
void ConflictJsonSection::setExpanded(bool expanded) {
  expanded_ = expanded;
  header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  body_->setVisible(expanded);
}

QString ConflictJsonSection::title() const { return header_->text(); }

OfflineConflictDetailPanel::OfflineConflictDetailPanel(OfflineConflictControllerScope* conflicts,
                                                       PosSessionController* session,
                                                       QWidget* parent)
    : OfflineConflictPanel(conflicts, session, parent) {
  setObjectName("offline-conflict-detail-panel");
  const QColor ink = QColor::fromRgba(CashierSkinTheme::of(this).ink);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // One page at a time is visible: the lock, the spinner, the message or the detail.
  pages_ = new QStackedWidget(this);
  outer->addWidget(pages_);

  lock_ = new CenteredMessage(OfflineConflictIcon::lock, QString(), pages_);
  lock_->setObjectName("offline-conflict-detail-lock");
  loading_ = new QWidget(pages_);
  loading_->setObjectName("offline-conflict-detail-loading");
  auto* loadingLayout = new QVBoxLayout(loading_);
  auto* spinner = new PosProgressIndicator(loading_);
  spinner->setFixedSize(36, 36);
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
  message_ = new CenteredMessage(OfflineConflictIcon::tap, QString(), pages_);
  message_->setObjectName("offline-conflict-detail-message");

  scroll_ = new QScrollArea(pages_);
  scroll_->setObjectName("offline-conflict-detail-scroll");
  // The content takes the width of the viewport. Its labels then wrap to the panel, and each
  // record view gets a resize event and fits its height; with a fixed content width neither would
  // follow the panel.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  content->setObjectName("offline-conflict-detail-content");
  auto* column = new QVBoxLayout(content);
  // The 8 pixels on the right keep the content off the vertical scroll bar.
  column->setContentsMargins(0, 0, 8, 12);
  column->setSpacing(12);

  auto* header = new HeaderBox(content);
  // renderDetail() casts header_ back to HeaderBox, so it has to stay one.
  header_ = header;
  header_->setObjectName("offline-conflict-detail-header");
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(14, 12, 14, 12);
  headerRow->setSpacing(12);
  headerIcon_ = new QLabel(header_);
  headerIcon_->setFixedSize(28, 28);
  auto* headerText = new QVBoxLayout;
  headerText->setSpacing(2);
  headerType_ = textLabel("offline-conflict-detail-header-type", posFont(17, QFont::Black), ink,
                          header_, true);
  headerHint_ = textLabel("offline-conflict-detail-header-hint", posFont(12), kDetailGrey, header_);
  headerText->addWidget(headerType_);
  headerText->addWidget(headerHint_);
  headerRow->addWidget(headerIcon_, 0, Qt::AlignTop);
  headerRow->addLayout(headerText, 1);
  column->addWidget(header_);

  // The line's action selects the shown conflict again. The id is read from the state at the
  // moment of the click, not captured here, so it belongs to the conflict on screen then.
  error_ = new InlineError(
      QString(),
      [this] {
        OfflineConflictController* c = controller();
        if (c && c->state().detail) c->start(c->select(c->state().detail->summary.id));
      },
      content);
  error_->setObjectName("offline-conflict-detail-error");
  column->addWidget(error_);

  auto* facts = new QVBoxLayout;
  facts->setSpacing(8);
  // The order of the calls below is the order of the rows on screen. The rows are kept for the
  // panel's whole life; those without a value for a conflict are hidden, not removed.
  const auto fact = [&](const char* name) {
    auto* row = new ConflictFactRow(content);
    row->setObjectName(QString::fromLatin1(name));
    facts->addWidget(row);
    return row;
  };
  conflictFact_ = fact("offline-conflict-fact-conflict");
  operationFact_ = fact("offline-conflict-fact-operation");
  statusFact_ = fact("offline-conflict-fact-status");
  failureFact_ = fact("offline-conflict-fact-failure");
  amountFact_ = fact("offline-conflict-fact-amount");
  occurredFact_ = fact("offline-conflict-fact-occurred");
  column->addLayout(facts);

  // The last but one argument receives the notice's label, which renderDetail() fills before the
  // box is shown.
  safetyNotice_ = noticeBox("offline-conflict-safety-notice", OfflineConflictIcon::shield, kAmber,
                            kAmberFill, kAmberBorder, posFont(12), &safetyText_, content);
  blockedNotice_ =
      noticeBox("offline-conflict-blocked-notice", OfflineConflictIcon::block, kDarkRed, kRedFill,
                kRedBorder, posFont(12, QFont::Bold), &blockedText_, content);
  column->addWidget(safetyNotice_);
  column->addWidget(blockedNotice_);

  // Builds a section and puts it at the end of the column, so local, server and payload stand in
  // the order of the calls. The local s is owned by content.
  const auto section = [&](const char* name) {
    auto* s = new ConflictJsonSection(content);
    s->setObjectName(QString::fromLatin1(name));
    column->addWidget(s);
    return s;
  };
  localSection_ = section("offline-conflict-section-local");
  serverSection_ = section("offline-conflict-section-server");
  payloadSection_ = section("offline-conflict-section-payload");

  explanation_ =
      textLabel("offline-conflict-detail-explanation", posFont(12), kDetailGrey, content);
  column->addWidget(explanation_);

  auto* actions = new QWidget(content);
  actions->setObjectName("offline-conflict-detail-actions");
  auto* flow = new CashierFlowLayout(8, 8, actions);
  flow->setContentsMargins(0, 0, 0, 0);
  const QColor primary = QColor::fromRgba(CashierSkinTheme::of(this).primary);
  // The buttons get their captions in renderDetail(), because these depend on the language and,
  // for the rejection, on a pending attempt.
  markReviewed_ = posToneButton(QString(), primary, false, actions);
  markReviewed_->setObjectName("offline-conflict-mark-reviewed");
  markReviewed_->setIcon(offlineConflictIcon(OfflineConflictIcon::taskDone, primary, 18));
  ignore_ = posToneButton(QString(), primary, false, actions);
  ignore_->setObjectName("offline-conflict-ignore");
  ignore_->setIcon(offlineConflictIcon(OfflineConflictIcon::eyeOff, primary, 18));
  reject_ = posToneButton(QString(), kRejectRed, true, actions);
  reject_->setObjectName("offline-conflict-reject");
  reject_->setIcon(offlineConflictIcon(OfflineConflictIcon::block, Qt::white, 18));
  for (QPushButton* button : {markReviewed_, ignore_, reject_}) flow->addWidget(button);
  column->addWidget(actions);
  // Takes the height a short conflict leaves over, so the rows above are not pulled apart.
  column->addStretch(1);
  // The scroll area needs the content's layout when it takes the widget over, so this comes after
  // the column is built. From here on the scroll area owns the content.
  scroll_->setWidget(content);

  // A stack shows its first page until told otherwise, so the lock stands there before the first
  // render().
  pages_->addWidget(lock_);
  pages_->addWidget(loading_);
  pages_->addWidget(message_);
  pages_->addWidget(scroll_);

  // Made after the pages and as a child of the panel itself, it lies above whichever page is
  // current.
  busyLayer_ = new BusyLayer(this);
  busyLayer_->hide();

  // The context is put together at each click, not once, so an action gets the scope and session
  // the panel holds at that moment.
  const auto actionContext = [this] {
    return OfflineConflictActionContext{this, conflicts_, session_};
  };
  // This button and the next take the same path and differ only in the action they pass; the
  // rejection has its own path because it may have an attempt to resume.
  connect(markReviewed_, &QPushButton::clicked, this, [actionContext] {
    startOfflineConflictAction(
        confirmResolution(actionContext(), OfflineConflictResolutionAction::markResolved));
  });
  connect(ignore_, &QPushButton::clicked, this, [actionContext] {
    startOfflineConflictAction(
        confirmResolution(actionContext(), OfflineConflictResolutionAction::ignore));
  });
  connect(reject_, &QPushButton::clicked, this, [this, actionContext] {
    OfflineConflictController* c = controller();
    if (!c || !c->state().detail) return;
    // One copy serves both the check and the action, so the id that is tested and the detail that
    // is rejected belong to the same conflict even if the state changes in between.
    const OfflineConflictDetail shown = *c->state().detail;
    // An unfinished rejection of this conflict is retried instead of a second one being started.
    // The retry gets only the context, a new rejection also the detail on screen. An attempt for
    // conflict 7 does not affect a click on conflict 8.
    if (c->hasPendingRejectAttempt(shown.summary.id))
      startOfflineConflictAction(retryRejectOperation(actionContext()));
    else
      startOfflineConflictAction(rejectOperation(actionContext(), shown));
  });

  // This comes last because render() uses the widgets made above without checking them.
  followConflicts();
}

void OfflineConflictDetailPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The veil is in no layout, so without this it would keep its old size and leave part of the
  // panel open to taps.
  busyLayer_->setGeometry(rect());
}

// The cases are tested in order and the first that fits wins: no permission, loading with nothing
// to show, nothing selected or an error, and finally the detail. Each of them sets the current
// page, so nothing remains of the state before.
void OfflineConflictDetailPanel::render() {
  OfflineConflictController* c = controller();
  // Without a controller the panel behaves as in the disabled state. The state is a local copy, so
  // all decisions below rest on the same values.
  const OfflineConflictState state = c ? c->state() : OfflineConflictState::disabled();
  const QString lang = posLangCodeOf(this);
  const bool detailShown = state.canResolve && state.detail.has_value();
  // The veil belongs to the detail only: a busy state with no conflict on screen, or without the
  // permission, does not show it.
  busyLayer_->setVisible(detailShown && state.busy);
  if (busyLayer_->isVisible()) busyLayer_->raise();
  // Forgetting the id makes the next conflict count as new even if it is the same one: after 7,
  // the prompt and 7 again, the sections start collapsed and the view is at the top.
  if (!detailShown) shownId_ = 0;
  // Tested before anything else, so a detail still held in the state is not shown once the
  // permission is gone.
  if (!state.canResolve) {
    lock_->setMessage(OfflineConflictIcon::lock, offlineConflictPanelText(lang, kNoPermission));
    pages_->setCurrentWidget(lock_);
    return;
  }
  // The spinner replaces the page only while there is no detail. During a reload the conflict
  // already shown stays on screen.
  if (state.detailLoading && !state.detail) {
    pages_->setCurrentWidget(loading_);
    return;
  }
  if (!state.detail) {
    // With no detail there is no inline error line to use, so an error takes the place of the
    // prompt on the message page.
    message_->setMessage(OfflineConflictIcon::tap, state.actionError.isEmpty()
                                                       ? offlineConflictPanelText(lang, kPrompt)
                                                       : state.actionError);
    pages_->setCurrentWidget(message_);
    return;
  }
  // The texts are written before the page is switched, so the detail does not appear first with
  // the values of an earlier conflict.
  renderDetail(*state.detail, state.busy, state.actionError);
  pages_->setCurrentWidget(scroll_);
}

void OfflineConflictDetailPanel::renderDetail(const OfflineConflictDetail& detail, bool busy,
                                              const QString& actionError) {
  const QString lang = posLangCodeOf(this);
  const OfflineConflictSummary& summary = detail.summary;
  const OfflineOperationDetail& operation = detail.operation;
  // The same id means a refresh of what is on screen. The sections then stay as the operator left
  // them and the scroll position is kept.
  if (summary.id != shownId_) {
    // Another conflict: its records start collapsed, its top in view.
    shownId_ = summary.id;
    for (ConflictJsonSection* s : {localSection_, serverSection_, payloadSection_})
      s->setExpanded(false);
    scroll_->verticalScrollBar()->setValue(0);
  }

  const OfflineConflictRegional regional = regionalSettings();
  const PosDateTimePreferences& preferences = regional.preferences;
  const QString& currency = regional.currency;

  // One colour from the severity serves the header's tint, its outline and its icon.
  const QColor severity = QColor::fromRgba(severityColor(summary.severity));
  static_cast<HeaderBox*>(header_)->setColour(severity);
  headerIcon_->setPixmap(
      offlineConflictIcon(OfflineConflictIcon::compareArrows, severity, 28).pixmap(28, 28));
  headerType_->setText(conflictTypeLabel(lang, summary.conflictType));
  headerHint_->setText(offlineConflictPanelText(lang, kHint));

  error_->setMessage(actionError);
  // The line is hidden without an error, so it leaves no gap between the header and the facts.
  error_->setVisible(!actionError.isEmpty());

  conflictFact_->setFact(offlineConflictPanelText(lang, kConflictLabel), summary.conflictNo);
  operationFact_->setFact(offlineConflictPanelText(lang, kOperationLabel),
                          operationTypeLabel(lang, operation.operationType));
  // Both statuses appear in the service's own words, untranslated: "accepted" and "failed" give
  // "accepted · failed".
  statusFact_->setFact(
      offlineConflictPanelText(lang, kStatusLabel),
      operation.validationStatus + QStringLiteral(" · ") + operation.processingStatus);
  failureFact_->setVisible(!operation.processingError.isEmpty());
  // The hidden row is written too, so it does not keep the reason of an earlier conflict. The
  // label is looked up only for a reason that is not empty.
  failureFact_->setFact(offlineConflictPanelText(lang, kFailureLabel),
                        operation.processingError.isEmpty()
                            ? QString()
                            : processingErrorLabel(lang, operation.processingError));
  // A conflict without amounts has no such row, rather than one comparing 0 with 0.
  amountFact_->setVisible(summary.hasAmountComparison());
  amountFact_->setFact(
      offlineConflictPanelText(lang, kAmountLabel),
      summary.hasAmountComparison() ? amountComparison(lang, summary, currency) : QString());
  // The time of the operation itself comes first; the time the conflict was created stands in when
  // it is missing. With neither, the row shows "-".
  const std::optional<QDateTime> occurred =
      operation.occurredAt ? operation.occurredAt : summary.createdAt;
  occurredFact_->setFact(
      offlineConflictPanelText(lang, kOccurredLabel),
      occurred ? PosTimeFormatter::fullDateTime(occurred, preferences) : QString());

  // Walked and written again on every rebuild, nothing kept between two; each record is
  // written once, and only up to the display limit.
  const OfflineConflictRecord* records[] = {&detail.localSnapshot, &detail.serverSnapshot,
                                            &operation.payloadSummary};
  // The entries follow records: 0 is the local record, 1 the server's and 2 the payload summary.
  // The setRecord() calls further down rely on these places.
  FormattedRecord formatted[3];
  bool redacted = false;
  bool truncated = false;
  bool displayLimited = false;
  for (int i = 0; i < 3; ++i) {
    const OfflineConflictRecord& record = *records[i];
    // The check gets the record's full JSON, not the formatted text that may be cut. Each flag
    // gathers all three records: a marker in the server's record alone is enough to set it.
    redacted = containsSafetyMarker(record.json(), kRedactedMarker) || redacted;
    truncated = containsSafetyMarker(record.json(), kTruncatedMarker) || truncated;
    formatted[i] = formatRecord(record);
    displayLimited = formatted[i].cut || displayLimited;
  }
  // A redacted value alone does not block: the safety notice appears and the buttons stay usable.
  // A truncated record or one cut here shows both notices and disables the buttons, since the
  // operator cannot see the complete facts.
  const bool blocked = truncated || displayLimited;
  safetyText_->setText(offlineConflictPanelText(lang, kSafetyNotice));
  safetyNotice_->setVisible(redacted || truncated || displayLimited);
  blockedText_->setText(offlineConflictPanelText(lang, kBlockedNotice));
  blockedNotice_->setVisible(blocked);

  // Each section gets the text, but only one whose own record was cut shows it. If just the
  // server's record is too long, the other two sections stay without the notice.
  const QString limitNotice = offlineConflictPanelText(lang, kLimitNotice);
  // The formatted texts are moved into the sections. That is possible only now, after the cut
  // flags have been gathered above; formatted must not be read again below.
  localSection_->setRecord(offlineConflictPanelText(lang, kLocalTitle), std::move(formatted[0]),
                           limitNotice);
  serverSection_->setRecord(offlineConflictPanelText(lang, kServerTitle), std::move(formatted[1]),
                            limitNotice);
  payloadSection_->setRecord(offlineConflictPanelText(lang, kPayloadTitle), std::move(formatted[2]),
                             limitNotice);

  explanation_->setText(offlineConflictPanelText(lang, kExplanation));
  OfflineConflictController* c = controller();
  // The same question the click on the rejection button asks, so the caption tells which of the
  // two paths the click will take.
  const bool pending = c && c->hasPendingRejectAttempt(summary.id);
  markReviewed_->setText(offlineConflictPanelText(lang, kMarkReviewed));
  ignore_->setText(offlineConflictPanelText(lang, kIgnore));
  reject_->setText(offlineConflictPanelText(lang, pending ? kRetryReject : kReject));
  // The veil only stops taps, and a button with the keyboard focus could still be pressed, so a
  // running resolution disables the buttons as well. A blocked conflict disables all three, a
  // pending retry included, because it uses the same button.
  for (QPushButton* button : {markReviewed_, ignore_, reject_})
    button->setEnabled(!busy && !blocked);
}

}  // namespace pos

#include "moc_offline_conflict_detail_panel.cpp"
