// The right-hand pane of the cashier workspace: a header with the search field and the mode
// switch, the refresh notices, and the menu or the table area as the right mode says.
#pragma once

#include <QWidget>

#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"

class QLabel;
class QStackedLayout;

namespace pos {

class MenuArea;
class PosButton;
class PosTextEditingController;
class PosVirtualInputField;
class TableArea;
struct CashierState;
// With no underlying type named, a scoped enum defaults to int, so this declaration alone is
// enough to store a CashierRightMode by value further down. Its enumerators are not known here.
enum class CashierRightMode;

class RightModeSwitch : public QWidget {
  Q_OBJECT
 public:
  explicit RightModeSwitch(QWidget* parent = nullptr);
  void setMode(CashierRightMode mode, const QString& langCode);
  CashierRightMode mode() const { return mode_; }
  QSize sizeHint() const override { return {214, 38}; }
  // The segment's rectangle, for taps and tests.
  QRect segmentRect(CashierRightMode mode) const;

 signals:
  void chosen(CashierRightMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Has no default value, unlike the flags of RightWorkPanel, so the constructor has to set it
  // before mode() or a paint reads it.
  CashierRightMode mode_;
  QString lang_;
};

class CatalogRefreshNotice : public QWidget {
  Q_OBJECT
 public:
  // The two object names come from the caller because the panel holds two of these notices, one
  // for the catalog and one for the tables, and each needs names of its own to be found by.
  CatalogRefreshNotice(const char* objectName, const char* retryObjectName,
                       QWidget* parent = nullptr);
  void setTexts(const QString& message, const QString& retryLabel);
  PosButton* retry() const { return retry_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* message_;
  PosButton* retry_;
};

class RightWorkPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideHeader = 620;

  RightWorkPanel(const CashierWorkspaceContext& context, QWidget* parent = nullptr);
  void render(const CashierState& state);

  bool wideHeader() const { return wide_; }
  PosVirtualInputField* searchField() const { return search_; }
  PosTextEditingController* searchBuffer() const { return buffer_; }
  PosButton* searchClear() const { return clear_; }
  RightModeSwitch* modeSwitch() const { return switch_; }
  CatalogRefreshNotice* catalogNotice() const { return catalogNotice_; }
  CatalogRefreshNotice* tableNotice() const { return tableNotice_; }
  MenuArea* menuArea() const { return menu_; }
  TableArea* tableArea() const { return tables_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Only declared here. Code that includes this header can hold the pointer below but cannot
  // create a Header or call into it.
  class Header;
  void placeHeader();

  // Kept as a reference, not a copy: the context must outlive the panel, and changes made to it
  // later are seen here.
  const CashierWorkspaceContext& context_;
  Header* header_;
  PosTextEditingController* buffer_;
  PosVirtualInputField* search_;
  PosButton* clear_;
  RightModeSwitch* switch_;
  CatalogRefreshNotice* catalogNotice_;
  CatalogRefreshNotice* tableNotice_;
  QStackedLayout* areas_;
  MenuArea* menu_;
  TableArea* tables_;
  // Starts as true, so wideHeader() answers true until some code of the panel sets it otherwise.
  bool wide_ = true;
  bool applying_ = false;
  QString lang_;
  bool tablesMode_ = false;
};

}  // namespace pos
