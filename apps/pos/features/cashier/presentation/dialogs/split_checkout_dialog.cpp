/*
 * Shows what splitting a ticket by item, equally or by amount would look like, working only on a
 * copy of the cashier state. The selected lines, guest count, chosen amount and mode live in the
 * dialog, and the widgets are built from them. Each change goes through a setter that updates one
 * of these values and rebuilds the whole page, so every panel shows the same figures. The closing
 * buttons end in finish(), which accepts the dialog and then shows a notice on the host; the
 * header's close button rejects it without one.
 */
#include "apps/pos/features/cashier/presentation/dialogs/split_checkout_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"
#include "apps/pos/features/cashier/presentation/dialogs/menu_metadata_chips.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// The texts go in the order English, Spanish, Chinese, French, German, Italian, Portuguese. All
// are plain char pointers, so two swapped translations would still compile and show up only on
// screen.
QString previewText(const QString& lang, const char* en, const char* es, const char* zh,
                    const char* fr, const char* de, const char* it, const char* pt) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh),
                             {.fr = QString::fromUtf8(fr),
                              .de = QString::fromUtf8(de),
                              .it = QString::fromUtf8(it),
                              .pt = QString::fromUtf8(pt)});
}

// Halves with integers, and an odd unit goes away from zero: 1001 gives 1002 / 2 = 501, -5 gives
// -6 / 2 = -3, and 0 stays 0.
qint64 halfAwayFromZero(qint64 amount) { return (amount + (amount >= 0 ? 1 : -1)) / 2; }

// A ticket line of the by-item list: a tap anywhere on it toggles it.
class SplitPreviewLineRow : public QWidget {
 public:
  // The toggle is called without a check, so it must not be empty.
  SplitPreviewLineRow(std::function<void()> toggle, QWidget* parent)
      : QWidget(parent), toggle_(std::move(toggle)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Acts on release, and only if the pointer is still inside the row, so a press can be cancelled
  // by dragging off. The toggle rebuilds the page this row belongs to, so it stays the last thing
  // done here.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint())) toggle_();
  }

 private:
  std::function<void()> toggle_;
};

}  // namespace

// The notice after the main closing button of the by-item view. It tells the cashier that no child
// bill exists yet and where a real split is made.
QString SplitCheckoutNotices::itemPreview(const QString& lang) {
  return previewText(
      lang, "Preview closed: no child bill was created. Split the bill in the split dialog.",
      "Vista previa cerrada: no se creó ninguna subcuenta. Divida la cuenta en el "
      "diálogo de división.",
      "预览已关闭：未创建子账单。请在拆单对话框中拆分账单。",
      "Aperçu fermé : aucune sous-addition n'a été faite. Divisez l'addition dans "
      "la fenêtre de partage.",
      "Vorschau geschlossen: Es wurde keine Teilrechnung angelegt. Teilen Sie die "
      "Rechnung im Teilungsdialog.",
      "Anteprima chiusa: nessun conto figlio è stato registrato. Dividi il conto "
      "nella finestra di divisione.",
      "Pré-visualização fechada: nenhuma subconta foi registada. Divida a conta na "
      "janela de divisão.");
}

// The notice for the second closing button of the by-item view, which speaks of settling but
// closes the preview just like the first.
QString SplitCheckoutNotices::settlePreview(const QString& lang) {
  return previewText(lang,
                     "Preview closed: no bill or payment was created. Settle a child bill from the "
                     "split dialog.",
                     "Vista previa cerrada: no se creó ninguna cuenta ni pago. Cobre una subcuenta "
                     "desde el diálogo de división.",
                     "预览已关闭：未创建账单或付款。请在拆单对话框中结算子账单。",
                     "Aperçu fermé : aucune addition ni aucun paiement n'a été fait. Encaissez une "
                     "sous-addition depuis la fenêtre de partage.",
                     "Vorschau geschlossen: Es wurden keine Rechnung und keine Zahlung angelegt. "
                     "Kassieren Sie eine Teilrechnung im Teilungsdialog.",
                     "Anteprima chiusa: nessun conto né pagamento è stato registrato. Incassa un "
                     "conto figlio dalla finestra di divisione.",
                     "Pré-visualização fechada: nenhuma conta nem pagamento foi registado. Cobre "
                     "uma subconta na janela de divisão.");
}

// The language is picked first and the guest count filled in afterwards, so every translation has
// to carry its own %1.
QString SplitCheckoutNotices::equalPreview(const QString& lang, int guests) {
  const QString n = QString::number(guests);
  return previewText(lang,
                     "Preview closed: no bills were created for %1 guests. Split the bill equally "
                     "in the split dialog.",
                     "Vista previa cerrada: no se crearon cuentas para %1 comensales. Divida la "
                     "cuenta a partes iguales en el diálogo de división.",
                     "预览已关闭：未为 %1 位客人创建账单。请在拆单对话框中平均拆分。",
                     "Aperçu fermé : aucune addition n'a été faite pour %1 convives. Partagez "
                     "l'addition à parts égales dans la fenêtre de partage.",
                     "Vorschau geschlossen: Für %1 Gäste wurden keine Rechnungen angelegt. Teilen "
                     "Sie die Rechnung gleichmäßig im Teilungsdialog.",
                     "Anteprima chiusa: nessun conto è stato registrato per %1 ospiti. Dividi il "
                     "conto in parti uguali nella finestra di divisione.",
                     "Pré-visualização fechada: nenhuma conta foi registada para %1 convidados. "
                     "Divida a conta em partes iguais na janela de divisão.")
      .arg(n);
}

// The amount arrives as finished money text, already formatted by the caller, and replaces the %1
// of whichever translation was picked.
QString SplitCheckoutNotices::amountPreview(const QString& lang, const QString& amount) {
  return previewText(lang,
                     "Preview closed: no payment of %1 was created. Pay by amount in the split "
                     "dialog.",
                     "Vista previa cerrada: no se creó ningún pago de %1. Cobre por importe en el "
                     "diálogo de división.",
                     "预览已关闭：未创建 %1 的付款。请在拆单对话框中按金额付款。",
                     "Aperçu fermé : aucun paiement de %1 n'a été fait. Payez par montant dans la "
                     "fenêtre de partage.",
                     "Vorschau geschlossen: Es wurde keine Zahlung über %1 angelegt. Zahlen Sie "
                     "nach Betrag im Teilungsdialog.",
                     "Anteprima chiusa: nessun pagamento di %1 è stato registrato. Paga per "
                     "importo nella finestra di divisione.",
                     "Pré-visualização fechada: nenhum pagamento de %1 foi registado. Pague por "
                     "valor na janela de divisão.")
      .arg(amount);
}

// Callers pass a number of ticket lines, not of pieces, so one line with quantity 3 counts as 1.
QString splitCheckoutItemCountText(const QString& lang, qsizetype count) {
  const QString n = QString::number(count);
  // The code is normalized and then matched by its beginning, so regional forms of a language
  // share one wording. A code that matches none of the branches gets the English word.
  const QString code = normalizePOSLocale(lang);
  if (code.startsWith(QLatin1String("zh"))) return n + QStringLiteral(" 项");
  if (code.startsWith(QLatin1String("es"))) return n + QStringLiteral(" uds.");
  if (code.startsWith(QLatin1String("de"))) return n + QStringLiteral(" Artikel");
  if (code.startsWith(QLatin1String("fr")))
    return count == 1 ? QStringLiteral("1 article") : n + QStringLiteral(" articles");
  if (code.startsWith(QLatin1String("it")))
    return count == 1 ? QStringLiteral("1 articolo") : n + QStringLiteral(" articoli");
  if (code.startsWith(QLatin1String("pt")))
    return count == 1 ? QStringLiteral("1 artigo") : n + QStringLiteral(" artigos");
  return n + QStringLiteral(" items");
}

// amountPay_ is computed from state_, not from the parameter, which has been moved from by then.
// Members are initialized in the order the class declares them, so state_ has to stay declared
// before amountPay_.
SplitCheckoutDialog::SplitCheckoutDialog(QWidget* host, CashierState state, QString langCode,
                                         NoticeSink notices)
    : PosModalSurface(host),
      host_(host),
      state_(std::move(state)),
      lang_(std::move(langCode)),
      notices_(std::move(notices)),
      amountPay_(halfAwayFromZero(state_.dueMinor())) {
  setObjectName("split-checkout-dialog");
  // The first line starts out selected, so the by-item view opens with something in the child bill
  // and its closing buttons enabled. A ticket without lines starts with an empty selection.
  if (!state_.lines.isEmpty()) selected_.insert(state_.lines[0].id);
  contentLayout()->setContentsMargins(0, 0, 0, 0);
  // Comes last because the page is built from the selection and amount set above.
  rebuild();
}

PosModalSurface::CardLimits SplitCheckoutDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 24;
  limits.maxWidth = 980;
  // The height is the smaller of 86 percent of the window and the window less a 24 edge at top and
  // bottom. A window 900 high gives min(774, 852) = 774; one 300 high gives min(258, 252) = 252.
  limits.maxHeight = qMin(int(window.height() * 0.86), window.height() - 48);
  return limits;
}

// Takes the texts in the same language order as previewText and adds the dialog's own language,
// which is fixed when the dialog is created.
QString SplitCheckoutDialog::t(const char* en, const char* es, const char* zh, const char* fr,
                               const char* de, const char* it, const char* pt) const {
  return previewText(lang_, en, es, zh, fr, de, it, pt);
}

// Amounts stay integers in minor units throughout the dialog and become text only here, in the
// ticket's currency.
QString SplitCheckoutDialog::money(qint64 minor) const {
  return formatMoneyMinor(minor, state_.currency);
}

QString SplitCheckoutDialog::modeLabel(SplitCheckoutMode mode) const {
  switch (mode) {
    case SplitCheckoutMode::byItem:
      return t("By item", "Por artículo", "按菜品", "Par article", "Nach Artikel", "Per articolo",
               "Por item");
    case SplitCheckoutMode::equal:
      return t("Equal split", "División igual", "平均分摊", "Partage égal", "Gleich teilen",
               "Divisione equa", "Divisão igual");
    // Amount leaves the switch for the return below it, which also gives the function a result for
    // a value none of the cases name.
    case SplitCheckoutMode::amount:
      break;
  }
  return t("By amount", "Por importe", "按金额", "Par montant", "Nach Betrag", "Per importo",
           "Por valor");
}

// Adds up the due of the selected lines by walking the ticket, so an id in the selection without a
// matching line would add nothing.
qint64 SplitCheckoutDialog::selectedTotalMinor() const {
  qint64 total = 0;
  for (const TicketLine& line : state_.lines)
    if (selected_.contains(line.id)) total += line.dueMinor();
  return total;
}

// The amount every label and button uses, held between 0 and what is due. With 1500 due, a choice
// of 2000 reads as 1500; if the due is zero or negative, the result is 0.
qint64 SplitCheckoutDialog::amountMinor() const {
  const qint64 due = state_.dueMinor();
  return std::clamp<qint64>(amountPay_, 0, qMax<qint64>(0, due));
}

// Splits the due into one whole amount per guest, with the leftover units going one each to the
// first shares. For 1000 and 3 guests, share is 333 and rest is 1, giving 334, 333 and 333.
QList<qint64> SplitCheckoutDialog::equalShares() const {
  QList<qint64> shares;
  // Guards the division below against a guest count of zero.
  if (guests_ <= 0) return shares;
  const qint64 due = state_.dueMinor();
  const qint64 share = due / guests_;
  const qint64 rest = due % guests_;
  for (int i = 0; i < guests_; ++i) shares.push_back(i < rest ? share + 1 : share);
  return shares;
}

// Only the mode changes. The selected lines, guest count and amount are kept, so going back to an
// earlier mode shows it as it was left.
void SplitCheckoutDialog::setMode(SplitCheckoutMode mode) {
  mode_ = mode;
  rebuild();
}

// remove() reports whether the id was there, so one call both tests and deselects; an id that was
// not selected is added instead.
void SplitCheckoutDialog::toggleLine(const QString& id) {
  if (!selected_.remove(id)) selected_.insert(id);
  rebuild();
}

void SplitCheckoutDialog::setGuestCount(int guests) {
  // Two guests is the smallest split, and a lower request leaves the count as it is. An unchanged
  // count returns as well, which saves a needless rebuild.
  if (guests < 2 || guests == guests_) return;
  guests_ = guests;
  rebuild();
}

// Stores the choice as given. amountMinor() does the limiting when the value is read, so the range
// lives in one place.
void SplitCheckoutDialog::setAmountMinor(qint64 amount) {
  amountPay_ = amount;
  rebuild();
}

// Replaces the whole page instead of updating single widgets, so anything that must survive a
// change has to be a member of the dialog, not held in a widget.
void SplitCheckoutDialog::rebuild() {
  replaceDialogPage(contentLayout(), page_, buildPage());
  // The constructor also calls this, before the dialog is shown, and there is no card on screen to
  // place yet. Later calls place it again because the new page may need another height.
  if (isVisible()) placeCard();
}

// Builds the header, the row of mode pills and the body of the current mode. It reads the members
// and changes none of them, so rebuild() can call it at any time.
QWidget* SplitCheckoutDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new PosDialogHeader(
      PosIcon::receipt,
      t("Split bill", "Dividir cuenta", "拆分账单", "Diviser l'addition", "Rechnung teilen",
        "Dividi il conto", "Dividir a conta"),
      state_.tableName + QStringLiteral(" · ") + cashierTicketLabel(state_), std::nullopt, page);
  // Closing from the header rejects the dialog and bypasses finish(), so the host gets no notice.
  connect(header, &PosDialogHeader::closeRequested, this, &QDialog::reject);
  column->addWidget(header);

  auto* body = new QWidget(page);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(18, 14, 18, 18);
  bodyColumn->setSpacing(14);
  auto* pills = new QHBoxLayout;
  pills->setSpacing(8);
  // This list and the object names below are matched by index, so a change to the order of one
  // needs the same change in the other.
  const SplitCheckoutMode modes[] = {SplitCheckoutMode::byItem, SplitCheckoutMode::equal,
                                     SplitCheckoutMode::amount};
  const char* keys[] = {"split-preview-mode-item", "split-preview-mode-equal",
                        "split-preview-mode-amount"};
  for (int i = 0; i < 3; ++i) {
    const SplitCheckoutMode mode = modes[i];
    // The handler takes the mode by value because it runs long after this loop has ended. The
    // comparison with mode_ marks the current pill, which moves because setMode() rebuilds the
    // row.
    auto* pill = new DialogModePill(
        modeLabel(mode), PosIcon::receipt, mode == mode_, [this, mode] { setMode(mode); }, body);
    pill->setObjectName(keys[i]);
    pills->addWidget(pill);
  }
  pills->addStretch();
  bodyColumn->addLayout(pills);
  // Only the body of the current mode is created; the other two do not exist as hidden pages.
  switch (mode_) {
    case SplitCheckoutMode::byItem:
      bodyColumn->addWidget(buildItemSplit(body));
      break;
    case SplitCheckoutMode::equal:
      bodyColumn->addWidget(buildEqualSplit(body));
      break;
    case SplitCheckoutMode::amount:
      bodyColumn->addWidget(buildAmountSplit(body));
      break;
  }
  column->addWidget(body);
  return page;
}

// Three panels side by side: the ticket lines to pick from, the two resulting bills, and the child
// bill in detail. A tap on a line changes the selection and rebuilds all three.
QWidget* SplitCheckoutDialog::buildItemSplit(QWidget* parent) {
  auto* columns = new QWidget(parent);
  auto* row = new QHBoxLayout(columns);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const qint64 due = state_.dueMinor();
  // Worked out once and used for both bill cards and the total row, so the panels agree on the
  // child bill's amount.
  const qint64 chosen = selectedTotalMinor();

  auto* lines = new QWidget;
  auto* lineColumn = new QVBoxLayout(lines);
  lineColumn->setContentsMargins(0, 0, 0, 0);
  lineColumn->setSpacing(6);
  for (const TicketLine& line : state_.lines) {
    const bool picked = selected_.contains(line.id);
    // The two handlers below keep their own copy of the id, since the reference to the line does
    // not last beyond this loop.
    const QString id = line.id;
    auto* entry = new SplitPreviewLineRow([this, id] { toggleLine(id); }, lines);
    entry->setObjectName(QStringLiteral("split-preview-line-") + line.id);
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the colour that marks a picked line would not show.
    entry->setAttribute(Qt::WA_StyledBackground);
    entry->setStyleSheet(picked ? QStringLiteral("background: #FEF2F2; border-radius: 8px;")
                                : QStringLiteral("background: #F8FAFC; border-radius: 8px;"));
    auto* entryRow = new QHBoxLayout(entry);
    entryRow->setContentsMargins(8, 6, 10, 6);
    auto* box = new QCheckBox(entry);
    box->setObjectName(QStringLiteral("split-preview-check-") + line.id);
    box->setChecked(picked);
    // The box handles its own clicks, so a tap on it reaches toggleLine() through this signal and
    // not a second time through the row. Without the connection the tick would change while the
    // selection stayed the same.
    connect(box, &QCheckBox::clicked, this, [this, id] { toggleLine(id); });
    entryRow->addWidget(box);
    auto* name = new PosElidedLabel(
        line.name + QStringLiteral(" x") + QString::number(line.quantity), entry);
    // The name takes all the spare width, so a long one is shortened while the amount, which does
    // not wrap, stays whole.
    entryRow->addWidget(name, 1);
    QLabel* amount = posPlainLabel(money(line.dueMinor()), "", entry);
    amount->setWordWrap(false);
    entryRow->addWidget(amount);
    lineColumn->addWidget(entry);
  }
  lineColumn->addStretch();
  row->addWidget(
      new PosDialogPanel(
          t("Unassigned items", "Artículos sin asignar", "未分配菜品", "Articles non attribués",
            "Nicht zugeordnete Artikel", "Articoli non assegnati", "Itens não atribuídos"),
          t("Preview only: pick items for a child bill", "Solo vista previa: elija artículos",
            "仅为预览：选择子账单菜品", "Aperçu seulement : choisissez",
            "Nur Vorschau: Artikel wählen", "Solo anteprima: scegli gli articoli",
            "Só pré-visualização: escolha itens"),
          lines, columns),
      1);

  auto* cards = new QWidget;
  auto* cardColumn = new QVBoxLayout(cards);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->setSpacing(8);
  const QString dueWord =
      t("Due", "Pendiente", "应付", "À payer", "Fällig", "Da pagare", "A pagar");
  const QString unassignedWord = t("Unassigned", "Sin asignar", "未分配", "Non attribué",
                                   "Nicht zugeordnet", "Non assegnato", "Não atribuído");
  // The child bill counts selected lines and shows the sum of their dues.
  auto* child = new DialogSplitBillCard(
      t("Child bill A", "Subcuenta A", "子账单 A", "Sous-addition A", "Teilrechnung A",
        "Conto figlio A", "Subconta A"),
      splitCheckoutItemCountText(lang_, selected_.size()) + QStringLiteral(" · ") + dueWord,
      money(chosen), true, cards);
  child->setObjectName("split-preview-child-card");
  cardColumn->addWidget(child);
  // The remainder is the ticket's due less the chosen sum, not a sum over the unselected lines:
  // 3000 due with 1200 chosen leaves 1800. A difference between the ticket's due and its lines'
  // dues therefore lands on this card.
  auto* rest = new DialogSplitBillCard(
      t("Remaining original bill", "Resto de la cuenta original", "原账单剩余",
        "Reste de l'addition d'origine", "Rest der Originalrechnung", "Resto del conto originale",
        "Restante da conta original"),
      splitCheckoutItemCountText(lang_, state_.lines.size() - selected_.size()) +
          QStringLiteral(" · ") + unassignedWord,
      money(due - chosen), false, cards);
  rest->setObjectName("split-preview-rest-card");
  cardColumn->addWidget(rest);
  QLabel* note = posPlainLabel(
      t("Paid bills cannot be split again. This preview saves nothing; the split dialog records "
        "real splits.",
        "Las cuentas pagadas no se pueden volver a dividir. Esta vista previa no guarda nada; el "
        "diálogo de división registra las divisiones reales.",
        "已付款的账单不能再次拆分。此预览不保存任何内容；拆单对话框才会记录真实拆分。",
        "Une addition payée ne peut plus être divisée. Cet aperçu n'enregistre rien ; la "
        "fenêtre de partage enregistre les vrais partages.",
        "Bezahlte Rechnungen lassen sich nicht erneut teilen. Diese Vorschau speichert nichts; "
        "der Teilungsdialog erfasst echte Teilungen.",
        "I conti pagati non si possono dividere di nuovo. Questa anteprima non salva nulla; la "
        "finestra di divisione registra le divisioni reali.",
        "Contas pagas não podem ser divididas de novo. Esta pré-visualização não guarda nada; a "
        "janela de divisão regista as divisões reais."),
      "split-preview-item-note", cards);
  note->setFont(posFont(12));
  note->setStyleSheet("color: #64748B;");
  cardColumn->addWidget(note);
  cardColumn->addStretch();
  row->addWidget(
      new PosDialogPanel(
          t("Bill area", "Área de cuentas", "账单区", "Zone des additions", "Rechnungsbereich",
            "Area conti", "Área de contas"),
          t("Child bill + original bill", "Subcuenta + cuenta original", "子账单 + 原账单",
            "Sous-addition + addition d'origine", "Teilrechnung + Originalrechnung",
            "Conto figlio + conto originale", "Subconta + conta original"),
          cards, columns),
      1);

  auto* current = new QWidget;
  auto* currentColumn = new QVBoxLayout(current);
  currentColumn->setContentsMargins(0, 0, 0, 0);
  currentColumn->setSpacing(6);
  // An empty selection shows a hint in place of the rows; the total row below is added either way
  // and then reads zero.
  if (selected_.isEmpty()) {
    QLabel* empty = posPlainLabel(
        t("Select items on the left", "Elija artículos a la izquierda", "请在左侧选择菜品",
          "Choisissez des articles à gauche", "Artikel links auswählen",
          "Scegli gli articoli a sinistra", "Escolha itens à esquerda"),
        "split-preview-empty", current);
    empty->setStyleSheet("color: #64748B;");
    currentColumn->addWidget(empty);
  } else {
    // Walks the ticket rather than the selection, so the rows keep the ticket's order however the
    // lines were picked.
    for (const TicketLine& line : state_.lines) {
      if (!selected_.contains(line.id)) continue;
      currentColumn->addWidget(
          new DialogCheckoutRow(line.name + QStringLiteral(" x") + QString::number(line.quantity),
                                money(line.dueMinor()), current));
    }
  }
  currentColumn->addWidget(new PosDialogTotalRow(
      t("Child bill due", "Pendiente de la subcuenta", "子账单应付", "Sous-addition à payer",
        "Teilrechnung fällig", "Conto figlio da pagare", "Subconta a pagar"),
      money(chosen), true, current));
  currentColumn->addStretch();
  // With nothing selected there is no child bill to speak of, so both closing buttons are
  // disabled.
  const bool any = !selected_.isEmpty();
  auto* create =
      new PosButton(PosButton::Look::filled,
                    t("Close preview", "Cerrar vista previa", "关闭预览", "Fermer l'aperçu",
                      "Vorschau schließen", "Chiudi anteprima", "Fechar pré-visualização"),
                    current);
  create->setObjectName("split-preview-item-close");
  create->setEnabled(any);
  connect(create, &QAbstractButton::clicked, this,
          [this] { finish(SplitCheckoutNotices::itemPreview(lang_)); });
  // Nothing is settled here. This button differs from the one above only in its look and in the
  // notice that finish() shows.
  auto* settle = new PosButton(
      PosButton::Look::outlined,
      t("Close preview, settle later", "Cerrar vista previa, cobrar después", "关闭预览，稍后结算",
        "Fermer l'aperçu, encaisser plus tard", "Vorschau schließen, später kassieren",
        "Chiudi anteprima, incassa dopo", "Fechar pré-visualização, cobrar depois"),
      current);
  settle->setObjectName("split-preview-settle-close");
  settle->setEnabled(any);
  connect(settle, &QAbstractButton::clicked, this,
          [this] { finish(SplitCheckoutNotices::settlePreview(lang_)); });
  currentColumn->addWidget(create);
  currentColumn->addWidget(settle);
  row->addWidget(
      new PosDialogPanel(
          t("Current child bill", "Subcuenta actual", "当前子账单", "Sous-addition en cours",
            "Aktuelle Teilrechnung", "Conto figlio attuale", "Subconta atual"),
          t("Split for real in the split dialog to pay it", "Divídala en el diálogo de división",
            "在拆单对话框中实际拆分后支付", "À partager dans la fenêtre de partage",
            "Im Teilungsdialog wirklich teilen", "Dividilo davvero nella finestra di divisione",
            "Divida-a de facto na janela de divisão"),
          current, columns),
      1);
  return columns;
}

// The left panel holds the table's due and the guest counter, and the right one shows a card for
// each guest's share. Both are built from guests_, so a step on the counter redraws them together.
QWidget* SplitCheckoutDialog::buildEqualSplit(QWidget* parent) {
  auto* columns = new QWidget(parent);
  auto* row = new QHBoxLayout(columns);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const qint64 due = state_.dueMinor();

  auto* left = new QWidget;
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(10);
  const QString tableDue = t("Table due", "Total de la mesa", "本桌应付", "Dû par la table",
                             "Tisch fällig", "Dovuto dal tavolo", "Devido pela mesa");
  leftColumn->addWidget(
      new DialogPreviewAmountCard(tableDue, money(due), QColor(0xD9, 0x2D, 0x20), left));
  auto* guests = new QHBoxLayout;
  QLabel* guestsLabel = posPlainLabel(
      t("Guests", "Comensales", "人数", "Convives", "Gäste", "Ospiti", "Convidados"), "", left);
  guestsLabel->setWordWrap(false);
  guests->addWidget(guestsLabel, 1);
  auto* minus = new PosButton(PosButton::Look::outlined, QString(), left);
  minus->setObjectName("split-preview-guests-minus");
  minus->setPosIcon(PosIcon::remove);
  // Disabled at two guests, the same floor setGuestCount() keeps, so the button never offers a
  // step that would be ignored.
  minus->setEnabled(guests_ > 2);
  // Both step handlers read guests_ when clicked rather than a count captured here.
  connect(minus, &QAbstractButton::clicked, this, [this] { setGuestCount(guests_ - 1); });
  QLabel* count = posPlainLabel(QString::number(guests_), "split-preview-guests", left);
  count->setWordWrap(false);
  count->setFont(posFont(16, QFont::Bold));
  count->setAlignment(Qt::AlignCenter);
  count->setMinimumWidth(32);
  auto* plus = new PosButton(PosButton::Look::outlined, QString(), left);
  plus->setObjectName("split-preview-guests-plus");
  plus->setPosIcon(PosIcon::add);
  connect(plus, &QAbstractButton::clicked, this, [this] { setGuestCount(guests_ + 1); });
  guests->addWidget(minus);
  guests->addWidget(count);
  guests->addWidget(plus);
  leftColumn->addLayout(guests);
  QLabel* note = posPlainLabel(
      t("Best for guests sharing evenly. Any cent remainder is assigned in bill order.",
        "Ideal cuando todos pagan lo mismo. El resto de céntimos se asigna por orden de cuenta.",
        "适合平均分摊。剩余的零头按账单顺序分配。",
        "Idéal quand chacun paie pareil. Le reste en centimes va aux additions dans l'ordre.",
        "Ideal, wenn alle gleich zahlen. Übrige Cent gehen der Reihe nach an die Rechnungen.",
        "Ideale quando tutti pagano uguale. I centesimi restanti vanno ai conti in ordine.",
        "Ideal quando todos pagam igual. Os cêntimos restantes vão para as contas por ordem."),
      "", left);
  note->setFont(posFont(12));
  note->setStyleSheet("color: #64748B;");
  leftColumn->addWidget(note);
  leftColumn->addStretch();
  auto* close = new PosButton(
      PosButton::Look::filled,
      t("Close equal split preview", "Cerrar vista previa de división igual", "关闭平均分摊预览",
        "Fermer l'aperçu du partage égal", "Vorschau der Gleichteilung schließen",
        "Chiudi anteprima della divisione equa", "Fechar pré-visualização da divisão igual"),
      left);
  close->setObjectName("split-preview-equal-close");
  // The notice names the guest count at the moment of closing.
  connect(close, &QAbstractButton::clicked, this,
          [this] { finish(SplitCheckoutNotices::equalPreview(lang_, guests_)); });
  leftColumn->addWidget(close);
  row->addWidget(
      new PosDialogPanel(
          modeLabel(SplitCheckoutMode::equal),
          t("Preview payable bills by guest count",
            "Vista previa de cuentas por número de comensales", "按人数预览应付账单",
            "Aperçu des additions selon le nombre de convives",
            "Vorschau der Rechnungen nach Gästezahl", "Anteprima dei conti per numero di ospiti",
            "Pré-visualização das contas por número de convidados"),
          left, columns),
      1);

  auto* right = new QWidget;
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->setSpacing(8);
  // There is one share per guest and together they add up to the table's due, so with 1000 due and
  // 3 guests the cards read 334, 333 and 333.
  const QList<qint64> shares = equalShares();
  const QString splitBill =
      t("Split bill ", "Cuenta ", "分账 ", "Addition ", "Rechnung ", "Conto ", "Conta ");
  for (int i = 0; i < shares.size(); ++i) {
    // Each card gives the full number of ticket lines along with "1/3" or the like, because an
    // equal share is a part of the whole ticket and not a set of lines.
    auto* card = new DialogSplitBillCard(splitBill + QString::number(i + 1),
                                         splitCheckoutItemCountText(lang_, state_.lines.size()) +
                                             QStringLiteral(" · 1/") + QString::number(guests_),
                                         money(shares[i]), i == 0, right);
    card->setObjectName(QStringLiteral("split-preview-share-%1").arg(i));
    rightColumn->addWidget(card);
  }
  rightColumn->addStretch();
  row->addWidget(new PosDialogPanel(
                     t("Preview", "Vista previa", "预览", "Aperçu", "Vorschau", "Anteprima",
                       "Pré-visualização"),
                     t("Preview only: no bills are created and no payment is collected",
                       "Solo vista previa: no se crean cuentas ni se cobra nada",
                       "仅为预览：不创建账单，也不收款",
                       "Aperçu seulement : aucune addition n'est faite, aucun paiement encaissé",
                       "Nur Vorschau: Es werden keine Rechnungen angelegt und nichts kassiert",
                       "Solo anteprima: nessun conto registrato e nessun incasso",
                       "Só pré-visualização: nenhuma conta é registada e nada é cobrado"),
                     right, columns),
                 1);
  return columns;
}

// The left panel chooses an amount and the right one shows what would remain. No amount is typed
// in; it comes from the quick choices, starting from half the due set in the constructor.
QWidget* SplitCheckoutDialog::buildAmountSplit(QWidget* parent) {
  auto* columns = new QWidget(parent);
  auto* row = new QHBoxLayout(columns);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const qint64 due = state_.dueMinor();
  // The limited amount, not the raw choice, feeds the card, the two rows on the right and the
  // closing button.
  const qint64 amount = amountMinor();
  const QString thisPayment = t("This payment", "Este pago", "本次付款", "Ce paiement",
                                "Diese Zahlung", "Questo pagamento", "Este pagamento");

  auto* left = new QWidget;
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(10);
  auto* card =
      new DialogPreviewAmountCard(thisPayment, money(amount), QColor(0x25, 0x63, 0xEB), left);
  card->setObjectName("split-preview-amount-card");
  leftColumn->addWidget(card);
  auto* quick = new QHBoxLayout;
  quick->setSpacing(8);
  // Half and full follow the ticket's due, while the two in the middle are fixed at 1000 and 2000
  // minor units. With 1500 due, half is 750 and the 2000 choice ends up as 1500 once amountMinor()
  // limits it.
  const std::pair<QString, qint64> choices[] = {
      {t("Half", "Mitad", "一半", "Moitié", "Hälfte", "Metà", "Metade"), halfAwayFromZero(due)},
      {money(1000), 1000},
      {money(2000), 2000},
      {t("Full amount", "Importe total", "全额", "Montant total", "Gesamtbetrag", "Importo totale",
         "Valor total"),
       due},
  };
  // Matched by index with the choices above, so the two lists must keep the same order and length.
  const char* quickKeys[] = {"split-preview-quick-half", "split-preview-quick-1000",
                             "split-preview-quick-2000", "split-preview-quick-full"};
  for (int i = 0; i < 4; ++i) {
    // Copied for the handler, since the array of choices is gone once this method returns.
    const qint64 value = choices[i].second;
    auto* choice = new DialogQuickChoice(
        choices[i].first, [this, value] { setAmountMinor(value); }, left);
    choice->setObjectName(quickKeys[i]);
    quick->addWidget(choice);
  }
  quick->addStretch();
  leftColumn->addLayout(quick);
  leftColumn->addStretch();
  auto* close =
      new PosButton(PosButton::Look::filled,
                    t("Close amount preview", "Cerrar vista previa por importe", "关闭按金额预览",
                      "Fermer l'aperçu par montant", "Betragsvorschau schließen",
                      "Chiudi anteprima per importo", "Fechar pré-visualização por valor"),
                    left);
  close->setObjectName("split-preview-amount-close");
  // The amount is zero when the ticket has nothing due, and there is then no payment to preview;
  // the header still closes the dialog.
  close->setEnabled(amount > 0);
  // Formats the limited amount again on closing, so the notice quotes the same figure as the card.
  connect(close, &QAbstractButton::clicked, this,
          [this] { finish(SplitCheckoutNotices::amountPreview(lang_, money(amountMinor()))); });
  leftColumn->addWidget(close);
  row->addWidget(new PosDialogPanel(
                     t("Pay by amount", "Pago por importe", "按金额付款", "Paiement par montant",
                       "Zahlung nach Betrag", "Pagamento per importo", "Pagamento por valor"),
                     t("Preview a partial payment; the rest of the bill stays open",
                       "Vista previa de un pago parcial; el resto de la cuenta sigue abierto",
                       "预览部分付款；账单其余部分保持未结",
                       "Aperçu d'un paiement partiel ; le reste de l'addition reste ouvert",
                       "Vorschau einer Teilzahlung; der Rest der Rechnung bleibt offen",
                       "Anteprima di un pagamento parziale; il resto del conto resta aperto",
                       "Pré-visualização de um pagamento parcial; o resto da conta fica aberto"),
                     left, columns),
                 1);

  auto* right = new QWidget;
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->setSpacing(6);
  rightColumn->addWidget(
      new PosDialogTotalRow(t("Table due", "Total de la mesa", "本桌应付", "Dû par la table",
                              "Tisch fällig", "Dovuto dal tavolo", "Devido pela mesa"),
                            money(due), false, right));
  auto* paying = new PosDialogTotalRow(thisPayment, money(amount), false, right);
  paying->setObjectName("split-preview-this-payment");
  rightColumn->addWidget(paying);
  // With a due of zero or more this cannot fall below zero, because the amount is limited to the
  // due: 1500 due and 750 chosen leave 750, and the full amount leaves 0.
  auto* remaining =
      new PosDialogTotalRow(t("Remaining due", "Pendiente restante", "剩余应付", "Reste à payer",
                              "Restbetrag", "Resto da pagare", "Restante a pagar"),
                            money(due - amount), true, right);
  remaining->setObjectName("split-preview-remaining");
  rightColumn->addWidget(remaining);
  QLabel* note = posPlainLabel(
      t("This preview records nothing; the split dialog records payments, payers and "
        "allocations.",
        "Esta vista previa no registra nada; el diálogo de división registra pagos, pagadores y "
        "asignaciones.",
        "此预览不记录任何内容；拆单对话框才会记录付款、付款人和分配。",
        "Cet aperçu n'enregistre rien ; la fenêtre de partage enregistre paiements, payeurs et "
        "répartitions.",
        "Diese Vorschau erfasst nichts; der Teilungsdialog erfasst Zahlungen, Zahler und "
        "Zuordnungen.",
        "Questa anteprima non registra nulla; la finestra di divisione registra pagamenti, "
        "paganti e ripartizioni.",
        "Esta pré-visualização não regista nada; a janela de divisão regista pagamentos, "
        "pagadores e alocações."),
      "split-preview-amount-note", right);
  note->setFont(posFont(12));
  note->setStyleSheet("color: #64748B;");
  rightColumn->addWidget(note);
  rightColumn->addStretch();
  row->addWidget(
      new PosDialogPanel(
          t("Bill changes", "Cambios en la cuenta", "账单变化", "Changements de l'addition",
            "Rechnungsänderungen", "Modifiche al conto", "Alterações da conta"),
          t("After a partial payment in the split dialog, the original bill remains open",
            "Tras un pago parcial en el diálogo de división, la cuenta original sigue abierta",
            "在拆单对话框中部分付款后，原账单保持未结",
            "Après un paiement partiel dans la fenêtre de partage, l'addition reste ouverte",
            "Nach einer Teilzahlung im Teilungsdialog bleibt die Originalrechnung offen",
            "Dopo un pagamento parziale nella finestra di divisione, il conto resta aperto",
            "Após um pagamento parcial na janela de divisão, a conta original fica aberta"),
          right, columns),
      1);
  return columns;
}

// Closes the dialog first and speaks afterwards, so the notice appears on the host and not behind
// the dialog. Host and sink are copied beforehand, so no member is read once accept() has run.
void SplitCheckoutDialog::finish(const QString& notice) {
  QPointer<QWidget> host = host_;
  NoticeSink sink = notices_;
  accept();
  // The pointer turns null if the host was destroyed while the dialog closed; there is then
  // nowhere to show the notice.
  if (!host) return;
  // A sink given by the caller takes over completely, and the snack bar below is not used.
  if (sink) {
    sink(host, notice);
    return;
  }
  const CashierWorkspaceContext shell;
  // Hides before showing, so the notice takes the place of an earlier message.
  cashierHideSnackBar(shell, host);
  cashierShowSnackBar(shell, host, PosSnackBarMessage::plain(notice));
}

// The dialog gets its own copy of the state, so later changes to the ticket do not reach an open
// preview. The language is read from the host at this moment. open() does not wait for the dialog
// to finish, so the caller receives the pointer while it is still showing.
SplitCheckoutDialog* showSplitCheckoutDialog(QWidget* host, const CashierState& state,
                                             SplitCheckoutDialog::NoticeSink notices) {
  auto* dialog = new SplitCheckoutDialog(host, state, posLangCodeOf(host), std::move(notices));
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_split_checkout_dialog.cpp"
