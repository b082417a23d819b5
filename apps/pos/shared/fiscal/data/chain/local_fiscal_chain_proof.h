// The last complete chain audit of an installation, kept with the database connection that made
// it, so that a later audit walks only the records added since. A kept proof is handed back
// only while nothing it rests on can have changed: no commit of another connection (PRAGMA
// data_version), no undo of the transaction or savepoint that kept it, no record of the
// connection deleted or changed in a column the audit reads. A reopened file is a new connection
// with nothing kept. Every function runs on the connection's worker.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace pos {

class PosSqlConnection;

// What a complete audit reached and what the next record must continue.
struct FiscalChainProof {
  // What it was proven under.
  QString scopeKey;
  QString trustedKeys;
  QString registrationJson;
  QString authorizationNo;
  QString authorizationFingerprint;
  // The newest record walked (sequence 0: none) and what the next one must repeat of it.
  qint64 sequence = 0;
  QString operationKey;
  QString recordHash;
  QString invoiceNumber;
  QString invoiceIssuedAt;
  QString issuedDate;
  // Records per document type, and the series codes they were numbered under.
  QHash<QString, qint64> counters;
  QHash<QString, QString> codes;
};

// A record's snapshot and XML as the file holds them, well-formed UTF-8, where a walk read them so
// (the record's own text is then left empty; null: the record holds it): they are escaped and
// parsed as they lie.
struct FiscalRecordTexts {
  const QByteArray* snapshotJson = nullptr;
  const QByteArray* recordXml = nullptr;
};

// The connection's state when an audit begins; a proof is kept only if it is unchanged when
// the audit ends.
struct FiscalChainEpoch {
  bool keeps = false;  // false inside a read transaction (an older snapshot): nothing is kept
  qint64 dataVersion = 0;
  qint64 rewrites = 0;
  qint64 noted = 0;
};

// A kept proof and the rowids of its installation's records whose storage receipt changed since.
struct FiscalKeptChainProof {
  FiscalChainProof proof;
  std::vector<qint64> receiptRows;
};

// Starts the connection's watch of its record writes when it has none, and reads its state.
FiscalChainEpoch fiscalChainEpoch(PosSqlConnection& c);
// The installation's kept proof while it still holds at `epoch`; none otherwise.
std::optional<FiscalKeptChainProof> fiscalKeptChainProof(PosSqlConnection& c,
                                                         const FiscalChainEpoch& epoch,
                                                         const QString& installationNo);
// Keeps the proof of `installationNo` when the connection is as it was at `startedAt`; drops it
// otherwise.
void keepFiscalChainProof(PosSqlConnection& c, const FiscalChainEpoch& startedAt,
                          const QString& installationNo, FiscalChainProof proof);
// Drops the installation's kept proof (an audit failed).
void dropFiscalChainProof(PosSqlConnection& c, const QString& installationNo);

}  // namespace pos
