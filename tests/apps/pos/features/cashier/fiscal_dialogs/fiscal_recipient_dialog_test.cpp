// The invoice recipient dialog on the offscreen platform: its starting values, the check it
// relies on, the answers it gives and the card that shows the choice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

// Drives the recipient dialog and its summary card from tables of cases, under a Spanish policy
// that demands an identity and an Ecuadorian one that by default does not. Most tests open the
// dialog over the fixture's window, fill fields by key, call confirm() and read the selection or
// the error text straight from the dialog. The test of the ways out instead awaits
// showFiscalRecipientDialog, so it checks the answer a caller receives. The card is built on its
// own from a policy and a finished choice.
CheckoutFiscalPolicy spainPolicy() {
  return {QStringLiteral("ES"),
          QStringLiteral("aeat_verifactu"),
          true,
          300000,
          true,
          {"nif", "nie", "cif", "vat", "passport", "foreign_id", "residence_certificate",
           "other_document"}};
}

// With no types given the list is empty, and the dialog then falls back to its own three types.
// With `required` false it starts on the final consumer rather than on a named invoice.
CheckoutFiscalPolicy ecuadorPolicy(bool required = false, QStringList types = {}) {
  return {QStringLiteral("EC"), QStringLiteral("sri"), true, 5000, required, std::move(types)};
}

// Takes the task by value, so the coroutine owns it while waiting. `answer` and `finished` are
// written after the dialog ends and must outlive it. The flag is set last, so whoever sees it true
// can read the answer.
QCoro::Task<> keepAnswer(QCoro::Task<FiscalRecipientSelection> showing,
                         FiscalRecipientSelection* answer, bool* finished) {
  *answer = co_await std::move(showing);
  *finished = true;
}

class FiscalRecipientDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.resize(1024, 768);
    host_.show();
  }

  // Returns without waiting for an answer. Closing the dialog schedules its deletion, so the
  // pointer may be read right after a close but not once that deferred deletion has run. A dialog
  // left open is deleted with its parent, host_.
  FiscalRecipientDialog* open(const CheckoutFiscalPolicy& policy,
                              std::optional<CheckoutFiscalRecipient> initial = std::nullopt,
                              const QString& lang = QStringLiteral("en")) {
    auto* dialog = new FiscalRecipientDialog(&host_, lang, policy, std::move(initial));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
  }

  // Replaces the field's whole text through its controller, without key events. A failed assertion
  // here leaves only this helper; the calling test goes on.
  static void type(FiscalRecipientDialog* dialog, const char* field, const QString& text) {
    PosTextEditingController* controller = dialog->field(QString::fromLatin1(field));
    ASSERT_TRUE(controller) << field;
    controller->setText(text);
  }

  QWidget host_;
};

TEST_F(FiscalRecipientDialogTest, SpanishRecipientRules) {
  struct Case {
    const char* name;
    QString type;
    QString issuingCountry;
    QString addressCountry;
    QString postcode;
    QString legalName;
    // The expected outcome, which also selects the checks made after confirm().
    bool confirmed;
  };
  // Each row differs from a valid entry in one respect or shows that a gap is allowed. " fr "
  // passes because it is two letters once trimmed, while "F" and "FRA" have one and three. An
  // empty postcode is refused for ES but accepted for PT, and a name of three blanks counts as
  // missing.
  const QList<Case> cases{
      {"nif without issuing country", "nif", "", "ES", "28001", "Ana SL", true},
      {"cif without issuing country", "cif", "", "ES", "28001", "Ana SL", true},
      {"passport without issuing country", "passport", "", "ES", "28001", "Ana SL", false},
      {"passport with issuing country", "passport", " fr ", "ES", "28001", "Ana SL", true},
      {"one-letter issuing country", "passport", "F", "ES", "28001", "Ana SL", false},
      {"three-letter issuing country", "passport", "FRA", "ES", "28001", "Ana SL", false},
      {"Spanish address without postcode", "nif", "", "ES", "", "Ana SL", false},
      {"foreign address without postcode", "nif", "", "PT", "", "Ana SL", true},
      {"name of blanks", "nif", "", "ES", "28001", "   ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each row, so no text or error carries over from the row before.
    FiscalRecipientDialog* dialog = open(spainPolicy());
    EXPECT_TRUE(dialog->namedInvoice());
    dialog->chooseIdentifierType(c.type);
    type(dialog, "name", c.legalName);
    type(dialog, "identifier", QStringLiteral("B12345678"));
    type(dialog, "address", QStringLiteral("Calle Mayor 1"));
    // Address, city and identifier are filled alike in every row, so a refusal can come only from
    // the columns of the table.
    type(dialog, "fiscal_spain.city", QStringLiteral("Madrid"));
    // Two-character fields take only what the code keyboard lets through.
    type(dialog, "fiscal_spain.identifier_country", c.issuingCountry);
    type(dialog, "fiscal_spain.address_country", c.addressCountry);
    type(dialog, "fiscal_spain.postal", c.postcode);
    dialog->confirm();
    EXPECT_EQ(dialog->selection().confirmed, c.confirmed);
    if (c.confirmed) {
      ASSERT_TRUE(dialog->selection().recipient);
      EXPECT_EQ(dialog->selection().recipient->identifierType, c.type);
      // Kept as typed: trimming happens where the recipient is checked and sent.
      EXPECT_EQ(dialog->selection().recipient->identifierCountry, c.issuingCountry);
      EXPECT_EQ(dialog->selection().recipient->language, QStringLiteral("en"));
    } else {
      EXPECT_EQ(dialog->errorText(), posT("en", "fiscal_spain.complete"));
      // A refused confirm() leaves the dialog open, so it is closed here before the next row opens
      // its own.
      dialog->close();
    }
  }
}

TEST_F(FiscalRecipientDialogTest, StartingValuesAndOfferedTypes) {
  // Spain opens with the recipient fields, no switch, and a Spanish address country.
  FiscalRecipientDialog* spain = open(spainPolicy());
  EXPECT_FALSE(spain->findChild<QCheckBox*>("fiscal-recipient-named-invoice"));
  EXPECT_EQ(spain->field("fiscal_spain.address_country")->text(), QStringLiteral("ES"));
  EXPECT_EQ(spain->identifierType(), QStringLiteral("nif"));
  auto* confirm = spain->findChild<QAbstractButton*>("fiscal-recipient-confirm");
  EXPECT_EQ(confirm->text(), posT("en", "fiscal.use_invoice_details"));
  spain->setNamedInvoice(false);
  EXPECT_TRUE(spain->namedInvoice()) << "a required identity cannot become the final consumer";
  auto* types = spain->findChild<QComboBox*>("fiscal-recipient-type");
  QStringList labels;
  for (int i = 0; i < types->count(); ++i) labels << types->itemText(i);
  EXPECT_EQ(labels,
            (QStringList{"NIF", "NIE", "CIF", "VAT", posT("en", "fiscal.identifier_passport"),
                         posT("en", "fiscal.identifier_foreign_id"),
                         posT("en", "fiscal_spain.residence_certificate"),
                         posT("en", "fiscal_spain.other_document")}));
  // The label must differ from the raw key, so a language in which the key itself would be shown
  // fails.
  for (const QString& lang : {QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("de"),
                              QStringLiteral("ja"), QStringLiteral("zh-TW")})
    EXPECT_NE(fiscalIdentifierTypeLabel(lang, "foreign_id"), "fiscal.identifier_foreign_id")
        << lang.toStdString();
  spain->close();

  // Without supported types: ruc, cedula and passport, starting on ruc; no named invoice yet.
  FiscalRecipientDialog* plain = open(ecuadorPolicy());
  EXPECT_EQ(plain->identifierType(), QStringLiteral("ruc"));
  EXPECT_FALSE(plain->namedInvoice());
  // The Spanish fields do not exist under this policy, and field() gives a null controller for
  // them.
  EXPECT_FALSE(plain->field("fiscal_spain.postal"));
  EXPECT_EQ(plain->findChild<QComboBox*>("fiscal-recipient-type")->count(), 3);
  plain->close();

  // A starting recipient whose type is not offered: the shown type is the one kept and sent.
  CheckoutFiscalRecipient initial;
  initial.name = QStringLiteral("Ana");
  initial.identifierType = QStringLiteral("dni");
  initial.identifier = QStringLiteral("0912345678");
  // "dni" is not among cedula and ruc, so the first offered type, cedula, takes its place. The
  // starting recipient also turns the named invoice on, although the policy does not require it.
  FiscalRecipientDialog* unknown = open(ecuadorPolicy(false, {"cedula", "ruc"}), initial);
  EXPECT_TRUE(unknown->namedInvoice());
  EXPECT_EQ(unknown->identifierType(), QStringLiteral("cedula"));
  // The combo box and the dialog's own value are checked separately: if they differed, the
  // operator would see one type and send another.
  EXPECT_EQ(unknown->findChild<QComboBox*>("fiscal-recipient-type")->currentData().toString(),
            QStringLiteral("cedula"));
  unknown->confirm();
  ASSERT_TRUE(unknown->selection().recipient);
  EXPECT_EQ(unknown->selection().recipient->identifierType, QStringLiteral("cedula"));
}

TEST_F(FiscalRecipientDialogTest, AnswersOfEachWayOut) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(FiscalRecipientDialog*)> act;
    bool confirmed;
    // Whether the answer holds a recipient. Confirmed without one means the final consumer; not
    // confirmed means the dialog was left without a choice.
    bool recipient;
  };
  const QList<Case> cases{
      {"cancel",
       [](FiscalRecipientDialog* d) {
         d->findChild<QAbstractButton*>("fiscal-recipient-cancel")->click();
       },
       false, false},
      {"header close", [](FiscalRecipientDialog* d) { d->header()->closeButton()->click(); }, false,
       false},
      {"system back", [](FiscalRecipientDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false,
       false},
      {"final consumer although fields were filled",
       [](FiscalRecipientDialog* d) {
         d->setNamedInvoice(true);
         type(d, "name", QStringLiteral("Ana"));
         type(d, "identifier", QStringLiteral("1790012345001"));
         // Switching back to the final consumer must keep the typed name and identifier out of the
         // answer.
         d->setNamedInvoice(false);
         d->confirm();
       },
       true, false},
      {"named recipient without address outside Spain",
       [](FiscalRecipientDialog* d) {
         d->setNamedInvoice(true);
         type(d, "name", QStringLiteral("Ana"));
         type(d, "identifier", QStringLiteral("1790012345001"));
         d->confirm();
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as confirmed with a recipient, the opposite of a cancelled answer, so the cancelling
    // rows pass only if the answer was really overwritten.
    FiscalRecipientSelection answer{true, CheckoutFiscalRecipient{}};
    bool finished = false;
    QCoro::Task<> waiting = keepAnswer(
        showFiscalRecipientDialog(&host_, "en", ecuadorPolicy(), std::nullopt), &answer, &finished);
    FiscalRecipientDialog* dialog = nullptr;
    // The dialog is created inside the awaited call, so it has to be looked up among the window's
    // children. Only a visible one counts, which passes over a closed dialog still waiting to be
    // deleted.
    ASSERT_TRUE(pos::test::waitUntil([&] {
      for (auto* found : host_.findChildren<FiscalRecipientDialog*>())
        if (found->isVisible()) dialog = found;
      return dialog != nullptr;
    }));
    // A tap beside the card does nothing.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(dialog->isVisible());
    c.act(dialog);
    // The answer is read only after the coroutine has finished; before that it still holds its
    // starting value.
    ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
    EXPECT_EQ(answer.confirmed, c.confirmed);
    EXPECT_EQ(answer.recipient.has_value(), c.recipient);
  }
}

TEST_F(FiscalRecipientDialogTest, AnIncompleteEntryKeepsWhatWasTypedAndAnyChangeClearsTheError) {
  // An identity is required here, so the recipient fields apply without switching the named
  // invoice on, and the empty identifier alone makes confirm() refuse.
  FiscalRecipientDialog* dialog = open(ecuadorPolicy(true));
  type(dialog, "name", QStringLiteral("Ana"));
  dialog->confirm();
  EXPECT_FALSE(dialog->selection().confirmed);
  EXPECT_EQ(dialog->errorText(), posT("en", "fiscal.complete_required_fields"));
  EXPECT_EQ(dialog->field("name")->text(), QStringLiteral("Ana"));
  // One character is enough: the error goes on the change itself, with no second confirm().
  type(dialog, "identifier", QStringLiteral("1"));
  EXPECT_TRUE(dialog->errorText().isEmpty());
  // Lets pending events and repaints run, so the picture shows the dialog without the error.
  QTest::qWait(30);
  EXPECT_TRUE(
      test::saveWidgetScreenshot(host_, QStringLiteral("fiscal_recipient_required"), {dialog}));
}

TEST_F(FiscalRecipientDialogTest, TheCardNamesTheChoice) {
  CheckoutFiscalRecipient ana;
  // The markup is part of the name. The card must show the tags as typed, which is why its line
  // has to be plain text.
  ana.name = QStringLiteral("Ana <b>SL</b>");
  struct Case {
    CheckoutFiscalPolicy policy;
    bool confirmed;
    std::optional<CheckoutFiscalRecipient> recipient;
    QString text;
    bool warning;
  };
  // Without a recipient, `confirmed` and the policy decide the text: a required identity not yet
  // given warns, a confirmed choice reads as the final consumer, and an optional one still open
  // only invites details.
  const QList<Case> cases{
      {spainPolicy(), false, std::nullopt, posT("en", "fiscal.identity_required"), true},
      {spainPolicy(), true, ana, ana.name, false},
      {ecuadorPolicy(), true, std::nullopt, posT("en", "fiscal.final_consumer"), false},
      {ecuadorPolicy(), false, std::nullopt, posT("en", "fiscal.invoice_details_optional"), false},
  };
  for (const Case& c : cases) {
    int edits = 0;
    FiscalRecipientCard card(c.policy, "en", c.confirmed, c.recipient, [&] { ++edits; });
    EXPECT_EQ(card.shownText(), c.text);
    EXPECT_EQ(card.warningTone(), c.warning);
    EXPECT_EQ(card.findChild<QLabel*>("fiscal-recipient-card-line")->textFormat(), Qt::PlainText);
    // One click must call the edit callback exactly once; the counter starts at 0 for each card.
    card.findChild<QAbstractButton*>("fiscal-recipient-card-edit")->click();
    EXPECT_EQ(edits, 1);
  }
}

}  // namespace
}  // namespace pos
