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
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QSslCertificate>
#include <QTimer>
#include <map>

#include "apps/pos/shared/business/application/original_business_runtime_opening.h"
#include "apps/pos/shared/platform/binary_messenger.h"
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
// place before it taps. A release waits for a call to be held.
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
  std::map<test::FiscalCoreOp, int> releases_;
  QTimer poll_;
};

// The doubles the root works over, as long as it lives. The fiscal clock runs with the process's
// monotonic time, as a device's does, so that a day in the terminal takes its time.
struct FiscalTestTerminalParts {
  FiscalTestTerminalParts() {
    running.start();
    QObject::connect(&tick, &QTimer::timeout, [this] {
      const qint64 now = running.elapsed();
      core->clock().advance(now - advanced);
      advanced = now;
    });
    tick.start(20);
  }
  std::shared_ptr<test::FiscalCoreDouble> core = std::make_shared<test::FiscalCoreDouble>();
  BinaryMessenger messenger;
  test::FiscalIdentityChannelDouble identity{messenger};
  QElapsedTimer running;
  qint64 advanced = 0;
  QTimer tick;
  std::unique_ptr<FiscalCoreScriptFile> scripts;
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
