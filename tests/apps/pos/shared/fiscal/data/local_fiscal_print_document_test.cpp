// The customer receipt of records committed through the repository: each kind laid out, encoded
// for an 80 mm printer and read back by the independent decoder against its expected text; the
// refusals, each before the first block; outside texts carrying printer controls; the same bytes
// whatever the terminal's language.
#include <gtest/gtest.h>

#include <QLocale>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_document.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"
#include "tests/apps/pos/shared/printing/escpos_decoded_ticket.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/test_function.h"

namespace pos::test::print_document_test {
namespace {

const QString kSaleKey = QStringLiteral("sale:1");

Json madridAddress() {
  return Json{{"address_line1", "Calle Mayor 1"},
              {"address_line2", "Local 2"},
              {"postal_code", "28013"},
              {"city", "Madrid"},
              {"country_code", "ES"}};
}

Json saleLines() {
  return Json::array({Json{{"line_key", "l1"},
                           {"description", "Menú del día"},
                           {"quantity", 2},
                           {"amount_minor", 2500}},
                      Json{{"line_key", "l2"},
                           {"description", "Agua con gas"},
                           {"quantity", 1},
                           {"amount_minor", 250}}});
}

Json saleTaxes() {
  return Json::array(
      {Json{{"taxable_amount_minor", 2273}, {"tax_rate_basis_points", 1000}, {"tax_minor", 227}},
       Json{{"taxable_amount_minor", 237}, {"tax_rate_basis_points", 550}, {"tax_minor", 13}}});
}

Json recipient(Json facts) {
  facts["recipient_name"] = "Comercial Ruiz SL";
  facts["recipient_identifier_type"] = "NIF";
  facts["recipient_identifier"] = "B76543210";
  facts["recipient_address_snapshot"] = Json{{"address_line1", "Avenida del Puerto 5"},
                                             {"postal_code", "46023"},
                                             {"city", "Valencia"},
                                             {"country_code", "ES"}};
  return facts;
}

// What one committed record is made of.
struct Sale {
  Json facts;
  Json lines = saleLines();
  Json taxes = saleTaxes();
};

Sale simplifiedSale() {
  return {Json{{"document_type", "receipt"},
               {"currency", "EUR"},
               {"total_minor", 2750},
               {"recipient_name", nullptr},
               {"operation_date_snapshot", nullptr}}};
}

Sale fullSale() {
  return {
      recipient(Json{{"document_type", "invoice"},
                     {"provider_invoice_type_snapshot", "F1"},
                     {"currency", "EUR"},
                     {"total_minor", 2750},
                     {"operation_date_snapshot", "2024-12-30"}}),
      saleLines(),
      Json::array({Json{
          {"taxable_amount_minor", 1190}, {"tax_rate_basis_points", 2100}, {"tax_minor", 250}}})};
}

Sale replacementSale() {
  return {recipient(
      Json{{"document_type", "invoice"},
           {"provider_invoice_type_snapshot", "F3"},
           {"currency", "EUR"},
           {"total_minor", 2750},
           {"replaced_documents", Json::array({Json{{"document_number_text", "R/7"},
                                                    {"issued_date_snapshot", "2024-12-31"}}})}})};
}

Sale correctiveSale() {
  return {
      Json{{"document_type", "credit_note"},
           {"provider_invoice_type_snapshot", "R5"},
           {"currency", "EUR"},
           {"total_minor", -250},
           {"original_document_number_text", "R/7"},
           {"original_issued_date_snapshot", "2024-12-31"}},
      Json::array(
          {Json{{"description", "Agua con gas"}, {"quantity", -1}, {"amount_minor", -250}}}),
      Json::array({Json{
          {"taxable_amount_minor", -227}, {"tax_rate_basis_points", 1000}, {"tax_minor", -23}}})};
}

// The original's date is not in the document: its line prints null.
Sale differencesSale() {
  return {
      Json{{"document_type", "credit_note"},
           {"provider_invoice_type_snapshot", "R1"},
           {"currency", "EUR"},
           {"total_minor", -300},
           {"original_document_type", "invoice"},
           {"rectification_reason_code", "refund_or_price_change"},
           {"rectification_method_snapshot", "differences"},
           {"original_document_number_text", "F/3"}},
      Json::array({Json{{"description", "Descuento"}, {"quantity", 1}, {"amount_minor", -300}}}),
      Json::array({Json{
          {"taxable_amount_minor", -248}, {"tax_rate_basis_points", 2100}, {"tax_minor", -52}}})};
}

Sale roundingSale() {
  const QByteArray evidence =
      QByteArray(R"({"kind":"prepayment_rounding_adjustment","version":1})").toBase64();
  return {Json{{"document_type", "credit_note"},
               {"provider_invoice_type_snapshot", "R4"},
               {"currency", "EUR"},
               {"total_minor", 0},
               {"original_document_number_text", "R/2"},
               {"original_issued_date_snapshot", "2025-01-01"},
               {"payment_basis_snapshot", evidence.toStdString()}},
          Json::array({Json{{"description", "Redondeo"}, {"quantity", 1}, {"amount_minor", 0}}}),
          Json::array({Json{
              {"taxable_amount_minor", 0}, {"tax_rate_basis_points", 1000}, {"tax_minor", 0}}})};
}

QCoro::Task<QString> receiptFact(QString reference) { co_return reference; }

// A registered installation of the scope's environment whose grant signs a Spanish issuer
// address and names the installation in its system identity.
class ReceiptWorld {
 public:
  explicit ReceiptWorld(const char* environment = "test",
                        const TestFunction<void(FiscalTestGrant&)>& change = {}) {
    Json scope = world.scope.toJson();
    scope["environment"] = environment;
    world.scope = LocalFiscalScope::fromJson(scope);
    world.facts = registrableGrant(fiscalTestGrantFor(scope, "S001", kRepositoryNonce, 1, 1000));
    world.facts.businessCapabilities = Json::array({"order.create", "payment.create"});
    world.facts.systemIdentity["installation_number"] = fiscalUtf8(world.scope.installationNo());
    world.facts.issuerAddressSnapshot = madridAddress();
    if (change) change(world.facts);
    SqlLocalFiscalRepositoryOptions options;
    options.core = world.core;
    options.clock = std::shared_ptr<FiscalClock>(world.core, &world.core->clock());
    options.handover = world.handover;
    if (QLatin1String(environment) == QLatin1String("production")) {
      const QString version = QString(kFiscalImplementationVersions[0]);
      options.consumerImplementation = FiscalConsumerImplementation::forProduction(
          FiscalConsumerIdentity(version, FiscalOfflineProtocolSupport::current(),
                                 fiscalDoubleReleaseDigest(), true, false,
                                 QStringLiteral("release")),
          FiscalConsumerBuildSettings{fiscalDoubleReleaseDigest(), version});
    }
    repository = world.make(options);
    registerFacts(world, world.facts, repository.get());
  }

  // The sale committed as `key`, read back verified.
  POSFiscalRecord commit(const Sale& sale, const QString& key = kSaleKey) {
    Json invoice{{"version", 1}, {"lines", sale.lines}};
    const LocalFiscalCommand command(sale.facts, invoice, key, QStringLiteral("fact-") + key,
                                     sale.taxes);
    const QString source = command.sourceFactReference();
    LocalFiscalBusinessTransaction::FiscalCommitBody body =
        [source](PosTransaction&, LocalBusinessAuthority&) { return receiptFact(source); };
    awaitTask(
        repository->businessTransaction().commit(world.scope, command, chainParticipants(), body));
    world.core->clock().advance(5000);
    return awaitTask(repository->records().verifyOriginal(world.scope, key));
  }

  LocalFiscalRoundingPreparer roundingPreparer(const QString& key = kSaleKey) {
    SqlLocalFiscalRepository* used = repository.get();
    const LocalFiscalScope scope = world.scope;
    return [used, scope, key] {
      return used->prepaymentRounding().preparePrepaymentRoundingOriginalPrint(scope, key);
    };
  }

  Json document(const POSFiscalRecord& record, bool copy = false,
                LocalFiscalRoundingPreparer rounding = {}) {
    return awaitTask(localFiscalPrintDocument(record, repository->consumerImplementation(), copy,
                                              std::move(rounding), world.scope, world.core));
  }
  QString outcome(const POSFiscalRecord& record, LocalFiscalRoundingPreparer rounding = {}) {
    return repositoryOutcome([&] { document(record, false, std::move(rounding)); });
  }

  // The core's answer for the record as stored, with a QR text of its own.
  static FiscalPreparedRecord storedAnswer(const POSFiscalRecord& record) {
    FiscalPreparedRecord prepared;
    prepared.values = {
        record.recordHash, record.issuedDate,
        QStringLiteral("https://fiscal-core-double.test/qr?rounding=") + record.recordHash};
    prepared.invoiceNumber = record.invoiceNumber;
    prepared.recordXml = record.recordXml;
    return prepared;
  }

  FiscalRepositoryWorld world;
  std::unique_ptr<SqlLocalFiscalRepository> repository;
};

// The bytes an 80 mm printer receives for the document, as the print adapter decodes a task.
QByteArray printedBytes(const Json& document) {
  POSLocalQueueTask task;
  task.type = POSLocalQueueType::printJob;
  task.entityType = "original_fiscal_record";
  task.entityId = "sale:1";
  task.payloadJson = QString::fromStdString(posCompactJson(Json{{"document", document}}));
  const ESCPOSPrinterDocument decoded = ESCPOSPrintPayloadDecoder::documentFromTask(task);
  return ESCPOSPrintJobEncoder().encodeDocument(decoded, 80);
}

ESCPOSPrinterDocument decodedDocument(const Json& document) {
  POSLocalQueueTask task;
  task.payloadJson = QString::fromStdString(posCompactJson(Json{{"document", document}}));
  return ESCPOSPrintPayloadDecoder::documentFromTask(task);
}

QString goldenPath(const QString& name) {
  return QStringLiteral(POS_FISCAL_RECEIPT_GOLDEN_DIR "/") + name + QStringLiteral(".txt");
}

// The decoded text of the document against golden/<name>.txt, and its one QR code against the
// core's QR text. POS_UPDATE_FISCAL_RECEIPT_GOLDEN=1 writes the expected texts after a deliberate
// change (read every changed line before committing it).
void expectGolden(const QString& name, const Json& document, const QString& qrText) {
  SCOPED_TRACE(name.toStdString());
  const std::optional<DecodedEscPosTicket> ticket = decodeEscPosTicket(printedBytes(document), 80);
  if (!ticket) GTEST_SKIP() << "the ESC/POS decoder is not installed";
  ASSERT_TRUE(ticket->decoded) << ticket->text.toStdString();
  ASSERT_EQ(ticket->qrCodes.size(), 1);
  EXPECT_EQ(ticket->qrCodes.front(), qrText.toUtf8());
  QFile file(goldenPath(name));
  if (qEnvironmentVariableIsSet("POS_UPDATE_FISCAL_RECEIPT_GOLDEN")) {
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ticket->text.toUtf8());
    return;
  }
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  EXPECT_EQ(ticket->text.toStdString(), QString::fromUtf8(file.readAll()).toStdString());
}

QString doubleQr(const POSFiscalRecord& record) {
  return QStringLiteral("https://fiscal-core-double.test/qr?record=") + record.recordHash;
}

TEST(LocalFiscalPrintDocument, EachKindPrintsItsSpanishReceipt) {
  struct Case {
    const char* name;
    Sale (*sale)();
    bool copy;
  };
  const Case cases[] = {
      {"simplified_test_copy", simplifiedSale, true},
      {"full_f1", fullSale, false},
      {"replacement_f3", replacementSale, false},
      {"corrective_r5", correctiveSale, false},
      {"corrective_r1_differences", differencesSale, false},
  };
  for (const Case& c : cases) {
    ReceiptWorld w;
    const POSFiscalRecord record = w.commit(c.sale());
    const Json document = w.document(record, c.copy);
    EXPECT_EQ(document.at("schema_version"), 1);
    EXPECT_EQ(document.at("kind"), "fiscal_receipt");
    EXPECT_EQ(document.at("paper_width_mm"), 80);
    EXPECT_EQ(document.at("locale"), "es");
    expectGolden(QString::fromLatin1(c.name), document, doubleQr(record));
  }
}

TEST(LocalFiscalPrintDocument, ARoundingCreditIsPreparedByTheRoundingPreparer) {
  ReceiptWorld w;
  const POSFiscalRecord record = w.commit(roundingSale());
  w.world.core->script(FiscalCoreOp::preparePrepaymentRoundingOriginalPrint,
                       FiscalCoreScript::canned(ReceiptWorld::storedAnswer(record)));
  const std::size_t prepared = w.world.core->callsOf(FiscalCoreOp::prepareRecord).size();
  const Json document = w.document(record, false, w.roundingPreparer());
  EXPECT_EQ(w.world.core->callsOf(FiscalCoreOp::prepareRecord).size(), prepared);
  EXPECT_EQ(w.world.core->callsOf(FiscalCoreOp::preparePrepaymentRoundingOriginalPrint).size(), 1u);
  expectGolden(QStringLiteral("rounding_r4"), document,
               ReceiptWorld::storedAnswer(record).values.qrText);
}

// Neither test line in production; an issuer without postal code or second address line.
TEST(LocalFiscalPrintDocument, AProductionReceiptHasNoTestLines) {
  ReceiptWorld w("production", [](FiscalTestGrant& g) {
    g.issuerAddressSnapshot.erase("postal_code");
    g.issuerAddressSnapshot.erase("address_line2");
  });
  const POSFiscalRecord record = w.commit(simplifiedSale());
  const Json document = w.document(record);
  const Json& blocks = document.at("blocks");
  EXPECT_EQ(blocks.at(0), (Json{{"type", "text"},
                                {"text", "Quorvane Test Restaurant SL"},
                                {"bold", true},
                                {"align", "center"}}));
  EXPECT_EQ(blocks.at(3), (Json{{"type", "text"}, {"text", " Madrid · ES"}}));
  for (const Json& block : blocks)
    EXPECT_NE(block.value("text", ""), "PRUEBA — SIN VALIDEZ FISCAL");
  expectGolden(QStringLiteral("simplified_production"), document, doubleQr(record));
}

// The receipt is Spanish whatever the terminal's language: the same bytes in every locale.
TEST(LocalFiscalPrintDocument, TheTerminalsLanguageDoesNotChangeTheBytes) {
  ReceiptWorld w;
  const POSFiscalRecord record = w.commit(fullSale());
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
  const QByteArray spanish = printedBytes(w.document(record));
  for (const char* name : {"en_US", "zh_CN"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    EXPECT_EQ(printedBytes(w.document(record)), spanish) << name;
  }
  QLocale::setDefault(before);
}

// Outside texts (the issuer's name, a line's description, the recipient's name) carrying ESC,
// GS, DEL and a C1 control print without them and never as commands.
TEST(LocalFiscalPrintDocument, ControlsInOutsideTextsNeverReachThePrinter) {
  const std::string controls =
      "\x1B"
      "E\x01\x1D"
      "V\x7F\xC2\x9B";  // ESC E 1, GS V, DEL, CSI
  ReceiptWorld w("test",
                 [&](FiscalTestGrant& g) { g.issuerLegalName = "Casa " + controls + "Pepe SL"; });
  Sale sale = fullSale();
  sale.facts["recipient_name"] = "Comercial " + controls + "Ruiz SL";
  sale.lines[0]["description"] = "Menú " + controls + "del día";
  const POSFiscalRecord record = w.commit(sale);
  const Json document = w.document(record);
  // The controls stay in the document as written; the printer never receives them, and the
  // blocks that carry them keep the printer's own characters instead of being drawn.
  const ESCPOSPrinterDocument decoded = decodedDocument(document);
  int carrying = 0;
  for (const ESCPOSDocumentBlock& block : decoded.blocks) {
    if (!block.text.contains(QChar(0x1B))) continue;
    ++carrying;
    EXPECT_TRUE(ESCPOSPrintJobEncoder::canEncodeBlockNatively(block)) << block.text.toStdString();
  }
  EXPECT_EQ(carrying, 3);
  expectGolden(QStringLiteral("injection"), document, doubleQr(record));
}

// ---- Refusals ----

const QString kIncomplete =
    QStringLiteral("PosStateError: Complete original fiscal invoice required for printing");
const QString kOtherScope =
    QStringLiteral("PosStateError: Exact original fiscal installation scope required");
const QString kNoAddressOrLines =
    QStringLiteral("PosStateError: Original invoice address and lines are required");
const QString kNoSimplifiedReference =
    QStringLiteral("PosStateError: Original simplified invoice reference is required");
const QString kUnsupported =
    QStringLiteral("PosStateError: This local fiscal ticket type is not supported");
const QString kChanged =
    QStringLiteral("PosStateError: Original fiscal content changed; no print was sent");
const QString kIssuer =
    QStringLiteral("PosStateError: Original issuer details require verification");
const QString kMoney = QStringLiteral("PosStateError: Original invoice money is missing");

// The record's stored snapshot with one change.
void changeSnapshot(POSFiscalRecord& record, const TestFunction<void(Json&)>& change) {
  Json snapshot = readFiscalJson(record.snapshotJson);
  change(snapshot);
  record.snapshotJson = QString::fromStdString(posCompactJson(snapshot));
}

TEST(LocalFiscalPrintDocument, RefusesWhatItCannotProveBeforeAnyBlock) {
  struct Case {
    const char* name;
    TestFunction<void(Sale&)> sale;
    TestFunction<void(POSFiscalRecord&)> record;
    bool answerAsStored = false;  // the core answers the stored record
    QString expected;
    bool coreAsked;
  };
  const auto snapshot = [](TestFunction<void(Json&)> change) {
    return [change](POSFiscalRecord& r) { changeSnapshot(r, change); };
  };
  const auto facts = [](const char* key, Json value) {
    return [key, value](Sale& s) { s.facts[key] = value; };
  };
  const std::vector<Case> cases = {
      {"a cancellation",
       {},
       [](POSFiscalRecord& r) { r.operation = "cancel"; },
       false,
       kIncomplete,
       false},
      {"a snapshot of version 1",
       {},
       snapshot([](Json& s) { s["version"] = 1; }),
       false,
       kIncomplete,
       false},
      {"no tax summaries",
       {},
       snapshot([](Json& s) { s.erase("tax_summaries"); }),
       false,
       kIncomplete,
       false},
      {"another scope key",
       {},
       [](POSFiscalRecord& r) { r.scopeKey = QString(64, u'e'); },
       false,
       kOtherScope,
       false},
      {"another installation",
       {},
       snapshot([](Json& s) { s["document"]["system_identity"]["installation_number"] = "2"; }),
       false,
       kOtherScope,
       false},
      {"another issuer",
       {},
       snapshot([](Json& s) { s["document"]["issuer_tax_identifier_snapshot"] = "B00000000"; }),
       false,
       kOtherScope,
       false},
      {"another environment",
       {},
       snapshot([](Json& s) { s["environment"] = "production"; }),
       false,
       QStringLiteral("PosStateError: Fiscal implementation does not support this "
                      "environment"),
       false},
      {"not EUR", facts("currency", "USD"), {}, false, kNoAddressOrLines, false},
      {"no lines", [](Sale& s) { s.lines = Json::array(); }, {}, false, kNoAddressOrLines, false},
      {"a receipt of type F1",
       facts("provider_invoice_type_snapshot", "F1"),
       {},
       false,
       kUnsupported,
       false},
      {"R4 with a non-zero total",
       [](Sale& s) {
         s = correctiveSale();
         s.facts["provider_invoice_type_snapshot"] = "R4";
       },
       {},
       false,
       kUnsupported,
       false},
      {"R1 not by differences",
       [](Sale& s) {
         s = differencesSale();
         s.facts["rectification_method_snapshot"] = "substitution";
       },
       {},
       false,
       kUnsupported,
       false},
      {"a replacement without replaced documents",
       [](Sale& s) {
         s = replacementSale();
         s.facts["replaced_documents"] = Json::array();
       },
       {},
       false,
       kNoSimplifiedReference,
       false},
      {"a replacement of two documents",
       [](Sale& s) {
         s = replacementSale();
         s.facts["replaced_documents"].push_back(s.facts["replaced_documents"][0]);
       },
       {},
       false,
       kNoSimplifiedReference,
       false},
      {"stored XML one character off",
       {},
       [](POSFiscalRecord& r) { r.recordXml.replace(u'<', u'['); },
       false,
       kChanged,
       true},
      // A real never reaches the core: the issue request's writer refuses it.
      {"a real amount",
       {},
       snapshot([](Json& s) { s["invoice_snapshot"]["lines"][1]["amount_minor"] = 250.0; }),
       true,
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values"),
       false},
      {"a line without an amount",
       {},
       snapshot([](Json& s) { s["invoice_snapshot"]["lines"][1].erase("amount_minor"); }),
       true,
       kMoney,
       true},
      {"a text rate",
       {},
       snapshot([](Json& s) { s["tax_summaries"][0]["tax_rate_basis_points"] = "1000"; }),
       true,
       kMoney,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiptWorld w;
    Sale sale = simplifiedSale();
    if (c.sale) c.sale(sale);
    POSFiscalRecord record = w.commit(sale);
    if (c.answerAsStored)
      w.world.core->script(FiscalCoreOp::prepareRecord,
                           FiscalCoreScript::canned(ReceiptWorld::storedAnswer(record)));
    if (c.record) c.record(record);
    const std::size_t before = w.world.core->callsOf(FiscalCoreOp::prepareRecord).size();
    EXPECT_EQ(w.outcome(record), c.expected);
    EXPECT_EQ(w.world.core->callsOf(FiscalCoreOp::prepareRecord).size(),
              before + (c.coreAsked ? 1 : 0));
  }
}

TEST(LocalFiscalPrintDocument, TheCoresAnswerMustEqualTheStoredRecord) {
  ReceiptWorld w;
  const POSFiscalRecord record = w.commit(simplifiedSale());
  struct Case {
    const char* name;
    TestFunction<void(FiscalPreparedRecord&)> change;
  };
  const Case cases[] = {
      {"the hash", [](FiscalPreparedRecord& p) { p.values.recordHash[0] = u'0'; }},
      {"one character of the XML",
       [](FiscalPreparedRecord& p) {
         p.recordXml.chop(1);
         p.recordXml += u'x';
       }},
      {"the invoice number", [](FiscalPreparedRecord& p) { p.invoiceNumber += u'1'; }},
      {"the issue date", [](FiscalPreparedRecord& p) { p.values.issuedDate = "2025-01-02"; }},
      {"no QR text", [](FiscalPreparedRecord& p) { p.values.qrText.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalPreparedRecord answer = ReceiptWorld::storedAnswer(record);
    c.change(answer);
    w.world.core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::canned(answer));
    EXPECT_EQ(w.outcome(record), kChanged);
  }
  // The core is asked with the request the record was issued with: the stored document without
  // the hash the record got from that answer.
  const auto calls = w.world.core->callsOf(FiscalCoreOp::prepareRecord);
  EXPECT_EQ(calls.back().arguments, calls.front().arguments);
  const Json request = readFiscalJson(fiscalText(calls.back().arguments.at(0).get<std::string>()));
  Json stored = readFiscalJson(record.snapshotJson);
  EXPECT_EQ(stored.at("document").at("fiscal_record_hash"), fiscalUtf8(record.recordHash));
  stored.at("document").erase("fiscal_record_hash");
  EXPECT_EQ(request.at("document"), stored.at("document"));
  EXPECT_EQ(request.at("environment"), "test");
  EXPECT_EQ(request.at("issue_timezone"), stored.at("issue_timezone"));
}

TEST(LocalFiscalPrintDocument, AnIssuerOutsideSpainIsNotPrinted) {
  ReceiptWorld w("test",
                 [](FiscalTestGrant& g) { g.issuerAddressSnapshot["country_code"] = "FR"; });
  EXPECT_EQ(w.outcome(w.commit(simplifiedSale())), kIssuer);
  ReceiptWorld noCity("test", [](FiscalTestGrant& g) { g.issuerAddressSnapshot["city"] = ""; });
  EXPECT_EQ(noCity.outcome(noCity.commit(simplifiedSale())), kIssuer);
}

// On the desktop the native core is absent: its failures pass through.
TEST(LocalFiscalPrintDocument, TheDesktopCoresFailuresPassThrough) {
  ReceiptWorld w;
  BinaryMessenger messenger;
  const auto desktop = std::make_shared<AndroidFiscalCoreService>(&messenger);
  const POSFiscalRecord sale = w.commit(simplifiedSale());
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(localFiscalPrintDocument(sale, w.repository->consumerImplementation(),
                                                 false, {}, w.world.scope, desktop));
            }),
            QStringLiteral("PosUnsupportedError: Local fiscal core requires Android."));
  const POSFiscalRecord rounding = w.commit(roundingSale(), QStringLiteral("rounding:1"));
  const LocalFiscalScope scope = w.world.scope;
  LocalFiscalRoundingPreparer preparer = [desktop, rounding, scope] {
    return desktop->preparePrepaymentRoundingOriginalPrint(rounding.snapshotJson, scope,
                                                           Json::array());
  };
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(localFiscalPrintDocument(rounding, w.repository->consumerImplementation(), false,
                                           preparer, w.world.scope, desktop));
      }),
      QStringLiteral("PosUnsupportedError: Original rounding print preparation requires Android."));
}

}  // namespace
}  // namespace pos::test::print_document_test
