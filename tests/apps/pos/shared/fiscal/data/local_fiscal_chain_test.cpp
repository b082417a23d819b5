// The local chain of original records: numbering per series and chaining by commit, the audit
// that proves the whole chain again before every write, the business permissions of a grant and
// the authority check that bundles them. Over a real database file and a registered installation,
// with the fiscal core double.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <optional>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Expected in the cases below where the edited column leaves sequence, links and counters
// consistent, so only the core's own verification of the record can refuse it.
const QString kRecomputeRefused =
    QStringLiteral("PosStateError: Fiscal core double: original record does not match its content");
// One text covers the number, issuer, time and date that a record repeats from its predecessor;
// the test below changes each of the four in turn, and the rounding credit note meets it too.
const QString kPreviousIdentity =
    QStringLiteral("PosStateError: Previous record identity does not match the original chain");
// A series with a wrong issuer, environment or code and a series that is gone altogether all end
// in this one refusal.
const QString kSeriesRecovery =
    QStringLiteral("PosStateError: Registered fiscal series require recovery");

// Parses the stored snapshot again on each call and returns the nested document by value, because
// the parsed whole is a temporary. A snapshot without that member throws and so fails the calling
// test.
Json documentOf(const POSFiscalRecord& record) {
  return readFiscalJson(record.snapshotJson).at("document");
}

// Two receipts and one invoice are enough to tell the two counts apart: numbers run per series,
// while sequence and hash links run through the whole installation.
TEST(LocalFiscalChain, NumbersEachSeriesAndChainsEveryRecordToTheOneBefore) {
  FiscalChainWorld chain;
  const POSFiscalRecord first = chain.commit(
      chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1"), chainFacts("receipt")));
  const POSFiscalRecord second = chain.commit(
      chainCommand(QStringLiteral("sale:2"), QStringLiteral("payment:2"), chainFacts("receipt")));
  const POSFiscalRecord third = chain.commit(
      chainCommand(QStringLiteral("sale:3"), QStringLiteral("payment:3"), chainFacts("invoice")));

  // The invoice starts its own series at F/1 although two receipts came before it, yet below it
  // takes sequence 3 and links to the hash of R/2.
  EXPECT_EQ(first.invoiceNumber, QStringLiteral("R/1"));
  EXPECT_EQ(second.invoiceNumber, QStringLiteral("R/2"));
  EXPECT_EQ(third.invoiceNumber, QStringLiteral("F/1"));
  EXPECT_EQ(first.recordSequence, 1);
  EXPECT_EQ(second.recordSequence, 2);
  EXPECT_EQ(third.recordSequence, 3);
  // The identity joins issuer, environment and number with bars, so the same number under another
  // issuer or environment is a different identity.
  EXPECT_EQ(third.issuedIdentity, QStringLiteral("B12345678|test|F/1"));
  // Qt compares a null and an empty string as equal, so this accepts either form for the record
  // that has no predecessor.
  EXPECT_EQ(first.previousHash, QString());
  EXPECT_EQ(second.previousHash, first.recordHash);
  EXPECT_EQ(third.previousHash, second.recordHash);
  EXPECT_EQ(first.syncState, QStringLiteral("pending"));

  // The trusted instant: the signed confirmation (midnight UTC) plus the monotonic time since,
  // in the registration's time zone; the clock moved five seconds between the commits.
  EXPECT_EQ(first.invoiceIssuedAt, QStringLiteral("2025-01-01T01:00:00.000+01:00"));
  EXPECT_EQ(second.invoiceIssuedAt, QStringLiteral("2025-01-01T01:00:05.000+01:00"));
  EXPECT_EQ(first.issuedDate, QStringLiteral("2025-01-01"));

  const Json one = documentOf(first);
  // The first document keeps the hash member with an empty text but leaves out the four other
  // previous members entirely; a reader must test for presence and not for an empty value.
  EXPECT_EQ(one.at("previous_fiscal_record_hash"), "");
  for (const char* key : {"previous_document_number_text", "previous_issuer_tax_identifier",
                          "previous_issued_at", "previous_issued_date_snapshot"}) {
    EXPECT_FALSE(one.contains(key)) << key;
  }
  EXPECT_EQ(one.at("document_number_text"), "R/1");
  // The document number in this member is the command's operation key, not the invoice number
  // checked just above.
  EXPECT_EQ(one.at("fiscal_document_no"), "sale:1");
  EXPECT_EQ(one.at("issuer_tax_identifier_snapshot"), "B12345678");
  EXPECT_EQ(one.at("issuer_legal_name_snapshot"), "Quorvane Test Restaurant SL");
  EXPECT_EQ(one.at("sif_mode_snapshot"), "verifactu");
  EXPECT_EQ(one.at("system_identity").at("system_id"), "QV");
  EXPECT_EQ(one.at("issued_at"), "2025-01-01T01:00:00.000+01:00");
  EXPECT_EQ(one.at("fiscal_record_hash").get<std::string>(), first.recordHash.toStdString());
  EXPECT_EQ(one.at("total_minor"), 1250);

  const Json two = documentOf(second);
  // The second document repeats the first record's hash, number, issuer, time and date. The audit
  // compares these copies with the real predecessor, so they must be taken from the record before
  // and not from the current one.
  EXPECT_EQ(two.at("previous_fiscal_record_hash").get<std::string>(),
            first.recordHash.toStdString());
  EXPECT_EQ(two.at("previous_document_number_text"), "R/1");
  EXPECT_EQ(two.at("previous_issuer_tax_identifier"), "B12345678");
  EXPECT_EQ(two.at("previous_issued_at"), "2025-01-01T01:00:00.000+01:00");
  EXPECT_EQ(two.at("previous_issued_date_snapshot"), "2025-01-01");

  // The stored snapshot is canonical and carries the authority it was issued under.
  const Json stored = readFiscalJson(third.snapshotJson);
  // Parsing the stored text and writing it canonically again must give the same characters. A
  // stored text with other spacing or member order would fail here even if its content were equal.
  EXPECT_EQ(fiscalCanonicalJson(stored, 262144), third.snapshotJson);
  EXPECT_EQ(stored.at("offline_authorization").at("staff_no"), "S001");
  EXPECT_EQ(stored.at("offline_authorization_fingerprint"), std::string(64, 'a'));
  EXPECT_EQ(stored.at("environment"), "test");
  EXPECT_EQ(stored.at("issue_timezone"), "Europe/Madrid");
  EXPECT_EQ(stored.at("version"), 2);

  // The core was asked with the request in its fixed member order, before the record's hash.
  const std::vector<FiscalCoreCall> prepared =
      chain.world.core->callsOf(FiscalCoreOp::prepareRecord);
  // One preparation per commit. This has to be an assertion that stops the test, since front() on
  // an empty list is undefined.
  ASSERT_EQ(prepared.size(), 3u);
  const std::string request = prepared.front().arguments.at(0).get<std::string>();
  // Searching backwards from position 0 can only match at the very start, so this is a starts-with
  // check. It works on the raw text because the order of the members is part of what is tested.
  EXPECT_EQ(request.rfind(R"({"version":2,"operation":"issue","environment":"test",)"
                          R"("issue_timezone":"Europe/Madrid","document":{)",
                          0),
            0u)
      << request;
  // The stored document does contain this member, as checked above for the first record; the
  // request cannot, because the hash only comes out of the core's answer.
  EXPECT_EQ(request.find(R"("fiscal_record_hash")"), std::string::npos);
  EXPECT_NE(request.find(R"(},"tax_summaries":[{"rate_basis_points":2100,"tax_minor":217}],)"
                         R"("invoice_snapshot":{"lines":[]}})"),
            std::string::npos)
      << request;

  // The head repeats the newest record's sequence, hash, number, time and date. Later audits
  // compare it with the last record, so each commit has to move all five together.
  const POSFiscalInstallation head = chain.world.installationRow();
  EXPECT_EQ(head.lastRecordSequence, 3);
  EXPECT_EQ(head.lastHash, third.recordHash);
  EXPECT_EQ(head.lastInvoiceNumber, QStringLiteral("F/1"));
  EXPECT_EQ(head.lastIssuedAt, third.invoiceIssuedAt);
  EXPECT_EQ(head.lastIssuedDate, third.issuedDate);
  // The counters add up to the head's sequence: 0 credit notes, 1 invoice and 2 receipts make 3
  // records. The inner ordered select gives the joined text a fixed order.
  EXPECT_EQ(chain.world.text(QStringLiteral("SELECT group_concat(document_type || '=' || "
                                            "last_number, ' ') FROM (SELECT * FROM "
                                            "pos_fiscal_series ORDER BY document_type)")),
            QStringLiteral("credit_note=0 invoice=1 receipt=2"));
  // Each commit also leaves one queued print intent under its own operation key.
  EXPECT_EQ(chain.world.text(QStringLiteral(
                "SELECT group_concat(operation_key || ':' || state, ' ') FROM (SELECT * FROM "
                "pos_fiscal_print_intents ORDER BY operation_key)")),
            QStringLiteral("sale:1:queued sale:2:queued sale:3:queued"));
  // With this verdict the double compares each record with its content, the check that the edited
  // columns in a later test fail. Untouched records have to pass it, otherwise those refusals
  // would prove nothing.
  chain.world.core->originalRecordVerdict = FiscalCoreDouble::RecordVerdict::recompute;
  EXPECT_EQ(chain.auditOutcome(), QStringLiteral("3"));
}

// An installation without records is valid and counts as 0. The core is not called at all, while a
// chain with records costs at least the one call for its head.
TEST(LocalFiscalChain, AuditsAFreshInstallationToNothing) {
  FiscalChainWorld chain;
  EXPECT_EQ(chain.auditOutcome(), QStringLiteral("0"));
  EXPECT_TRUE(chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).empty());
}

// Every case damages a chain that has just passed, then expects one exact outcome. The wording
// matters, because it shows which check found the damage and not merely that something failed.
TEST(LocalFiscalChain, AuditRefusesAChainThatIsIncompleteChangedOrMiscounted) {
  struct Case {
    const char* name;
    // Run in order. Some cases need two statements so that only the intended fault remains: the
    // skipped sequence moves record 3 to 4 and the head to 4 as well, otherwise the head would
    // disagree too.
    std::vector<const char*> statements;
    // What auditOutcome returns: the number of records proven, as text, or the error's type and
    // message.
    QString outcome;
    // Set where the double has to compare the record with its content. It does not by itself mean
    // a refusal: the case that stores the same bytes as blobs sets it and still expects 3.
    bool recompute = false;
  };
  // Each row starts from three committed records. In the skipped-sequence row they become 1, 2 and
  // 4 with the previous hash still right, so only the missing 3 can give it away. In the next row
  // record 3 names the hash of record 1 instead of record 2, so the sequence is whole and only the
  // link is wrong.
  const Case cases[] = {
      {"the newest record deleted, the head kept",
       {"DELETE FROM pos_fiscal_print_intents WHERE operation_key = 'sale:3'",
        "DELETE FROM pos_fiscal_records WHERE record_sequence = 3"},
       QStringLiteral("PosStateError: Installation head requires recovery")},
      {"a skipped sequence whose previous hash is right",
       {"UPDATE pos_fiscal_records SET record_sequence = 4 WHERE record_sequence = 3",
        "UPDATE pos_fiscal_installations SET last_record_sequence = 4"},
       QStringLiteral("PosStateError: Fiscal history has a gap or changed chain")},
      {"a previous hash that names another record",
       {"UPDATE pos_fiscal_records SET previous_hash = (SELECT record_hash FROM "
        "pos_fiscal_records WHERE record_sequence = 1) WHERE record_sequence = 3"},
       QStringLiteral("PosStateError: Fiscal history has a gap or changed chain")},
      {"a series counter ahead of its records",
       {"UPDATE pos_fiscal_series SET last_number = last_number + 1 WHERE document_type = "
        "'invoice'"},
       QStringLiteral("PosStateError: Fiscal series counter disagrees with its original records")},
      {"a series of another issuer",
       {"UPDATE pos_fiscal_series SET issuer_tax_identifier = 'B99999999' WHERE document_type = "
        "'credit_note'"},
       kSeriesRecovery},
      {"a series of another environment",
       {"UPDATE pos_fiscal_series SET environment = 'production' WHERE document_type = 'receipt'"},
       kSeriesRecovery},
      {"a series of another code",
       {"UPDATE pos_fiscal_series SET series_code = 'Z' WHERE document_type = 'credit_note'"},
       kSeriesRecovery},
      {"a series missing",
       {"DELETE FROM pos_fiscal_series WHERE document_type = 'credit_note'"},
       kSeriesRecovery},
      {"an invoice number out of its series order",
       {"UPDATE pos_fiscal_records SET invoice_number = 'R/3', issued_identity = "
        "'B12345678|test|R/3' WHERE record_sequence = 2"},
       QStringLiteral("PosStateError: Original fiscal numbering is incomplete or changed")},
      {"a record of a document type without series",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
        "'$.document.document_type', 'ticket') WHERE record_sequence = 1"},
       QStringLiteral("PosStateError: Original fiscal series is missing")},
      {"the second record's previous number changed",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
        "'$.document.previous_document_number_text', 'R/9') WHERE record_sequence = 2"},
       kPreviousIdentity},
      {"the second record's previous issuer changed",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
        "'$.document.previous_issuer_tax_identifier', 'B99999999') WHERE record_sequence = 2"},
       kPreviousIdentity},
      {"the second record's previous issued-at changed",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
        "'$.document.previous_issued_at', '2025-01-01T01:00:00.001+01:00') WHERE "
        "record_sequence = 2"},
       kPreviousIdentity},
      {"the second record's previous issued date removed",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_remove(snapshot_json, "
        "'$.document.previous_issued_date_snapshot') WHERE record_sequence = 2"},
       kPreviousIdentity},
      {"the head emptied over a chain",
       {"UPDATE pos_fiscal_installations SET last_record_sequence = 0, last_hash = NULL, "
        "last_invoice_number = NULL, last_issued_at = NULL, last_issued_date = NULL"},
       QStringLiteral("PosStateError: Installation head lost its original history")},
      {"the head naming another hash",
       {"UPDATE pos_fiscal_installations SET last_hash = (SELECT record_hash FROM "
        "pos_fiscal_records WHERE record_sequence = 2)"},
       QStringLiteral("PosStateError: Installation head requires recovery")},
      {"the head naming another issued date",
       {"UPDATE pos_fiscal_installations SET last_issued_date = '2025-01-02'"},
       QStringLiteral("PosStateError: Installation head requires recovery")},
      // Column edits the chain itself cannot see: the core's verification of the record does.
      {"record_xml edited",
       {"UPDATE pos_fiscal_records SET record_xml = record_xml || ' ' WHERE record_sequence = 2"},
       kRecomputeRefused,
       true},
      {"record_hash edited",
       {"UPDATE pos_fiscal_records SET record_hash = lower(record_hash) WHERE record_sequence = "
        "2"},
       kRecomputeRefused,
       true},
      {"issued_date edited",
       {"UPDATE pos_fiscal_records SET issued_date = '2025-01-02' WHERE record_sequence = 1"},
       kRecomputeRefused,
       true},
      {"invoice_issued_at edited",
       {"UPDATE pos_fiscal_records SET invoice_issued_at = '2025-01-01T01:00:05.001+01:00' "
        "WHERE record_sequence = 2"},
       kRecomputeRefused,
       true},
      {"the snapshot's amount edited",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
        "'$.document.total_minor', 1) WHERE record_sequence = 2"},
       kRecomputeRefused,
       true},
      {"the snapshot's invoice edited",
       {"UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
        "'$.invoice_snapshot.lines', json('[1]')) WHERE record_sequence = 3"},
       kRecomputeRefused,
       true},
      {"request_fingerprint edited",
       {"UPDATE pos_fiscal_records SET request_fingerprint = content_fingerprint WHERE "
        "record_sequence = 1"},
       kRecomputeRefused,
       true},
      {"content_fingerprint edited",
       {"UPDATE pos_fiscal_records SET content_fingerprint = request_fingerprint WHERE "
        "record_sequence = 1"},
       kRecomputeRefused,
       true},
      {"source_fact_reference edited",
       {"UPDATE pos_fiscal_records SET source_fact_reference = 'payment:9' WHERE "
        "record_sequence = 2"},
       kRecomputeRefused,
       true},
      // The walk reads the long texts as their bytes; bytes that are not UTF-8 or a stored value
      // of another type read as the record's text does everywhere else.
      {"record_xml holding a byte that is not UTF-8",
       {"UPDATE pos_fiscal_records SET record_xml = CAST(CAST(record_xml AS BLOB) || X'FF' AS "
        "TEXT) WHERE record_sequence = 2"},
       kRecomputeRefused,
       true},
      {"snapshot_json holding a byte that is not UTF-8",
       {"UPDATE pos_fiscal_records SET snapshot_json = CAST(CAST(snapshot_json AS BLOB) || X'FF' "
        "AS TEXT) WHERE record_sequence = 2"},
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"snapshot_json and record_xml stored as blobs of the same bytes",
       {"UPDATE pos_fiscal_records SET snapshot_json = CAST(snapshot_json AS BLOB), record_xml = "
        "CAST(record_xml AS BLOB) WHERE record_sequence = 2"},
       QStringLiteral("3"),
       true},
      {"operation_key edited",
       {"UPDATE pos_fiscal_print_intents SET operation_key = 'sale:9' WHERE operation_key = "
        "'sale:2'",
        "UPDATE pos_fiscal_records SET operation_key = 'sale:9' WHERE record_sequence = 2"},
       kRecomputeRefused,
       true},
  };
  // Each change found the same way: after an audit this connection keeps, made through it or
  // through a second connection, and on a fresh connection that has walked nothing yet.
  enum class Way { thisConnection, otherConnection, freshConnection };
  // The expected outcome is the same for all three ways. A proof that was kept too long would show
  // up as the old answer, 3, in one of the first two.
  for (const Way way : {Way::thisConnection, Way::otherConnection, Way::freshConnection}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(static_cast<int>(way));
      // A new world for every combination, because the statements damage the file for good.
      FiscalChainWorld chain;
      chain.commitChain(2, 1);
      // Set before the first audit, so the untouched chain passes the same strict comparison and a
      // later refusal can only come from the edit.
      if (c.recompute) {
        chain.world.core->originalRecordVerdict = FiscalCoreDouble::RecordVerdict::recompute;
      }
      // More than a check of the start state: this audit leaves the kept proof that the edits must
      // make void. The test stops here if the chain was not whole to begin with.
      ASSERT_EQ(chain.auditOutcome(), QStringLiteral("3"));
      if (way == Way::otherConnection) {
        // A second connection to the same file, so the world's own connection sees none of these
        // statements pass through it and has to notice the change from outside.
        POSLocalDatabase other(PosQueryExecutor::file(chain.file()));
        for (const char* statement : c.statements) {
          fiscalDataSql(other, QString::fromLatin1(statement), {});
        }
        other.close();
      } else {
        for (const char* statement : c.statements) chain.world.sql(QString::fromLatin1(statement));
      }
      if (way == Way::freshConnection) {
        // Opening the file again drops the kept proof and also brings a new core double, which is
        // why the verdict has to be set a second time.
        chain.world.reopen();
        if (c.recompute) {
          chain.world.core->originalRecordVerdict = FiscalCoreDouble::RecordVerdict::recompute;
        }
      }
      EXPECT_EQ(chain.auditOutcome(), c.outcome);
    }
  }
}

// The number of core calls shows how far an audit walked. A whole walk costs one call per record
// and one for the head, so 6 for five records; an audit that continues from the kept proof costs
// one per added record and one for the head.
TEST(LocalFiscalChain, KeepsTheLastAuditWithTheConnectionAndWalksWholeOnAnySignOfChange) {
  FiscalChainWorld chain;
  chain.commitChain(3);
  // The double's list of calls only grows, so the calls of one action are the difference between
  // its length before and after.
  const auto verifiesOf = [&](const TestFunction<void()>& act) {
    const size_t before = chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size();
    act();
    return chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size() - before;
  };
  const auto audited = [&](const char* outcome) {
    // The returned lambda outlives this call, so it copies the outcome pointer; capturing that
    // parameter by reference would leave it dangling.
    return [&chain, outcome] { EXPECT_EQ(chain.auditOutcome(), QString::fromLatin1(outcome)); };
  };
  // After the third commit's audit: the third record, then the head.
  EXPECT_EQ(verifiesOf(audited("3")), 2u);
  EXPECT_EQ(verifiesOf(audited("3")), 1u);  // the head alone
  // Continues after the three commits above. It is raised before use, so the next command is
  // sale:4.
  int sale = 3;
  const auto committed = [&] {
    const QString n = QString::number(++sale);
    chain.commit(chainCommand(QStringLiteral("sale:") + n, QStringLiteral("payment:") + n));
  };
  // The audit runs before the write and finds nothing new, so it asks for the head alone. The
  // record it then adds is unproven, which makes the next audit cost two calls.
  EXPECT_EQ(verifiesOf(committed), 1u);
  EXPECT_EQ(verifiesOf(audited("4")), 2u);

  // The sync state and the receipts are not what the audit proves: no walk for them.
  chain.world.sql(
      QStringLiteral("UPDATE pos_fiscal_records SET sync_state = 'ingested', "
                     "server_receipt_json = '{}' WHERE record_sequence = 1"));
  EXPECT_EQ(verifiesOf(audited("4")), 1u);

  // A commit rolled back: the audit it kept inside goes with it.
  ChainBody refused;
  // The body throws after the audit has already run inside the transaction, so the rollback takes
  // back both the write and the proof.
  refused.writes = QStringLiteral("payment:refused");
  refused.throws = true;
  EXPECT_EQ(verifiesOf([&] {
              EXPECT_EQ(repositoryOutcome([&] {
                          chain.commit(chainCommand(QStringLiteral("sale:refused"),
                                                    QStringLiteral("payment:refused")),
                                       &refused);
                        }),
                        QStringLiteral("PosStateError: Business fact was refused"));
            }),
            1u);
  // Four records and the head: after the rollback the audit starts from nothing. The commit then
  // adds the fifth record, and the next audit needs only that one and the head.
  EXPECT_EQ(verifiesOf(committed), 5u);
  EXPECT_EQ(verifiesOf(audited("5")), 2u);

  // A commit of another connection, on any table.
  {
    // The row goes into a queue table that has nothing to do with the chain. It still costs a
    // whole walk of five records and the head, after which the new proof is kept again.
    POSLocalDatabase other(PosQueryExecutor::file(chain.file()));
    fiscalDataSql(other,
                  QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, "
                                 "entity_id, available_at, created_at, updated_at) VALUES "
                                 "('chain_test_other', 'x', 'x', 1, 1, 1)"),
                  {});
    other.close();
  }
  EXPECT_EQ(verifiesOf(audited("5")), 6u);
  EXPECT_EQ(verifiesOf(audited("5")), 1u);

  // Another key list.
  chain.world.keys = fiscalTestTrustedKeys({"fiscal-authorization-1", "fiscal-authorization-2"});
  // A proof made under one list of trusted keys does not count for another, although the file and
  // the connection are the same. The repository is made after the list changes so that it works
  // with the new one.
  std::unique_ptr<SqlLocalFiscalRepository> otherKeys = chain.world.make();
  EXPECT_EQ(verifiesOf([&] {
              EXPECT_EQ(awaitTask(RepositoryAccess::audit(*otherKeys, chain.world.scope,
                                                          chain.world.installationRow())),
                        5);
            }),
            6u);

  // A reopened file.
  chain.world.reopen();
  // The new core double has an empty call list, so the next line checks the absolute number: five
  // records and the head.
  EXPECT_EQ(chain.auditOutcome(), QStringLiteral("5"));
  EXPECT_EQ(chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size(), 6u);
}

TEST(LocalFiscalChain, AuditComparesARoundingCreditNoteWithTheCoresExactPreviousTime) {
  FiscalChainWorld chain;
  chain.commitChain(1);
  // The plain commit path is used here on purpose, because it writes the previous time in a form
  // that the audit of a rounding note does not accept.
  Json rounding = chainFacts("credit_note", 0);
  // The basis travels as Base64 text of a small JSON object. Its kind marks the credit note as a
  // rounding adjustment, which the audit checks through a core operation of its own, counted at
  // the end.
  rounding["payment_basis_snapshot"] =
      QByteArray(R"({"kind":"prepayment_rounding_adjustment","version":1})")
          .toBase64()
          .toStdString();
  chain.commit(
      chainCommand(QStringLiteral("sale:rounding"), QStringLiteral("payment:rounding"), rounding));

  // The plain commit names the previous instant as stored; a rounding note names it as the core
  // writes instants, without the trailing zeros.
  EXPECT_EQ(chain.auditOutcome(), kPreviousIdentity);
  // The exact form drops a fraction that is all zeros, so 01:00:00.000+01:00 becomes
  // 01:00:00+01:00. Both name the same instant, but the audit compares text.
  const QString exact = normalizeOriginalTime(QStringLiteral("2025-01-01T01:00:00.000+01:00"));
  EXPECT_EQ(exact, QStringLiteral("2025-01-01T01:00:00+01:00"));
  chain.world.sql(QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = "
                                 "json_set(snapshot_json, '$.document.previous_issued_at', ?) "
                                 "WHERE record_sequence = 2"),
                  {exact});
  // Only the spelling of the time changed, and the chain is whole again. This audit gets as far as
  // the head, which the refused one did not.
  EXPECT_EQ(chain.auditOutcome(), QStringLiteral("2"));
  // The failing audit walked the note after the kept proof, then whole; the last one whole
  // (note and head), the note having changed.
  EXPECT_EQ(chain.world.core->callsOf(FiscalCoreOp::verifyPrepaymentRoundingOriginal).size(), 4u);
}

TEST(LocalFiscalChain, RequiresEveryBusinessPermissionTheGrantSigned) {
  FiscalChainWorld chain;
  const FiscalVerifiedGrant grant = chain.world.grant();
  struct Case {
    const char* name;
    QSet<QString> permissions;
    QString outcome;
  };
  // The same text whether no permission was asked for or one of several is not granted; the
  // message does not say which one is missing.
  const QString missing =
      QStringLiteral("PosStateError: Signed offline business permission is missing");
  // Every requested word must be granted, so one ungranted word spoils two granted ones. An empty
  // request is refused too, although a plain subset test would let it through.
  const Case cases[] = {
      {"one granted word", {QStringLiteral("order.create")}, QStringLiteral("ok")},
      {"both granted words",
       {QStringLiteral("order.create"), QStringLiteral("payment.create")},
       QStringLiteral("ok")},
      {"no word", {}, missing},
      {"one word missing beside granted ones",
       {QStringLiteral("order.create"), QStringLiteral("payment.create"),
        QStringLiteral("payment.refund")},
       missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repositoryOutcome([&] {
                RepositoryAccess::requireBusinessCapabilities(chain.repository(), grant,
                                                              c.permissions);
              }),
              c.outcome);
  }
}

TEST(LocalFiscalChain, ChecksTheCurrentAuthorityWithoutWriting) {
  FiscalChainWorld chain;
  // The first commit finds an empty chain and makes no core call; the second verifies record 1 and
  // the head. That is where the first two of the four calls counted below come from.
  chain.commitChain(2);
  // Taken before the checks and compared after the last one that precedes the suspension, which is
  // itself a write by the test.
  const QString before = chain.chainState();
  const auto check = [&](QSet<QString> permissions) {
    return repositoryOutcome([&] {
      awaitTask(
          chain.repository().chain().checkCurrentBusinessAuthority(chain.world.scope, permissions));
    });
  };
  EXPECT_EQ(check({QStringLiteral("payment.create")}), QStringLiteral("ok"));
  // The second commit's audit (one record and the head), then the check's: the record added
  // since and the head.
  EXPECT_EQ(chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size(), 4u);
  EXPECT_EQ(check({QStringLiteral("payment.refund")}),
            QStringLiteral("PosStateError: Signed offline business permission is missing"));

  // The grant was signed for S001, so another current employee is refused even with a granted
  // permission. The reader is put back afterwards, leaving the expiry as the next thing that can
  // fail.
  chain.world.staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(check({QStringLiteral("payment.create")}),
            QStringLiteral("PosStateError: Current fiscal employee or session changed"));
  chain.world.staffReader = [] { return QStringLiteral("S001"); };

  // Two commits moved the clock ten seconds: now the authorization's last instant is reached.
  chain.world.core->clock().advance(86400000 - 10000);
  // The two commits moved the clock 10,000 ms, so this advance lands on 86,400,000 ms, exactly 24
  // hours. The check already fails at that instant, so the end of the authorization is exclusive.
  EXPECT_EQ(check({QStringLiteral("payment.create")}),
            QStringLiteral("PosStateError: Offline fiscal authorization expired"));
  EXPECT_EQ(chain.chainState(), before);

  // The clock is not set back, so the authorization is expired here as well. Getting the
  // suspension text shows that the suspension is checked before the expiry.
  chain.world.sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
  EXPECT_EQ(check({QStringLiteral("payment.create")}),
            QStringLiteral("PosStateError: Fiscal installation is suspended"));
}

// A commit of its own, then the held core call of the check's walk answered.
QCoro::Task<void> chainCommitThenRelease(FiscalChainWorld& chain, LocalFiscalCommand command,
                                         ChainBody* body) {
  // The command is a by-value parameter because the coroutine goes on after its caller has
  // returned. The world and the body are only referred to and must live until the task ends.
  auto committing = chain.repository().businessTransaction().commit(
      chain.world.scope, command, chainParticipants(), chainBody(body));
  co_await committing;
  // Released only after the commit is done. Any earlier and the check could finish its walk before
  // the new record exists, and nothing would have landed in between.
  chain.world.core->release(FiscalCoreOp::verifyOriginalRecord);
}

TEST(LocalFiscalChain, AnAuthorityCheckSeesOneStateWhenACommitLandsBetweenTwoPages) {
  FiscalChainWorld chain;
  chain.commitChain(3);
  // Pages of two records, so the three records do not fit into one page and the walk has to come
  // back to the database for more.
  RepositoryAccess::setAuditPageRecords(chain.repository(), 2);
  // The check's walk waits on the core at the last record of its first page.
  chain.world.core->script(FiscalCoreOp::verifyOriginalRecord, FiscalCoreScript::generated());
  // Scripts are used up in order: the first verification is answered at once, the second is held
  // until it is released.
  chain.world.core->script(FiscalCoreOp::verifyOriginalRecord,
                           FiscalCoreScript::generated().held());
  ChainBody body;
  body.writes = QStringLiteral("payment:4");
  // The task is created inside the timer's callback but must outlive it, so it is stored out here
  // and filled later.
  std::optional<QCoro::Task<void>> committing;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The test itself is waiting in awaitTask, so this timer is what notices the held call. It
    // stops before starting the commit; a second tick would otherwise replace a task that is still
    // running.
    if (chain.world.core->held(FiscalCoreOp::verifyOriginalRecord) != 1) return;
    poll.stop();
    committing.emplace(chainCommitThenRelease(
        chain, chainCommand(QStringLiteral("sale:4"), QStringLiteral("payment:4")), &body));
  });
  poll.start();
  // The commit moves the head from 3 to 4 while the walk is under way. The check must still pass
  // instead of reporting a gap or a head that disagrees with the records it read.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(chain.repository().chain().checkCurrentBusinessAuthority(
                  chain.world.scope, chainParticipants()));
            }),
            QStringLiteral("ok"));
  // If the walk was never held, no commit was started, and using the empty optional would be
  // undefined.
  ASSERT_TRUE(committing);
  // Waits for the commit to end before its results are read and before the body it refers to goes
  // out of scope.
  awaitTask(std::move(*committing));
  EXPECT_EQ(body.runs, 1);
  EXPECT_EQ(chain.records().size(), 4u);

  // A chain that is broken fails the check as before, with the head unmoved.
  chain.world.sql(
      QStringLiteral("UPDATE pos_fiscal_installations SET last_issued_date = "
                     "'2025-01-02'"));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(chain.repository().chain().checkCurrentBusinessAuthority(
                  chain.world.scope, chainParticipants()));
            }),
            QStringLiteral("PosStateError: Installation head requires recovery"));
}

// A queue statement; `done` once it is answered.
QCoro::Task<void> chainQueueWorkDuringWalk(FiscalChainWorld& chain, bool& done) {
  std::function<std::optional<PosSqlValue>(PosSqlConnection&)> count = [](PosSqlConnection& c) {
    return c.scalar(QStringLiteral("SELECT count(*) FROM pos_local_queue_items"));
  };
  // The flag is set only after the database worker has answered, so it proves that the worker was
  // free while the walk waited on the core.
  auto reading = posOnQueueWorker(*chain.world.database, count);
  co_await reading;
  done = true;
}

TEST(LocalFiscalChain, TheFirstWalkRunsBeforeTheFirstActAndTheActWaitsForItWithANotice) {
  FiscalChainWorld chain;
  chain.commitChain(4);
  // The file opened again, a connection with nothing kept; the core and its clock go on.
  const auto reopened = [&chain] {
    // Reopening replaces the world's core, so this copy keeps the old one alive and puts it back.
    // Call counts and clock then go on across the reopening.
    const std::shared_ptr<FiscalCoreDouble> core = chain.world.core;
    chain.world.reopen();
    chain.world.core = core;
  };
  reopened();
  const size_t before = chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size();
  const auto verified = [&] {
    return chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size() - before;
  };
  std::vector<QString> notices;
  const auto noticing = [&] {
    SqlLocalFiscalRepositoryOptions options;
    options.core = chain.world.core;
    // This shared pointer points at the clock but shares ownership of the core that contains it,
    // so a repository holding only the clock still keeps the core alive.
    options.clock = std::shared_ptr<FiscalClock>(chain.world.core, &chain.world.core->clock());
    options.handover = chain.world.handover;
    // Notices from every repository made here go into one list, in order. The list is declared
    // before the repositories and so outlives them.
    options.chainNotice = [&notices](const QString& text) { notices.push_back(text); };
    return chain.world.make(options);
  };
  std::unique_ptr<SqlLocalFiscalRepository> opened = noticing();
  RepositoryAccess::setAuditPageRecords(*opened, 1);

  // The walk stops at the core on its second record; other work on the database goes on.
  chain.world.core->script(FiscalCoreOp::verifyOriginalRecord, FiscalCoreScript::generated());
  chain.world.core->script(FiscalCoreOp::verifyOriginalRecord,
                           FiscalCoreScript::generated().held());
  // Returns without waiting for the walk, which is reported as running right away. A second walk
  // started by the next call would show up as extra core calls in the count of five below.
  opened->chain().startChainWalk(chain.world.scope);
  EXPECT_TRUE(opened->chain().isChainWalkRunning(chain.world.scope));
  opened->chain().startChainWalk(chain.world.scope);  // one walk at a time
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return chain.world.core->held(FiscalCoreOp::verifyOriginalRecord); }));
  bool queued = false;
  auto queueing = chainQueueWorkDuringWalk(chain, queued);
  // The queue statement completes while the walk is still held, so a waiting walk does not block
  // the database worker.
  ASSERT_TRUE(pos::test::waitUntil([&] { return queued; }));

  // A commit of another repository over the database waits for the walk, told so.
  std::unique_ptr<SqlLocalFiscalRepository> acting = noticing();
  ChainBody body;
  body.writes = QStringLiteral("payment:5");
  // A different repository object from the one that started the walk. It still has to wait, so the
  // running walk is known per database and scope and not per repository.
  auto committing = acting->businessTransaction().commit(
      chain.world.scope, chainCommand(QStringLiteral("sale:5"), QStringLiteral("payment:5")),
      chainParticipants(), chainBody(&body));
  // The notice is the sign that the commit has reached its wait. Only then does it mean anything
  // that its body has not run.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Checking the fiscal records\u2026")});
  EXPECT_EQ(body.runs, 0);
  // Destroyed while its walk is still held at the core, so the walk must not depend on this
  // object. From here on the state is read through the other repository.
  opened.reset();  // the walk outlives the repository that started it
  chain.world.core->release(FiscalCoreOp::verifyOriginalRecord);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !acting->chain().isChainWalkRunning(chain.world.scope); }));
  // Read before the commit is awaited, since the commit's own audit adds the sixth call.
  EXPECT_EQ(verified(), 5u);  // the four records and the head
  awaitTask(std::move(committing));
  EXPECT_FALSE(acting->chain().isChainWalkRunning(chain.world.scope));
  // The empty second text follows when the wait is over, so a display that shows the latest notice
  // ends up with none.
  EXPECT_EQ(notices,
            (std::vector<QString>{QStringLiteral("Checking the fiscal records\u2026"), QString()}));
  EXPECT_EQ(body.runs, 1);
  EXPECT_EQ(verified(), 6u);  // the commit only what the walk left: the head
  EXPECT_EQ(chain.records().size(), 5u);

  // A walk that fails keeps nothing: the act walks whole and fails with its own text.
  chain.world.sql(
      QStringLiteral("UPDATE pos_fiscal_installations SET last_issued_date = "
                     "'2025-01-02'"));
  // The proof from above would be void after this edit anyway; opening the file again makes sure
  // that the background walk starts from nothing and meets the damaged head itself.
  chain.world.reopen();
  std::unique_ptr<SqlLocalFiscalRepository> broken = noticing();
  broken->chain().startChainWalk(chain.world.scope);
  // The act does not pass on the background walk's failure but audits again, so the caller gets
  // the same text as if no walk had been started.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(broken->chain().checkCurrentBusinessAuthority(chain.world.scope,
                                                                      chainParticipants()));
            }),
            QStringLiteral("PosStateError: Installation head requires recovery"));
  // A failed walk must also stop counting as running, or later acts would wait for it.
  EXPECT_FALSE(broken->chain().isChainWalkRunning(chain.world.scope));
}

}  // namespace
}  // namespace pos::test
