/*
 * Drives the real manual transfer widgets in an offscreen or visible window: the page, the review
 * dialog, the proof thumbnails and viewer, and the pending entry. The fixture joins them to a real
 * controller, an HTTP service double and a scripted shift, and records what the widgets report
 * through their callbacks. Tests act by clicking and selecting, then look for widgets by object
 * name. Since answers and redraws arrive through the event loop, a test waits for a condition or
 * lets the controller settle before it checks.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

#include "apps/pos/features/manual_transfer/presentation/manual_transfer_page.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_pending_entry.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_proof.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_review_dialog.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/manual_transfer/transfer_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::TransferRig;

// Request 31 can be acted on and has four proofs, which the double answers in different ways; 32
// belongs to a paid order without a recorded payment, so it can't be confirmed; 33 is finished.
const char kRequests[] = R"([
  {"id":31,"status":"proof_submitted","display_number":"31","order_no":"A-0031","table_name":"T3",
   "amount_minor":4200,"currency":"EUR","transfer_reference":"TR-31","bank_name":"Banco Uno",
   "account_holder":"Quorvane Demo SL","iban":"ES9121000418450200051332",
   "order_payment_status":"unpaid","submitted_at":"2024-05-01T10:00:00Z",
   "proofs":[{"id":601},{"id":602},{"id":603},{"id":604}]},
  {"id":32,"status":"reviewing","table_name":"T2","order_no":"A-0032","amount_minor":1000,
   "currency":"EUR","transfer_reference":"TR-32","order_payment_status":"paid",
   "recorded_payment_id":0,"proofs":[]},
  {"id":33,"status":"confirmed","order_no":"A-0033","amount_minor":500,"currency":"EUR"}])";

// The shift as the shell's neighbour reports it; its dialog opens the shift at once.
class ScriptedShift : public PosShellShift {
 public:
  PosShellShiftState value;
  int dialogs = 0;
  PosShellShiftState state() const override { return value; }
  QCoro::Task<> refreshIfUnverified() override { co_return; }
  QCoro::Task<std::optional<QString>> openCashDrawer(QString) override { co_return std::nullopt; }
  // The state is changed before the signal is emitted, because listeners read state() in response
  // and must find the shift open.
  QCoro::Task<> showOpenShiftDialog(QWidget*) override {
    ++dialogs;
    value.hasShift = true;
    value.status = QStringLiteral("open");
    emit changed();
    co_return;
  }
  QCoro::Task<> showXReportDialog(QWidget*) override { co_return; }
  QCoro::Task<> showCashManagementDialog(QWidget*) override { co_return; }
  QCoro::Task<> showCloseShiftDialog(QWidget*) override { co_return; }
  // Only hasShift tells open from closed here; the status text is "open" in both cases.
  void setOpen(bool open) {
    value.hasShift = open;
    value.status = QStringLiteral("open");
    emit changed();
  }
};

class TransferScreensTest : public ::testing::Test {
 protected:
  // The language scope is installed on the window before any page or dialog is created under it,
  // so their texts come out in English.
  TransferScreensTest() : rig(dir.path(), (service.listen(), service.baseUrl())) {
    service.setManualTransfers(kRequests);
    rig.shiftOpen = true;
    shift.setOpen(true);
    window.resize(1280, 800);
    PosI18nScope::install(&window, u"en");
    window.show();
  }

  // May be called again within a test to go on with other permissions; the session is set before
  // the new controller is built.
  void build(QStringList permissions = test::kTransferStaff) {
    rig.signIn(std::move(permissions));
    auto options = rig.options();
    // Takes the place of the rig's own shift flag, so the controller and the widgets follow the
    // same scripted shift.
    options.shiftOpen = [this] { return shift.state().isOpen(); };
    controller = std::make_unique<ManualTransferController>(options);
    controller->build();
    // A failed ASSERT leaves only build(), not the test that called it; it also requires this
    // function to return void.
    ASSERT_TRUE(pos::test::waitUntil([&] { return !controller->state().items.isEmpty(); }, 10000));
    ASSERT_TRUE(TransferRig::settle(*controller));
  }

  ManualTransferScreens screens() {
    ManualTransferScreens s;
    s.controller = controller.get();
    s.shift = &shift;
    s.langCode = [] { return QStringLiteral("en"); };
    // Reads the session each time it is called, so a later signIn() is seen without making new
    // screens.
    s.hasPaymentCreate = [this] {
      return rig.session.state->permissions.contains(QStringLiteral("payment.create"));
    };
    s.resolveNotice = [this](qint64 id) { resolved.append(id); };
    s.showMessage = [this](QString text) { messages.append(text); };
    return s;
  }

  ManualTransferPage* page(int width = 1280) {
    // The window is the page's parent and deletes it, so the tests use the returned pointer
    // without owning it.
    auto* built = new ManualTransferPage(screens(), &window);
    built->setGeometry(0, 0, width, 800);
    built->show();
    QTest::qWait(50);
    return built;
  }

  template <class T = QAbstractButton>
  static T* find(QWidget* root, const char* name) {
    // Goes through all widgets of that name and returns the first that is not hidden relative to
    // root. Hidden ones are passed over, and a null result is how tests check that something is
    // not shown.
    const auto all = root->findChildren<T*>(QLatin1String(name));
    for (T* one : all)
      if (one->isVisibleTo(root)) return one;
    return nullptr;
  }

  int reviews(qint64 id) const {
    return service
        .requestsTo(QStringLiteral("/v2/pos/terminals/manual-transfer-requests/%1/review").arg(id))
        .size();
  }

  PosServiceDouble service;
  QTemporaryDir dir;
  TransferRig rig;
  ScriptedShift shift;
  QWidget window;
  std::unique_ptr<ManualTransferController> controller;
  QList<qint64> resolved;
  QStringList messages;
};

TEST_F(TransferScreensTest, StaffWhoMayNotTakePaymentsSeeProofsButNoActions) {
  build({QStringLiteral("payment.read")});
  ManualTransferPage* p = page();
  // Selecting on the page would start a review for staff who may take payments; here the request
  // is opened without one, and its four proofs are still shown.
  p->selectRequest(31);
  ASSERT_TRUE(TransferRig::settle(*controller));
  QTest::qWait(50);
  EXPECT_EQ(reviews(31), 0);
  EXPECT_FALSE(find(p, "transfer-confirm"));
  EXPECT_FALSE(find(p, "transfer-reject"));
  EXPECT_FALSE(find<QWidget>(p, "transfer-shift-banner"));
  EXPECT_EQ(p->detail()->thumbnails().size(), 4);

  build(test::kTransferStaff);
  ManualTransferPage* acting = page();
  acting->selectRequest(31);
  // The same selection with full permissions sends exactly one review, and the actions appear.
  ASSERT_TRUE(pos::test::waitUntil([&] { return reviews(31) == 1; }, 10000));
  ASSERT_TRUE(TransferRig::settle(*controller));
  QTest::qWait(50);
  EXPECT_TRUE(find(acting, "transfer-confirm"));
  EXPECT_TRUE(find(acting, "transfer-reject"));
}

TEST_F(TransferScreensTest, AClosedShiftShowsItsBannerUntilAShiftIsOpened) {
  // Closed before build(), so the page is created with the shift already closed.
  shift.setOpen(false);
  build();
  ManualTransferPage* p = page();
  QTest::qWait(50);
  QWidget* banner = find<QWidget>(p, "transfer-shift-banner");
  ASSERT_TRUE(banner);
  EXPECT_FALSE(find(p, "transfer-confirm"));
  // The scripted dialog opens the shift and emits changed(); the banner must go and the confirm
  // button appear without the page being rebuilt.
  find(banner, "transfer-banner-button")->click();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !find<QWidget>(p, "transfer-shift-banner"); }, 5000));
  EXPECT_EQ(shift.dialogs, 1);
  EXPECT_TRUE(pos::test::waitUntil([&] { return find(p, "transfer-confirm"); }, 5000));
}

TEST_F(TransferScreensTest, TheListStandsAloneBelow920Pixels) {
  build();
  // 919 is one pixel below the limit: list and detail take turns, and only the list is shown until
  // a request is selected.
  ManualTransferPage* p = page(919);
  EXPECT_TRUE(p->compact());
  EXPECT_TRUE(find<QWidget>(p, "transfer-list-panel"));
  EXPECT_FALSE(find<QWidget>(p, "transfer-detail-panel"));
  p->selectRequest(33);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return find<QWidget>(p, "transfer-detail-panel"); }, 5000));
  EXPECT_FALSE(find<QWidget>(p, "transfer-list-panel"));
  ASSERT_TRUE(find(p, "transfer-detail-back"));
  QTest::qWait(100);
  test::saveWidgetScreenshot(*p, QStringLiteral("manual_transfer_page_compact"));
  find(p, "transfer-detail-back")->click();
  EXPECT_TRUE(find<QWidget>(p, "transfer-list-panel"));

  // At exactly 920 pixels both panels stand side by side, and the way back from the detail is no
  // longer needed.
  p->resize(920, 800);
  QTest::qWait(50);
  EXPECT_FALSE(p->compact());
  EXPECT_TRUE(find<QWidget>(p, "transfer-list-panel"));
  EXPECT_TRUE(find<QWidget>(p, "transfer-detail-panel"));
  EXPECT_FALSE(find(p, "transfer-detail-back"));
}

TEST_F(TransferScreensTest, TwoSearchChangesWithinTheDebounceSendOneSearch) {
  build();
  ManualTransferPage* p = page();
  const QString list = QStringLiteral("/v2/pos/terminals/manual-transfer-requests");
  const int before = service.requestsTo(list).size();
  p->search()->setText(QStringLiteral("T"));
  // Well inside the pause, also on a loaded machine.
  QCoreApplication::processEvents();
  p->search()->setText(QStringLiteral("T2"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.requestsTo(list).size() > before; }, 5000));
  // The first wait ends with the first search request. This further pause leaves room for a second
  // one, so that the count below would show it.
  QTest::qWait(600);
  const auto sent = service.requestsTo(list);
  EXPECT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.last().queryValue("q"), "T2");
}

// Request 32 has an order that is paid and a recorded payment id of 0, so there is nothing to
// link: the button keeps its linking text but is disabled, while rejecting stays possible.
TEST_F(TransferScreensTest, AnAlreadyPaidOrderCanOnlyBeLinkedOrRejected) {
  build();
  ManualTransferPage* p = page();
  p->selectRequest(32);
  ASSERT_TRUE(TransferRig::settle(*controller));
  QTest::qWait(50);
  EXPECT_TRUE(find<QWidget>(p, "transfer-already-paid"));
  QAbstractButton* confirm = find(p, "transfer-confirm");
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_EQ(confirm->text(), "Verify and link recorded payment");
  EXPECT_TRUE(find(p, "transfer-reject")->isEnabled());
}

TEST_F(TransferScreensTest, ProofsDecodeOffTheGuiThreadAndBadOnesShowTheBrokenIcon) {
  build();
  ManualTransferPage* p = page();
  const auto thumbnails = p->detail()->thumbnails();
  ASSERT_EQ(thumbnails.size(), 4);
  // Each thumbnail has to leave its loading phase, whether it ends up ready or broken, before the
  // results are compared.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        for (auto* t : thumbnails)
          if (t->phase() == ManualTransferProofThumbnail::Phase::loading) return false;
        return true;
      },
      15000));
  QMap<QString, ManualTransferProofThumbnail::Phase> phases;
  // The key joins request and proof id, as in "31-601", so the results don't depend on the order
  // of the thumbnails.
  for (auto* t : thumbnails) phases.insert(t->key(), t->phase());
  using Phase = ManualTransferProofThumbnail::Phase;
  EXPECT_EQ(phases.value("31-601"), Phase::ready);
  EXPECT_EQ(phases.value("31-602"), Phase::broken);  // above 5 MiB
  EXPECT_EQ(phases.value("31-603"), Phase::broken);  // an HTML page
  EXPECT_EQ(phases.value("31-604"), Phase::broken);  // 50,000 by 50,000 pixels
  ASSERT_TRUE(ManualTransferProofThumbnail::lastDecodeThread());
  // Decoding on the GUI thread would freeze the till during a large image, so the thread last used
  // must differ from the application's.
  EXPECT_NE(ManualTransferProofThumbnail::lastDecodeThread(), QApplication::instance()->thread());
  // A refresh keeps the thumbnails and their downloads.
  const int proofs =
      service.requestsTo("/v2/pos/terminals/manual-transfer-requests/31/proofs/601").size();
  test::awaitTask(controller->refresh());
  QTest::qWait(50);
  EXPECT_EQ(p->detail()->thumbnails().size(), 4);
  // An unchanged number of requests for proof 601 shows that the refresh did not download the
  // image again.
  EXPECT_EQ(service.requestsTo("/v2/pos/terminals/manual-transfer-requests/31/proofs/601").size(),
            proofs);
  test::saveWidgetScreenshot(*p, QStringLiteral("manual_transfer_page_wide"));

  for (auto* t : p->detail()->thumbnails())
    if (t->key() == "31-601") t->click();
  auto* viewer = window.findChild<ManualTransferProofViewer*>();
  ASSERT_TRUE(viewer);
  // Scales outside the range are clamped and not refused: 9 ends at the maximum and 0.1 at the
  // minimum.
  viewer->setScale(9);
  EXPECT_EQ(viewer->scale(), ManualTransferProofViewer::kMaxScale);
  viewer->setScale(0.1);
  EXPECT_EQ(viewer->scale(), ManualTransferProofViewer::kMinScale);
  viewer->reject();
}

TEST_F(TransferScreensTest, TheDialogStartsTheReviewOnceAShiftIsOpenedFromItsBanner) {
  shift.setOpen(false);
  build();
  auto* dialog = new ManualTransferReviewDialog(&window, screens(), 31);
  dialog->open();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return find<QWidget>(dialog, "transfer-detail"); }, 10000));
  // The dialog shows the detail while the shift is closed but must hold the review back until a
  // shift is open.
  EXPECT_EQ(reviews(31), 0);
  QWidget* banner = find<QWidget>(dialog, "transfer-shift-banner");
  ASSERT_TRUE(banner);
  find(banner, "transfer-banner-button")->click();
  // Opening the shift from the banner starts the review that was held back, once, without the
  // dialog being opened again.
  ASSERT_TRUE(pos::test::waitUntil([&] { return reviews(31) == 1; }, 10000));
  ASSERT_TRUE(TransferRig::settle(*controller));
  QTest::qWait(50);
  EXPECT_FALSE(find<QWidget>(dialog, "transfer-shift-banner"));
  EXPECT_TRUE(find(dialog, "transfer-confirm"));
  dialog->reject();
}

TEST_F(TransferScreensTest, ASuccessfulConfirmationClosesTheDialogAndAFailedOneKeepsIt) {
  build();
  bool closed = false;
  // The coroutine's closure outlives it: named, not a temporary.
  auto show = [&]() -> QCoro::Task<> {
    // This task finishes when the dialog has closed, so the flag set after it tells whether the
    // dialog is still open.
    auto opening = showManualTransferReviewDialog(&window, screens(), 31);
    co_await opening;
    closed = true;
  };
  auto showing = show();
  ManualTransferReviewDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        dialog = window.findChild<ManualTransferReviewDialog*>();
        // The button alone is not enough: the wait also lasts until the detail has finished
        // loading.
        return dialog && find(dialog, "transfer-confirm") && !controller->state().detailLoading;
      },
      10000));
  EXPECT_EQ(dialog->card()->width(), 820);
  EXPECT_EQ(dialog->card()->height(), 760);
  QTest::qWait(300);
  test::saveWidgetScreenshot(window, QStringLiteral("manual_transfer_review_dialog"), {dialog});

  service.scriptFault("POST", "/v2/pos/terminals/manual-transfer-requests/31/confirm",
                      PosDoubleFault::errorBody(503, R"({"code":"DOWN","message":"Try later."})"));
  // Confirming takes two clicks: the button in the review dialog, then the one in the question
  // that follows, which is looked up by name under the window.
  auto press = [&] {
    find(dialog, "transfer-confirm")->click();
    QWidget* ask = nullptr;
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          ask = window.findChild<QWidget*>("pos-confirm-dialog");
          return ask && ask->isVisible();
        },
        5000));
    if (ask) find(ask, "pos-confirm-dialog-confirm")->click();
  };
  press();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return find<QWidget>(dialog, "transfer-error-banner"); }, 10000));
  // After the 503 the dialog stays with its error banner, and neither the resolve callback nor the
  // end of the dialog may have happened, so staff can try again from the same place.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(resolved.isEmpty());
  EXPECT_FALSE(closed);

  QTest::qWait(100);
  press();
  ASSERT_TRUE(pos::test::waitUntil([&] { return closed; }, 10000));
  // One entry for two presses: only the successful confirmation is reported, and the service
  // counts one as well.
  EXPECT_EQ(resolved, QList<qint64>{31});
  EXPECT_EQ(messages, QStringList{posT(u"en", "manual_transfer.confirmed")});
  EXPECT_EQ(service.manualTransferConfirmations(31), 1);
}

// A redraw of the detail shows its new content in the same turn: the old one leaves at once
// and the new one is not left waiting for the next turn to appear (a tap in between reached
// no action, and a busy machine's test found no confirm button).
TEST_F(TransferScreensTest, ARedrawnDetailShowsItsActionsAtOnce) {
  build();
  auto showing = showManualTransferReviewDialog(&window, screens(), 31);
  ManualTransferReviewDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        dialog = window.findChild<ManualTransferReviewDialog*>();
        return dialog && find(dialog, "transfer-confirm");
      },
      10000));
  ASSERT_TRUE(TransferRig::settle(*controller));
  // Counts every shown button of that name, where find() would stop at the first. An old button
  // left beside the new one would give 2.
  const auto shownConfirms = [&] {
    int shown = 0;
    for (QAbstractButton* one : dialog->findChildren<QAbstractButton*>("transfer-confirm"))
      shown += one->isVisibleTo(dialog) ? 1 : 0;
    return shown;
  };
  for (int redraw = 0; redraw < 3; ++redraw) {
    SCOPED_TRACE(redraw);
    // Loading the detail again redraws it before anything is awaited.
    auto selecting = controller->select(31, false);
    EXPECT_TRUE(controller->state().detailLoading);
    EXPECT_EQ(shownConfirms(), 1);
    // Hidden children are counted here too, so the old thumbnails must have left the dialog and
    // not merely been hidden; otherwise there would be 8.
    EXPECT_EQ(dialog->findChildren<ManualTransferProofThumbnail*>().size(), 4);
    for (auto* thumbnail : dialog->findChildren<ManualTransferProofThumbnail*>())
      EXPECT_TRUE(thumbnail->isVisibleTo(dialog)) << thumbnail->objectName().toStdString();
    // Lets the load finish before the next round, and checks that the redraw with the arrived
    // detail also leaves a single button.
    ASSERT_TRUE(TransferRig::settle(*controller));
    EXPECT_EQ(shownConfirms(), 1);
  }
  dialog->reject();
}

TEST(ManualTransferPendingEntry, ShowsNothingWithoutAWaitingRequest) {
  // With a count of 0 the entry still exists under its name but asks for no space in a layout. The
  // empty callback is never called here.
  ManualTransferPendingEntry none(0, QStringLiteral("en"), {});
  EXPECT_EQ(none.sizeHint(), QSize(0, 0));
  EXPECT_EQ(none.objectName(), "closed-transfer-pending-entry");
  int taps = 0;
  ManualTransferPendingEntry three(3, QStringLiteral("en"), [&] { ++taps; });
  // A click on the entry runs its callback once.
  three.click();
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(manualTransferPendingTexts(u"en", 3).subtitle,
            "New transfers are closed; 3 existing requests need review.");
  EXPECT_EQ(manualTransferPendingTexts(u"zh-TW", 3).title, "待處理：轉帳申請");
  EXPECT_EQ(manualTransferPendingTexts(u"es", 2).title, "Transferencias pendientes");
}

}  // namespace
}  // namespace pos
