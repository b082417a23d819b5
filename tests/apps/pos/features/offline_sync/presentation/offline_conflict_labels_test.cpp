// The operator texts of the service's conflict codes: exact matching rules, the fallbacks for
// unknown and empty codes, and the seven languages with their fallbacks.
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_labels.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"
#include "apps/pos/shared/format/pos_money.h"

namespace pos {
namespace {

// The thirteen sentences repeat the English wording in full, so a change to the wording in the
// labels must be made here too. A processing error is shown as one of these sentences, then " · ",
// then the code; the sentence is shared by a whole group of codes, and the code tells them apart.
const QString kGroup1 = QStringLiteral(
    "The offline data is incomplete or invalid. Do not replay it automatically; review the "
    "current business facts first.");
const QString kGroup2 = QStringLiteral(
    "The terminal, shift, table, or order scope no longer matches. Verify the current operating "
    "context.");
const QString kGroup3 = QStringLiteral(
    "Current service, item, price, or availability facts differ from the offline snapshot. "
    "Reconcile against the server state.");
const QString kGroup4 = QStringLiteral(
    "The original order is missing, was not created, or is no longer editable. Check the order "
    "before acting.");
const QString kGroup5 = QStringLiteral(
    "The offline void or quantity change cannot be mapped safely to server item lines. Review it "
    "manually; do not replay it automatically.");
const QString kGroup6 = QStringLiteral(
    "This payment method is unavailable or cannot be recorded offline. Verify the actual "
    "collection result first.");
const QString kGroup7 = QStringLiteral(
    "Online payments and refunds require provider receipts or reconciliation and cannot be "
    "restored from an offline record.");
const QString kGroup8 = QStringLiteral(
    "The original transaction is missing, is not manual, or is not refundable now. Reconcile the "
    "payment first.");
const QString kGroup9 = QStringLiteral(
    "This cash-drawer action lacks a verifiable payment link or online approval. A manager must "
    "review it manually.");
const QString kGroup10 = QStringLiteral(
    "The print record does not match the current restaurant or terminal scope. Do not reprint "
    "blindly.");
const QString kGroup11 = QStringLiteral(
    "The same business key or a possible duplicate was found. Check the original result instead "
    "of creating a new operation.");
const QString kGroup12 =
    QStringLiteral("The offline operation was rejected by an authorized staff member.");
// The fallback sentence. It has no entry in the table of known codes below and is expected for
// codes that no group knows, such as "foo_bar".
const QString kGroup13 = QStringLiteral(
    "The server could not process this offline operation safely. Review it manually and do not "
    "replay it automatically.");

// Conflict types are neither trimmed nor lower-cased: "PRICE_CHANGED" and " price_changed" miss
// the entry "price_changed" and read "Offline validation failed", as do the empty and the unknown
// code. Processing errors follow a looser rule, tested further down, so the two lookups can't
// share one normalising step.
TEST(OfflineConflictLabels, ConflictTypesMatchExactly) {
  const struct {
    const char* code;
    const char* label;
  } cases[] = {
      {"price_changed", "Price changed"},
      {"item_unavailable", "Item unavailable"},
      {"payment_method_disabled", "Payment method disabled"},
      {"payment_method_not_offline_allowed", "Payment method not allowed offline"},
      {"tax_changed", "Tax changed"},
      {"duplicate_operation", "Possible duplicate operation"},
      {"approval_required", "Manager approval required"},
      {"server_replay_not_implemented", "Safe server replay is not available"},
      {"PRICE_CHANGED", "Offline validation failed"},
      {"Tax_changed", "Offline validation failed"},
      {" price_changed", "Offline validation failed"},
      {"", "Offline validation failed"},
      {"something_new", "Offline validation failed"},
  };
  for (const auto& c : cases) {
    // The rows share the same source lines, so the trace is what names the failing code.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(conflictTypeLabel(u"en", QString::fromUtf8(c.code)), QString::fromUtf8(c.label));
  }
}

// Severities ignore case but not blanks: "ERROR" is Critical, while "critical " with its trailing
// blank drops to Warning. Warning is also the bucket for empty and unknown values, so a new
// severity from the service shows as a warning and not as harmless information.
TEST(OfflineConflictLabels, SeverityBucketsAndColours) {
  const struct {
    const char* severity;
    const char* label;
    // A QRgb reads as alpha, red, green, blue: 0xFFD92D20 is opaque with red D9, green 2D and blue
    // 20.
    QRgb colour;
  } cases[] = {
      {"critical", "Critical", 0xFFD92D20}, {"CRITICAL", "Critical", 0xFFD92D20},
      {"error", "Critical", 0xFFD92D20},    {"ERROR", "Critical", 0xFFD92D20},
      {"Error", "Critical", 0xFFD92D20},    {"info", "Info", 0xFF1677FF},
      {"Info", "Info", 0xFF1677FF},         {"critical ", "Warning", 0xFFFF8A00},
      {" info", "Warning", 0xFFFF8A00},     {"warning", "Warning", 0xFFFF8A00},
      {"", "Warning", 0xFFFF8A00},          {"fatal", "Warning", 0xFFFF8A00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    EXPECT_EQ(severityLabel(u"en", QString::fromUtf8(c.severity)), QString::fromUtf8(c.label));
    // Label and colour come from two separate functions. Checking both for the same input keeps
    // them in the same bucket, so that "Error" can't read Critical in the colour of a warning.
    EXPECT_EQ(severityColor(QString::fromUtf8(c.severity)), c.colour);
  }
}

// An unknown operation has no general text: its code is shown exactly as it came, with its case
// kept, so "Order_Create" stays "Order_Create" and isn't taken for "order_create". Only the empty
// code becomes "-", which keeps the label from being blank.
TEST(OfflineConflictLabels, OperationTypes) {
  const struct {
    const char* code;
    const char* label;
  } cases[] = {
      {"order_create", "Create order"},     {"order_update", "Update order"},
      {"payment_create", "Record payment"}, {"print_receipt", "Print receipt"},
      {"refund_request", "Refund request"}, {"cash_drawer_event", "Cash drawer action"},
      {"table_move", "table_move"},         {"Order_Create", "Order_Create"},
      {"order.create", "order.create"},     {"", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(operationTypeLabel(u"en", QString::fromUtf8(c.code)), QString::fromUtf8(c.label));
  }
}

TEST(OfflineConflictLabels, ProcessingErrorsAreTrimmedLowerCasedAndExplained) {
  // A code with nothing left after trimming gives a bare "-", with neither the fallback sentence
  // nor the " · " part.
  const struct {
    const char* code;
    const char* expected;
  } blanks[] = {
      {"", "-"}, {"   ", "-"}, {"\t\n", "-"}, {"\xEF\xBB\xBF ", "-"},  // U+FEFF counts as a blank
  };
  for (const auto& c : blanks)
    EXPECT_EQ(processingErrorLabel(u"en", QString::fromUtf8(c.code)), c.expected);
  // Traced: the outer blanks go, the rest is lower-cased to "duplicate_operation", this finds
  // group 11, and the cleaned code, not the one received, follows the separator.
  EXPECT_EQ(processingErrorLabel(u"en", " Duplicate_Operation "),
            kGroup11 + QStringLiteral(" \u00B7 duplicate_operation"));
  // The same upper-case spelling that fails as a conflict type finds its sentence here, because
  // lower-casing comes before the lookup.
  EXPECT_EQ(processingErrorLabel(u"en",
                                 "\xEF\xBB\xBF"
                                 "PRICE_CHANGED  "),
            kGroup3 + QStringLiteral(" \u00B7 price_changed"));
  // An unknown code still ends the line, so staff can report it even though the sentence is only
  // the general one.
  EXPECT_EQ(processingErrorLabel(u"en", "foo_bar"), kGroup13 + QStringLiteral(" \u00B7 foo_bar"));
  // Trimming touches the ends only. The blank inside "price changed" stays, so the code doesn't
  // match "price_changed" and gets the fallback.
  EXPECT_EQ(processingErrorLabel(u"en", "price changed"),
            kGroup13 + QStringLiteral(" \u00B7 price changed"));

  // The known codes by the sentence they share. Each is looked up on its own, so moving a code to
  // another group in the labels fails here under that code's name.
  const struct {
    const QString& text;
    std::vector<const char*> codes;
  } groups[] = {
      {kGroup1,
       {"invalid_offline_order_items", "invalid_offline_order_payload",
        "invalid_offline_order_update_action", "invalid_manual_payment_payload",
        "invalid_manual_refund_payload", "invalid_cash_drawer_amount",
        "invalid_cash_drawer_event_type", "invalid_cash_drawer_payload",
        "invalid_payment_availability_scope", "invalid_print_payload",
        "invalid_print_receipt_payload", "operation_idempotency_required"}},
      {kGroup2,
       {"terminal_scope_invalid", "shift_scope_invalid", "shift_scope_mismatch",
        "shift_scope_required", "shift_not_open", "table_scope_invalid", "table_scope_not_allowed",
        "order_scope_invalid"}},
      {kGroup3,
       {"order_type_unavailable", "item_unavailable", "menu_item_unavailable", "price_changed",
        "order_price_changed", "menu_or_price_changed", "tax_changed", "daily_limit_exceeded"}},
      {kGroup4,
       {"offline_order_create_not_processed", "offline_order_reference_required",
        "order_not_editable"}},
      {kGroup5,
       {"offline_order_void_requires_line_mapping", "offline_order_update_requires_line_mapping"}},
      {kGroup6,
       {"payment_method_disabled", "payment_method_not_found",
        "payment_method_not_offline_allowed"}},
      {kGroup7, {"online_provider_payment_forbidden", "online_provider_refund_forbidden"}},
      {kGroup8,
       {"payment_transaction_not_found", "payment_transaction_not_manual", "refund_not_allowed"}},
      {kGroup9,
       {"offline_change_given_requires_payment_link",
        "offline_cash_drawer_payment_link_not_allowed",
        "offline_drawer_open_requires_online_approval"}},
      {kGroup10, {"offline_print_scope_invalid"}},
      {kGroup11, {"cash_drawer_idempotency_conflict", "duplicate_operation"}},
      {kGroup12, {"offline_conflict_rejected_by_staff"}},
  };
  // Counted while looping, so that the total below reflects the codes really checked.
  size_t known = 0;
  for (const auto& group : groups) {
    for (const char* code : group.codes) {
      SCOPED_TRACE(code);
      ++known;
      EXPECT_EQ(processingErrorLabel(u"en", QString::fromUtf8(code)),
                group.text + QStringLiteral(" \u00B7 ") + QString::fromUtf8(code));
    }
  }
  // The groups hold 12, 8, 8, 3, 2, 3, 2, 3, 3, 1, 2 and 1 codes, 48 in all. The number guards
  // this table against a lost or added entry; it can't notice a code that the labels know and the
  // table doesn't list. A new code needs both an entry in its group and a higher total.
  EXPECT_EQ(known, 48u);
}

// Every function in each language; traditional Chinese reads the simplified texts and the
// languages without texts here read English.
TEST(OfflineConflictLabels, LanguagesAndTheirFallbacks) {
  OfflineConflictSummary summary;
  // The two amounts differ so that swapped sides would show in the comparison.
  summary.localAmountMinor = 100;
  summary.serverAmountMinor = 200;
  // The summary names EUR while the calls below pass USD as the session's currency, so each
  // language also proves that the summary's own currency wins.
  summary.currency = QStringLiteral("EUR");
  // One row per language, with one sample input for each function; the comments name the inputs.
  // The error column holds only the beginning of the sentence, as the full wording is compared in
  // English alone.
  const struct {
    const char* lang;
    const char* type;       // approval_required
    const char* severity;   // critical
    const char* operation;  // refund_request
    const char* error;      // shift_not_open, before " · "
    const char* prefix;     // of the amount line
    const char* middle;
  } cases[] = {
      {"en", "Manager approval required", "Critical", "Refund request",
       "The terminal, shift, table, or order scope", "Local ", " → server "},
      {"es", "Requiere aprobación", "Crítico", "Solicitud de devolución",
       "El terminal, turno, mesa o pedido ya no coincide.", "Local ", " → servidor "},
      {"zh-CN", "需要主管审批", "严重", "退款请求", "终端、班次、桌台或订单范围已不匹配。", "本地 ",
       " → 服务端 "},
      {"zh-TW", "需要主管审批", "严重", "退款请求", "终端、班次、桌台或订单范围已不匹配。", "本地 ",
       " → 服务端 "},
      {"fr", "Approbation d’un responsable requise", "Critique", "Demande de remboursement",
       "Le terminal, le service, la table ou la commande", "Local ", " → serveur "},
      {"de", "Genehmigung durch Führungskraft erforderlich", "Kritisch", "Erstattungsanfrage",
       "Terminal, Schicht, Tisch oder Bestellung", "Lokal ", " → Server "},
      {"it", "È necessaria l’approvazione di un responsabile", "Critico", "Richiesta di rimborso",
       "Terminale, turno, tavolo o ordine", "Locale ", " → server "},
      {"pt", "É necessária aprovação de um responsável", "Crítico", "Pedido de reembolso",
       "O terminal, turno, mesa ou pedido", "Local ", " → servidor "},
      {"ja", "Manager approval required", "Critical", "Refund request",
       "The terminal, shift, table, or order scope", "Local ", " → server "},
      {"ko", "Manager approval required", "Critical", "Refund request",
       "The terminal, shift, table, or order scope", "Local ", " → server "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const QString lang = QString::fromUtf8(c.lang);
    EXPECT_EQ(conflictTypeLabel(lang, "approval_required"), QString::fromUtf8(c.type));
    // For an unknown type the wording is left open here: it only has to be some text in each
    // language.
    EXPECT_EQ(conflictTypeLabel(lang, "unknown").isEmpty(), false);
    EXPECT_EQ(severityLabel(lang, "critical"), QString::fromUtf8(c.severity));
    EXPECT_EQ(operationTypeLabel(lang, "refund_request"), QString::fromUtf8(c.operation));
    // An unknown operation code isn't translated; it passes through unchanged whatever the
    // language.
    EXPECT_EQ(operationTypeLabel(lang, "table_move"), "table_move");
    const QString error = processingErrorLabel(lang, "shift_not_open");
    // The start proves the language and the end proves the code, which stays untranslated. On
    // failure the whole text is printed, since a failed startsWith would otherwise say only
    // "false".
    EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" \u00B7 shift_not_open")));
    // The expected money is built with formatMoneyMinor because its form depends on the default
    // locale, which this test leaves alone. What is checked are the words around the amounts and
    // their order, local before server.
    EXPECT_EQ(amountComparison(lang, summary, "USD"),
              QString::fromUtf8(c.prefix) + formatMoneyMinor(100, "EUR") +
                  QString::fromUtf8(c.middle) + formatMoneyMinor(200, "EUR"));
  }
}

// The summary's currency when it names one, else the session's; amounts as the terminal writes
// money in the current locale.
TEST(OfflineConflictLabels, AmountsInTheSummarysOrTheSessionsCurrency) {
  // A default-constructed QLocale takes the default of that moment, so it has to be read before
  // the next line replaces it.
  const QLocale before;
  // The expected texts below are literals with a decimal point and a comma between thousands;
  // without a fixed locale they would depend on the machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Amounts are in minor units: 1250 is €12.50, but ¥1,250 because the yen has no decimals. The
  // empty currency takes the fallback EUR, while a named USD ignores it. Zero is written out as
  // €0.00, and a negative amount puts its sign before the symbol, as in -¥300.
  const struct {
    const char* currency;
    qint64 local;
    qint64 server;
    const char* fallback;
    const char* expected;
  } cases[] = {
      {"", 1250, 1300, "EUR", "Local €12.50 → server €13.00"},
      {"USD", 1250, 1300, "EUR", "Local $12.50 → server $13.00"},
      {"EUR", 0, 0, "USD", "Local €0.00 → server €0.00"},
      {"JPY", 1250, -300, "EUR", "Local ¥1,250 → server -¥300"},
  };
  for (const auto& c : cases) {
    // The expected text serves as the trace because the currency can be empty and wouldn't
    // identify its row.
    SCOPED_TRACE(c.expected);
    OfflineConflictSummary summary;
    summary.currency = QString::fromUtf8(c.currency);
    summary.localAmountMinor = c.local;
    summary.serverAmountMinor = c.server;
    EXPECT_EQ(amountComparison(u"en", summary, QString::fromUtf8(c.fallback)),
              QString::fromUtf8(c.expected));
  }
  // The default locale belongs to the whole process, so later tests would inherit it. The loop
  // uses only EXPECT, which doesn't leave the function; an ASSERT there could return before this
  // line and leave the locale changed.
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace pos
