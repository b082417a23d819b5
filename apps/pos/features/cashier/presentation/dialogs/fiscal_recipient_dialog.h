// Whom the invoice is for: the final consumer, or a named recipient checked against the fiscal
// policy of the sale. Decision only: the caller keeps the answer and passes it back as the
// starting recipient next time. Nothing here is logged or stored.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace pos {

class PosButton;
class PosTextEditingController;
enum class PosVirtualKeyboardType;

// The identity types offered: the policy's, else "ruc", "cedula" and "passport".
QStringList fiscalOfferedIdentifierTypes(const CheckoutFiscalPolicy& policy);
// The label of a type in a language; an unknown type shows in upper case.
QString fiscalIdentifierTypeLabel(const QString& langCode, const QString& type);
// The type the drop-down starts on: the starting recipient's when offered, else "ruc" when
// offered, else the first offered type.
QString fiscalStartingIdentifierType(const CheckoutFiscalPolicy& policy,
                                     const std::optional<CheckoutFiscalRecipient>& initial);

class FiscalRecipientDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  FiscalRecipientDialog(QWidget* parent, QString langCode, CheckoutFiscalPolicy policy,
                        std::optional<CheckoutFiscalRecipient> initial);
  ~FiscalRecipientDialog() override;

  // The answer once the dialog has finished; `confirmed` false before.
  const FiscalRecipientSelection& selection() const { return selection_; }
  bool namedInvoice() const { return named_; }
  const QString& identifierType() const { return type_; }
  const QString& errorText() const { return error_; }
  // A text field by its identifier ("name", "identifier", "email", "address" and the four
  // Spanish identifiers); none for a field the policy does not show.
  PosTextEditingController* field(const QString& id) const { return fields_.value(id); }

  void setNamedInvoice(bool named);
  void chooseIdentifierType(const QString& type);
  void confirm();

 private:
  QWidget* buildBody();
  void addField(QWidget* parent, const QString& id, const char* labelKey,
                PosVirtualKeyboardType kind, int maxLength, const QString& start);
  void clearError();
  void refresh();
  CheckoutFiscalRecipient typed() const;

  QString lang_;
  CheckoutFiscalPolicy policy_;
  bool spain_;
  bool named_;
  QString type_;
  QString error_;
  QHash<QString, PosTextEditingController*> fields_;
  QWidget* recipientFields_ = nullptr;
  QCheckBox* namedSwitch_ = nullptr;
  QComboBox* types_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  PosButton* confirm_ = nullptr;
  FiscalRecipientSelection selection_;
};

// Opens the dialog over `context` (a tap outside does nothing; Escape, Close and Cancel answer
// `confirmed` false) and answers once it has closed.
QCoro::Task<FiscalRecipientSelection> showFiscalRecipientDialog(
    QWidget* context, QString langCode, CheckoutFiscalPolicy policy,
    std::optional<CheckoutFiscalRecipient> initial);

// The current choice inside a payment screen, with an Edit button that calls `edit`.
class FiscalRecipientCard : public QWidget {
  Q_OBJECT
 public:
  FiscalRecipientCard(const CheckoutFiscalPolicy& policy, const QString& langCode, bool confirmed,
                      const std::optional<CheckoutFiscalRecipient>& recipient,
                      std::function<void()> edit, QWidget* parent = nullptr);
  bool warningTone() const { return warning_; }
  QString shownText() const;
  void setEditEnabled(bool enabled);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool warning_;
  QLabel* line_;
  PosButton* edit_;
};

}  // namespace pos
