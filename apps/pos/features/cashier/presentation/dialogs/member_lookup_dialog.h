// Attaches a loyalty member, and optionally one of the member's usable coupons, to the open
// ticket, or removes the member. The dialog decides; showPOSMemberLookupDialog applies the
// choice: through the draft for a new ticket, through the loaded order's durable membership
// update otherwise.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_member_lookup_service.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/shared/features/pos_optional_features.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

class PosTextEditingController;
class PosVirtualInputField;

class CashierController;
class CashierDialogButton;

struct MemberLookupResult {
  bool clear = false;  // "Remove member"
  qint64 memberId = 0;
  QString memberNo;
  QString memberName;
  QString tierCode;
  qint64 pointsBalance = 0;
  qint64 couponId = 0;
  QString couponName;
  QString couponCode;

  static MemberLookupResult removal() {
    MemberLookupResult removal;
    removal.clear = true;
    return removal;
  }
};

// What the dialog reads besides the ticket it opened over.
struct MemberLookupDialogEnvironment {
  // The lookup service of the current session; none: no lookup on this terminal.
  std::function<std::optional<CashierMemberLookupService>()> service;
  std::function<POSFeatureState()> feature;
  QString langCode;
  QString timeZone;                       // the restaurant's, IANA
  QString dateFormat;                     // the session's effective date format
  std::function<QDateTime()> clock = {};  // none: the system clock
};

class MemberLookupDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  MemberLookupDialog(QWidget* parent, CashierState opening,
                     MemberLookupDialogEnvironment environment);
  ~MemberLookupDialog() override;

  enum class Form { search, coupon, summary };
  Form form() const;
  bool loading() const;
  QString errorText() const;
  PosVirtualInputField* searchField() const { return search_; }
  PosTextEditingController* searchText() const { return searchText_; }

  // Searches the field's text (the arrow button and the keyboard's submit).
  void search();
  // Re-reads the feature state: the summary replaces the forms once it is not enabled.
  void refreshFeature();
  void done(int result) override;

 signals:
  void completed(std::optional<pos::MemberLookupResult> result);

 protected:
  void barrierTapped() override { reject(); }
  void windowSizeChanged(const QSize& window) override;

 private:
  struct State;
  void render();
  void chooseMember(qsizetype index);
  void complete(qsizetype couponIndex);  // -1: no coupon
  void back();
  void failed(const CashierMemberLookupFailure& failure, bool keepResults);
  QWidget* buildSearchForm();
  QWidget* buildCouponForm();
  QWidget* buildSummary();
  // The answer for `generation`; none when the dialog closed, a newer request began or the
  // lookup failed (then shown).
  static QCoro::Task<std::optional<nlohmann::ordered_json>> awaitLookup(
      QPointer<MemberLookupDialog> self, qint64 generation,
      QCoro::Task<nlohmann::ordered_json> call, bool keepResults);
  static QCoro::Task<> runSearch(QPointer<MemberLookupDialog> self, qint64 generation,
                                 CashierMemberLookupService service, QString query);
  static QCoro::Task<> runLoad(QPointer<MemberLookupDialog> self, qint64 generation,
                               CashierMemberLookupService service, qsizetype index);

  std::unique_ptr<State> d_;
  QWidget* body_;
  PosTextEditingController* searchText_;
  PosVirtualInputField* search_;
  CashierDialogButton* searchButton_;
  QWidget* searchRow_;
  QWidget* page_ = nullptr;
  CashierDialogButton* backButton_;
  CashierDialogButton* clearButton_;
  CashierDialogButton* cancelButton_;
};

// How the choice reaches a loaded order beyond the dialog: a manager's approval for replacing
// or removing a member the cashier did not bind (the token, or none).
struct MemberLookupApplyHooks {
  std::function<QCoro::Task<std::optional<QString>>(QWidget*, CashierManagerApprovalAsk)>
      managerApproval;
};

// Opens the dialog over `context` for the ticket `callerState` showed, unless the ticket
// changed, is edit-locked, is an append or has neither the feature nor a member; then applies
// the choice when the ticket is still the one it was opened for.
QCoro::Task<> showPOSMemberLookupDialog(QWidget* context, QPointer<CashierController> cashier,
                                        CashierState callerState, MemberLookupApplyHooks hooks);

// The ticket panel's member command over these.
void installCashierMemberLookup(CashierTicketCommands& commands,
                                QPointer<CashierController> cashier, MemberLookupApplyHooks hooks);

}  // namespace pos
