// What the order action watches to offer the replacement of a cloud simplified invoice: the
// session's workflow, and the reader of the employee's earlier source requests for one cloud
// document. Both yield none, never a failure, without a session, client, permission or runtime;
// both are built again on every change of what they were built for, and a rebuild first clears
// the old value's liveness, so its checks fail from then on.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/application/original_business_runtime_source.h"

namespace pos {

class BinaryMessenger;
class CloudInvoiceReplacementSourceHistoryReader;
class CloudInvoiceReplacementWorkflow;
class FiscalCoreService;
class FiscalIssuerBindingRevision;

class CloudInvoiceReplacementWorkflowSource final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    OriginalBusinessSessionPort session;  // required
    QPointer<OriginalBusinessRuntimeSource> runtime;
    // The application version a replacement's upload states; required.
    std::function<QCoro::Task<QString>()> appVersion;
  };

  explicit CloudInvoiceReplacementWorkflowSource(Options options, QObject* parent = nullptr);
  ~CloudInvoiceReplacementWorkflowSource() override;

  // The live value: none while it is built or when the session cannot replace. Throws the
  // runtime's refusal the value holds.
  std::shared_ptr<CloudInvoiceReplacementWorkflow> read() const;
  int builds() const { return builds_; }
  // After a publish of the session: a new value when the client object changed.
  void sessionChanged();

 signals:
  void changed();

 private:
  static QCoro::Task<> resolve(QPointer<CloudInvoiceReplacementWorkflowSource> self,
                               std::shared_ptr<bool> alive);
  bool holds(const std::shared_ptr<bool>& alive, const std::shared_ptr<const PosApiClient>& client,
             const std::shared_ptr<OriginalBusinessRuntime>& runtime) const;
  void rebuild();

  Options options_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<CloudInvoiceReplacementWorkflow> value_;
  std::exception_ptr failure_;
  std::shared_ptr<const PosApiClient> seenClient_;
  int builds_ = 0;
};

// The reader of one cloud document's source requests; the order action makes one per document
// it shows and drops it with the document.
class CloudInvoiceReplacementSourceHistorySource final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    OriginalBusinessSessionPort session;  // required
    std::shared_ptr<POSLocalDatabase> database;
    // The runtime's fiscal core: the reader holds only where it vouches for it.
    std::shared_ptr<FiscalCoreService> core;
    // Any change of either rebuilds the value; none: nothing to watch.
    QPointer<OriginalBusinessRuntimeSource> runtime;
    QPointer<FiscalIssuerBindingRevision> bindingRevision;
    // The native side of the identity repository; none on this build.
    BinaryMessenger* messenger = nullptr;
  };

  CloudInvoiceReplacementSourceHistorySource(Options options, QString documentNo,
                                             QObject* parent = nullptr);
  ~CloudInvoiceReplacementSourceHistorySource() override;

  // The reader while the employee has a source request of the document, else none.
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> read() const { return value_; }
  const QString& documentNo() const { return documentNo_; }
  // The read of the value's document is under way.
  bool resolving() const { return resolving_; }
  int builds() const { return builds_; }
  // After a publish of the session: a new value when the state object or the client changed.
  void sessionChanged();

  struct Capture;

 signals:
  void changed();

 private:
  static bool holds(const std::shared_ptr<Capture>& capture);
  static QCoro::Task<> resolve(QPointer<CloudInvoiceReplacementSourceHistorySource> self,
                               std::shared_ptr<Capture> capture);
  void rebuild();

  Options options_;
  QString documentNo_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> value_;
  std::shared_ptr<const void> seenState_;
  std::shared_ptr<const PosApiClient> seenClient_;
  bool resolving_ = false;
  int builds_ = 0;
};

}  // namespace pos
