// What a build composes into the root. The product's adds nothing: the platform's fiscal core,
// clock and identity store, and every fiscal gate as this build sets it. The fiscal test terminal
// (built with QUORVANE_FISCAL_TEST_TERMINAL, never installed) brings the fiscal doubles, opens
// the gates and opens the original business runtime over the core, so its screens run against
// them.
#include "apps/pos/main/pos_app_root.h"

#ifndef QUORVANE_FISCAL_TEST_TERMINAL
#define QUORVANE_FISCAL_TEST_TERMINAL 0
#endif

#if QUORVANE_FISCAL_TEST_TERMINAL
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSslCertificate>
#include <QTimer>
#include <map>

#include "apps/pos/shared/business/application/original_business_runtime_opening.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/platform/pos_app_paths.h"
#include "embedding/channels/standard_codec.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/original_business/original_dialogs_entry.h"
#endif

namespace pos {

#if QUORVANE_FISCAL_TEST_TERMINAL

namespace {

// The core double's scripts as the test that starts this terminal writes them, one a line, to the
// file it names: "hold <operation>", "release <operation>" or "fail <operation> [text]". The
// number of lines applied is written beside it (".applied"), so the test knows a script is in
// place before it taps, and the calls held now, "<operation> <count>" a line (".held"), so it knows
// an act stands inside a call. A release waits for a call to be held.
class FiscalCoreScriptFile {
 public:
  FiscalCoreScriptFile(std::shared_ptr<test::FiscalCoreDouble> core, QString path)
      : core_(std::move(core)), path_(std::move(path)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { follow(); });
    poll_.start(50);
  }

 private:
  static std::optional<test::FiscalCoreOp> operation(const QString& name) {
    for (int i = 0; i < test::kFiscalCoreOpCount; ++i) {
      const auto op = static_cast<test::FiscalCoreOp>(i);
      if (test::fiscalCoreOpName(op) == name) return op;
    }
    return std::nullopt;
  }

  void follow() {
    for (auto& [op, count] : releases_)
      while (count > 0 && core_->held(op) > 0) {
        core_->release(op);
        --count;
      }
    reportHeld();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(read_)) return;
    const QByteArray added = file.readAll();
    const qsizetype end = added.lastIndexOf('\n');
    if (end < 0) return;
    read_ += end + 1;
    for (const QByteArray& line : added.left(end).split('\n')) apply(QString::fromUtf8(line));
    QSaveFile applied(path_ + QStringLiteral(".applied"));
    if (applied.open(QIODevice::WriteOnly)) {
      applied.write(QByteArray::number(applied_));
      applied.commit();
    }
  }

  void reportHeld() {
    QByteArray held;
    for (int i = 0; i < test::kFiscalCoreOpCount; ++i) {
      const auto op = static_cast<test::FiscalCoreOp>(i);
      if (core_->held(op) > 0)
        held += test::fiscalCoreOpName(op).toLatin1() + ' ' + QByteArray::number(core_->held(op)) +
                '\n';
    }
    if (held == reportedHeld_) return;
    QSaveFile report(path_ + QStringLiteral(".held"));
    if (report.open(QIODevice::WriteOnly)) {
      report.write(held);
      if (report.commit()) reportedHeld_ = held;
    }
  }

  void apply(const QString& line) {
    ++applied_;
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const std::optional<test::FiscalCoreOp> op =
        words.size() >= 2 ? operation(words[1]) : std::nullopt;
    if (!op) {
      qWarning("Fiscal core script not understood: %s", qPrintable(line));
      return;
    }
    if (words[0] == QLatin1String("hold")) {
      core_->script(*op, test::FiscalCoreScript::generated().held());
    } else if (words[0] == QLatin1String("release")) {
      ++releases_[*op];
    } else if (words[0] == QLatin1String("fail")) {
      const QString text =
          words.size() > 2 ? words.mid(2).join(u' ') : QStringLiteral("Fiscal core unavailable");
      core_->script(*op, test::FiscalCoreScript::fail(test::FiscalFailureKind::state, text));
    } else {
      qWarning("Fiscal core script not understood: %s", qPrintable(line));
    }
  }

  std::shared_ptr<test::FiscalCoreDouble> core_;
  QString path_;
  qint64 read_ = 0;
  int applied_ = 0;
  QByteArray reportedHeld_;
  std::map<test::FiscalCoreOp, int> releases_;
  QTimer poll_;
};

// The doubles the root works over, as long as it lives. The fiscal clock runs with the process's
// monotonic time, as a device's does, so that a day in the terminal takes its time. What a
// device's native side keeps across starts (its identity store, its sequences, its clock) is kept
// in a file beside the terminal's own, so that a terminal started again, after a crash too, finds
// its installation. A start is no new boot of the device: its clock goes on, ahead of any time
// the last run can have handed out.
struct FiscalTestTerminalParts {
  FiscalTestTerminalParts() {
    const QString dir = posApplicationSupportDir();
    if (!dir.isEmpty()) keptAt = QDir(dir).filePath(QStringLiteral("fiscal-test-doubles.json"));
    restore();
    running.start();
    QObject::connect(&tick, &QTimer::timeout, [this] {
      const qint64 now = running.elapsed();
      core->clock().advance(now - advanced);
      advanced = now;
      if (now - keptAtMillis >= kKeepEveryMillis) keep();
    });
    tick.start(20);
  }
  ~FiscalTestTerminalParts() { keep(); }

  static constexpr qint64 kKeepEveryMillis = 200;
  // Ahead of the last kept time by more than a run can pass between two keepings.
  static constexpr qint64 kRestartAheadMillis = 5000;

  static QString encoded(const EncodableValue& value) {
    const std::vector<uint8_t> bytes = standard_codec::encodeMessage(value);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
            .toBase64());
  }
  static EncodableValue decoded(const QJsonValue& text) {
    const QByteArray bytes = QByteArray::fromBase64(text.toString().toLatin1());
    return standard_codec::decodeMessage(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
  }
  static QJsonObject entryJson(const std::string& key, const std::string& generation,
                               const test::FiscalIssuerIdentityEntry& entry) {
    QJsonObject o{{"key", QString::fromStdString(key)},
                  {"history_generation", QString::fromStdString(generation)},
                  {"target", encoded(entry.target)},
                  {"generation", QString::fromStdString(entry.generation)},
                  {"phase", QString::fromStdString(entry.phase)}};
    if (entry.installationNo)
      o.insert("installation_no", QString::fromStdString(*entry.installationNo));
    if (entry.registrationSha256)
      o.insert("registration_sha256", QString::fromStdString(*entry.registrationSha256));
    return o;
  }
  static test::FiscalIssuerIdentityEntry entryOf(const QJsonObject& o) {
    test::FiscalIssuerIdentityEntry entry;
    entry.target = decoded(o.value("target"));
    entry.generation = o.value("generation").toString().toStdString();
    entry.phase = o.value("phase").toString().toStdString();
    if (o.contains("installation_no"))
      entry.installationNo = o.value("installation_no").toString().toStdString();
    if (o.contains("registration_sha256"))
      entry.registrationSha256 = o.value("registration_sha256").toString().toStdString();
    return entry;
  }

  void keep() {
    keptAtMillis = running.elapsed();
    if (keptAt.isEmpty()) return;
    QJsonObject state{{"boot_count", QString::number(core->clock().now().bootCount)},
                      {"elapsed_millis", QString::number(core->clock().now().elapsedMillis)},
                      {"core_sequence", QString::number(core->sequence().state())},
                      {"identity_sequence", QString::number(identity.sequence().state())}};
    if (identity.installation)
      state.insert("installation",
                   QJsonArray{QString::fromStdString(identity.installation->first),
                              QString::fromStdString(identity.installation->second)});
    QJsonArray issuers;
    for (const auto& [key, entry] : identity.issuers) issuers.append(entryJson(key, {}, entry));
    state.insert("issuers", issuers);
    QJsonArray history;
    for (const auto& [key, entry] : identity.issuerHistory)
      history.append(entryJson(key.first, key.second, entry));
    state.insert("issuer_history", history);
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
    if (bytes == keptBytes) return;
    QSaveFile file(keptAt);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(bytes);
    if (file.commit()) keptBytes = bytes;
  }

  void restore() {
    QFile file(keptAt);
    if (keptAt.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    if (state.isEmpty()) return;
    test::FiscalClockDouble& clock = core->clock();
    const qint64 boots = state.value("boot_count").toString().toLongLong();
    while (clock.now().bootCount < boots) clock.reboot(clock.now().elapsedMillis);
    const qint64 elapsed = state.value("elapsed_millis").toString().toLongLong();
    if (elapsed > clock.now().elapsedMillis)
      clock.advance(elapsed - clock.now().elapsedMillis + kRestartAheadMillis);
    core->sequence() =
        test::FiscalDoubleSequence(state.value("core_sequence").toString().toULongLong());
    identity.sequence() =
        test::FiscalDoubleSequence(state.value("identity_sequence").toString().toULongLong());
    const QJsonArray installation = state.value("installation").toArray();
    if (installation.size() == 2)
      identity.installation = std::make_pair(installation[0].toString().toStdString(),
                                             installation[1].toString().toStdString());
    for (const QJsonValue& value : state.value("issuers").toArray())
      identity.issuers[value["key"].toString().toStdString()] = entryOf(value.toObject());
    for (const QJsonValue& value : state.value("issuer_history").toArray())
      identity.issuerHistory[{value["key"].toString().toStdString(),
                              value["history_generation"].toString().toStdString()}] =
          entryOf(value.toObject());
  }

  std::shared_ptr<test::FiscalCoreDouble> core = std::make_shared<test::FiscalCoreDouble>();
  BinaryMessenger messenger;
  test::FiscalIdentityChannelDouble identity{messenger};
  QElapsedTimer running;
  qint64 advanced = 0;
  QTimer tick;
  std::unique_ptr<FiscalCoreScriptFile> scripts;
  QString keptAt;
  qint64 keptAtMillis = 0;
  QByteArray keptBytes;
};

}  // namespace

void posComposeRoot(PosAppOverrides& overrides) {
  test::addOriginalDialogsEntryOnceBuilt();
  auto parts = std::make_shared<FiscalTestTerminalParts>();
  overrides.fiscalCore = parts->core;
  overrides.fiscalClock = std::shared_ptr<FiscalClock>(parts->core, &parts->core->clock());
  overrides.fiscalIdentity = &parts->messenger;
  overrides.originalBusinessOpen = &openOriginalBusinessRuntimeOverCore;
  overrides.originalBusinessEnabled = true;
  overrides.cashRecoveryEnabled = true;
  overrides.fiscalSetupEnabled = true;
  // The service double's authority, which the test that starts this terminal names.
  QFile authority(qEnvironmentVariable("QUORVANE_FISCAL_TEST_CA"));
  if (authority.open(QIODevice::ReadOnly))
    overrides.testCaCertificates = QSslCertificate::fromData(authority.readAll(), QSsl::Pem);
  const QString scripts = qEnvironmentVariable("QUORVANE_FISCAL_TEST_CORE_SCRIPTS");
  if (!scripts.isEmpty())
    parts->scripts = std::make_unique<FiscalCoreScriptFile>(parts->core, scripts);
  overrides.keep = std::move(parts);
}

#else

void posComposeRoot(PosAppOverrides&) {}

#endif

}  // namespace pos
