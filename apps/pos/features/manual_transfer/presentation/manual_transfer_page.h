// The shell's manual-transfer module: status chips and a search over the transfer requests,
// the list beside the selected request's detail (the detail alone below 920 pixels after a
// tap), and banners for a closed shift, closed transfers and failures. It refreshes every
// 15 seconds and when the service announces changes.
#pragma once

#include <QPointer>
#include <QWidget>

#include "apps/pos/features/manual_transfer/presentation/manual_transfer_screens.h"

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace pos {

class ContentPanel;
class PosTextEditingController;
class PosVirtualInputField;

class ManualTransferPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCompactBelow = 920;
  static constexpr int kSearchDebounceMs = 450;
  static constexpr int kRefreshMs = 15000;

  explicit ManualTransferPage(ManualTransferScreens screens, QWidget* parent = nullptr);
  ~ManualTransferPage() override;

  bool compact() const { return compact_; }
  bool showingDetail() const { return showDetail_; }
  PosTextEditingController* search() const { return search_; }
  ManualTransferDetailView* detail() const { return detail_; }
  // The tap on a listed request.
  void selectRequest(qint64 requestId);
  void back();
  void confirmSelected();
  void rejectSelected();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void renderChips();
  void renderBanners();
  void renderList();
  void realtimeChanged();
  void searchChanged();
  static QCoro::Task<> runSelect(QPointer<ManualTransferPage> self, qint64 requestId);
  static QCoro::Task<> runOpenShift(QPointer<ManualTransferPage> self);

  ManualTransferScreens screens_;
  QLabel* subtitle_ = nullptr;
  QWidget* refreshing_ = nullptr;
  QAbstractButton* refresh_ = nullptr;
  QWidget* chips_ = nullptr;
  QBoxLayout* chipLayout_ = nullptr;
  QString shownChips_;
  PosTextEditingController* search_ = nullptr;
  PosVirtualInputField* searchField_ = nullptr;
  QBoxLayout* toolbarRow_ = nullptr;
  QVBoxLayout* bannerLayout_ = nullptr;
  QString shownBanners_;
  QBoxLayout* content_ = nullptr;
  ContentPanel* listPanel_ = nullptr;
  QScrollArea* list_ = nullptr;
  ContentPanel* detailPanel_ = nullptr;
  ManualTransferDetailView* detail_ = nullptr;
  QAbstractButton* back_ = nullptr;
  QTimer* refreshTimer_ = nullptr;
  QTimer* debounce_ = nullptr;
  qint64 lastTick_ = 0;
  bool compact_ = false;
  bool showDetail_ = false;
  bool renderQueued_ = false;
};

}  // namespace pos
