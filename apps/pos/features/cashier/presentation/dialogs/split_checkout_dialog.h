// A preview of how the cashier's ticket would split three ways: by item, equally among
// guests, or by an amount paid now. It changes nothing, creates no bill and calls nothing;
// each action closes the preview with a notice that says so and points to the split dialog.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/presentation/pos_modal_surface.h"

namespace pos {

// The closing notices in a language; none claims a bill, a payment or an opened settlement.
struct SplitCheckoutNotices {
  static QString itemPreview(const QString& lang);
  static QString settlePreview(const QString& lang);
  static QString equalPreview(const QString& lang, int guests);
  static QString amountPreview(const QString& lang, const QString& amount);
};

// " items", " uds.", " 项", " Artikel"; "1 article" / "n articles" and their kin.
QString splitCheckoutItemCountText(const QString& lang, qsizetype count);

class SplitCheckoutDialog : public PosModalSurface {
  Q_OBJECT
 public:
  // The preview's own modes, in its order; the split dialog's modes are the checkout's
  // `pos::SplitCheckoutMode`, which names other modes in another order.
  enum class SplitCheckoutMode { byItem, equal, amount };
  using NoticeSink = std::function<void(QWidget* host, const QString& notice)>;

  // `notices` none: the snack bars of the shell the host sits in.
  SplitCheckoutDialog(QWidget* host, CashierState state, QString langCode, NoticeSink notices = {});

  SplitCheckoutMode mode() const { return mode_; }
  const QSet<QString>& selectedLineIds() const { return selected_; }
  qint64 selectedTotalMinor() const;
  qint64 amountMinor() const;  // the payment clamped to 0..due
  int guestCount() const { return guests_; }
  // The equal shares of the due, the cent remainder on the first bills.
  QList<qint64> equalShares() const;

  void setMode(SplitCheckoutMode mode);
  void toggleLine(const QString& id);
  void setGuestCount(int guests);
  void setAmountMinor(qint64 amount);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void barrierTapped() override { reject(); }

 private:
  QString t(const char* en, const char* es, const char* zh, const char* fr, const char* de,
            const char* it, const char* pt) const;
  QString modeLabel(SplitCheckoutMode mode) const;
  QString money(qint64 minor) const;
  void rebuild();
  QWidget* buildPage();
  QWidget* buildItemSplit(QWidget* parent);
  QWidget* buildEqualSplit(QWidget* parent);
  QWidget* buildAmountSplit(QWidget* parent);
  void finish(const QString& notice);

  QPointer<QWidget> host_;
  CashierState state_;
  QString lang_;
  NoticeSink notices_;
  SplitCheckoutMode mode_ = SplitCheckoutMode::byItem;
  QSet<QString> selected_;
  qint64 amountPay_ = 0;
  int guests_ = 2;
  QWidget* page_ = nullptr;
};

// Opens the preview over `host` and returns at once; a tap outside dismisses it.
SplitCheckoutDialog* showSplitCheckoutDialog(QWidget* host, const CashierState& state,
                                             SplitCheckoutDialog::NoticeSink notices = {});

}  // namespace pos
