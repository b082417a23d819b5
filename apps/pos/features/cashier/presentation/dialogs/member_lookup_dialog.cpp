/*
 * Finds a member by search, offers the coupons usable now and applies the choice to the current
 * ticket. The dialog is driven by its State: form picks the page, render rebuilds it, and search,
 * chooseMember and back change the state before rendering. search and chooseMember start runSearch
 * and runLoad, which both wait in awaitLookup, where a generation number drops answers that came
 * too late. The dialog only reports a MemberLookupResult; showPOSMemberLookupDialog checks ticket
 * and session again and then updates either the loaded order or the open ticket.
 */
#include "apps/pos/features/cashier/presentation/dialogs/member_lookup_dialog.h"

#include <QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_benefits.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/cashier_member_identity.h"
#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/pos_confirm_dialog.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kLookupErrorColour = 0xFFB42318;
// The most the body gets; windowSizeChanged makes it lower on small windows.
constexpr int kLookupBodyHeight = 480;

// The ticket shows an existing order that is not being added to. A member change then goes to that
// order through updateLoadedOrderMember, not just to the ticket.
bool loadedOutsideAppend(const CashierState& state) {
  return state.appendOrderId >= 1 && !state.appendModeActive;
}
// Such a ticket takes no member change: the dialog does not open, and a choice made before the
// switch is dropped.
bool loadedInAppend(const CashierState& state) {
  return state.appendOrderId >= 1 && state.appendModeActive;
}

// Needs a JSON object, as value() throws on anything else. Callers treat a result below 1 as "no
// usable member".
qint64 memberIdOf(const Json& member) {
  return CashierController::integerValue(member.value("id", Json()));
}

QString trimmedText(const Json& map, std::string_view key) {
  return posTrim(CashierJson::anyText(map, key).value_or(QString()));
}

// Made without a parent, so the caller must put it into a layout that adopts it. A point size of 0
// keeps the default size.
QLabel* lookupLabel(const QString& text, const char* name, bool bold = false, int pointSize = 0) {
  QLabel* label = posPlainLabel(text, name, nullptr);
  QFont font = label->font();
  font.setBold(bold);
  if (pointSize > 0) font.setPointSize(pointSize);
  label->setFont(font);
  return label;
}

// One member or coupon: its label on one line, the lines below it and its button.
QWidget* lookupRow(const QString& primary, const QStringList& lines, QAbstractButton* action,
                   const QString& rowName) {
  // Object names follow the row: "x" gives "x-label" for the title and "x-line" for every line
  // below it, so the lines share one name.
  auto* row = new QWidget;
  row->setObjectName(rowName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new PosElidedLabel(primary);
  title->setObjectName(rowName + QStringLiteral("-label"));
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  texts->addWidget(title);
  for (const QString& line : lines) {
    // Identity and coupon texts may contain blanks; these take no space in the row.
    if (line.isEmpty()) continue;
    QLabel* below = posPlainLabel(line, "", nullptr);
    below->setObjectName(rowName + QStringLiteral("-line"));
    below->setStyleSheet(QStringLiteral("color: #667085;"));
    texts->addWidget(below);
  }
  // The texts get all the spare width and the button keeps its own size, so long names are cut
  // rather than the button pushed out.
  layout->addLayout(texts, 1);
  layout->addWidget(action, 0, Qt::AlignVCenter);
  return row;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(QStringLiteral("color: #E3E7F1;"));
  return line;
}

// A column of rows that scrolls inside the fixed body.
QScrollArea* scrolledRows(QWidget* rows, const char* name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QString::fromLatin1(name));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(rows);
  // The card's white shows through.
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which switches the background fill of the rows on.
  rows->setAutoFillBackground(false);
  return scroll;
}

// A notice alone in the middle of its page.
void centreAlone(QVBoxLayout* column, QLabel* notice) {
  // Equal stretches above and below keep the notice in the middle at any body height.
  notice->setAlignment(Qt::AlignCenter);
  column->addStretch();
  column->addWidget(notice);
  column->addStretch();
}

// The rows of a result list, clear of the scroll bar on their right.
QVBoxLayout* resultList(QWidget* rows) {
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 8, 0);
  list->setSpacing(0);
  return list;
}

}  // namespace

// Everything the pages are built from. `opening` is the ticket as it was when the dialog opened
// and is not refreshed, whereas the feature and the service are asked for anew through the
// environment each time.
struct MemberLookupDialog::State {
  CashierState opening;
  MemberLookupDialogEnvironment environment;
  // Taken once from the opening ticket; a locked price leaves only the summary page.
  bool readOnly = false;
  bool loading = false;
  // Tells an empty result from no search at all, which decides the hint on the empty page.
  bool searched = false;
  QString error;
  std::vector<Json> results;
  // Holding a member here is what switches form to the coupon page.
  std::optional<Json> selected;
  std::vector<Json> coupons;
  // Every search and membership load takes a new one; an older answer is dropped.
  qint64 generation = 0;

  // A missing feature callback counts as switched off.
  bool featureEnabled() const {
    return environment.feature && environment.feature() == POSFeatureState::enabled;
  }
  const QString& lang() const { return environment.langCode; }
};

// The two lambdas run while the base class is being built and store the widgets in members of this
// class. Default initialisers on those members would run afterwards and overwrite the pointers.
// The arguments are moved into the state only in the constructor's body, since the texts passed to
// the base still need the language.
MemberLookupDialog::MemberLookupDialog(QWidget* parent, CashierState opening,
                                       MemberLookupDialogEnvironment environment)
    : PosStyledDialog(
          parent, PosIcon::badge, posT(environment.langCode, "member.lookup_title"),
          [this] {
            body_ = new QWidget;
            body_->setObjectName("member-lookup-body");
            return body_;
          }(),
          [&]() -> QList<QAbstractButton*> {
            const QString& lang = environment.langCode;
            backButton_ =
                new CashierDialogButton(CashierDialogButton::Look::text, posT(lang, "common.back"));
            backButton_->setObjectName("member-lookup-back");
            backButton_->setIconName(QStringLiteral("arrow_back"));
            clearButton_ = new CashierDialogButton(CashierDialogButton::Look::outlined,
                                                   posT(lang, "member.clear"));
            clearButton_->setObjectName("member-lookup-clear");
            clearButton_->setIconName(QStringLiteral("person_remove"));
            auto* cancel = new CashierDialogButton(CashierDialogButton::Look::text,
                                                   posT(lang, "common.cancel"));
            cancel->setObjectName("member-lookup-cancel");
            cancelButton_ = cancel;
            return {backButton_, clearButton_, cancel};
          }(),
          {.subtitle = posT(environment.langCode, "member.lookup_subtitle"),
           .maxWidth = 700,
           .scrollable = false}),
      d_(std::make_unique<State>()) {
  setObjectName("member-lookup-dialog");
  d_->opening = std::move(opening);
  d_->environment = std::move(environment);
  d_->readOnly = d_->opening.loadedOrderPriceLocked();
  const QString& lang = d_->lang();

  // The search row stays first in this column for the dialog's whole life; render adds the current
  // page below it.
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  searchRow_ = new QWidget;
  auto* row = new QHBoxLayout(searchRow_);
  row->setContentsMargins(0, 0, 0, 0);
  // The terminal's own field: the search kind of input, never the platform's text editing.
  searchText_ = new PosTextEditingController(QString(), this);
  PosVirtualInputFieldOptions searchOptions;
  searchOptions.keyboardType = PosVirtualKeyboardType::search;
  searchOptions.decoration.hintText = posT(lang, "member.search_hint");
  searchOptions.maxLength = 200;
  search_ = new PosVirtualInputField(searchText_, searchOptions);
  search_->setObjectName("member-lookup-search");
  searchButton_ = new CashierDialogButton(CashierDialogButton::Look::filled, QString());
  searchButton_->setObjectName("member-lookup-search-button");
  searchButton_->setIconName(QStringLiteral("arrow_forward"));
  searchButton_->setToolTip(posT(lang, "member.search"));
  row->addWidget(search_, 1);
  row->addWidget(searchButton_);
  column->addWidget(searchRow_);
  connect(search_, &PosVirtualInputField::submitted, this, &MemberLookupDialog::search);
  connect(searchButton_, &QAbstractButton::clicked, this, &MemberLookupDialog::search);
  connect(backButton_, &QAbstractButton::clicked, this, &MemberLookupDialog::back);
  connect(cancelButton_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(clearButton_, &QAbstractButton::clicked, this, [this] {
    // The same conditions under which render shows the button, checked again before a removal is
    // sent.
    if (d_->readOnly || d_->opening.memberId < 1) return;
    const MemberLookupResult removal = MemberLookupResult::removal();
    finishOnce(Accepted, [this, removal] { emit completed(removal); });
  });
  // Gives the body its first page before the dialog is shown.
  render();
  // The summary page hides the search field, so the focus is set only where there is something to
  // type into.
  loadWhenFirstShown([this] {
    if (search_->isVisible()) search_->setFocus();
  });
}

// Defined here, where State is complete, because the unique_ptr needs the full type to delete it.
MemberLookupDialog::~MemberLookupDialog() = default;

// A locked price or a feature that is off outranks everything else. If the feature goes off during
// the coupon step the summary appears, and as the selected member is kept, the coupon page returns
// when it comes back on.
MemberLookupDialog::Form MemberLookupDialog::form() const {
  if (d_->readOnly || !d_->featureEnabled()) return Form::summary;
  return d_->selected ? Form::coupon : Form::search;
}

bool MemberLookupDialog::loading() const { return d_->loading; }
QString MemberLookupDialog::errorText() const { return d_->error; }

void MemberLookupDialog::windowSizeChanged(const QSize& window) {
  // The body keeps its height unless the window is too low for it.
  const int room = static_cast<int>(window.height() * 0.82) - 200;
  // A height of 900 leaves 538 and gives the full 480, 768 gives 429, and 480 would leave 193 and
  // gets the minimum of 200.
  body_->setFixedHeight(std::clamp(room, 200, kLookupBodyHeight));
  PosStyledDialog::windowSizeChanged(window);
}

// Connected to the controller's changed signal, so a feature switched on or off while the dialog
// is open takes effect at once.
void MemberLookupDialog::refreshFeature() { render(); }

// Rebuilds the page from the state on every call. The search row is only hidden or shown, so the
// typed text survives a rebuild, which anything kept inside a page would not.
void MemberLookupDialog::render() {
  const Form shown = form();
  searchRow_->setVisible(shown == Form::search);
  searchButton_->setEnabled(!d_->loading);
  backButton_->setVisible(shown == Form::coupon);
  clearButton_->setVisible(!d_->readOnly && d_->opening.memberId >= 1);
  QWidget* page = shown == Form::search   ? buildSearchForm()
                  : shown == Form::coupon ? buildCouponForm()
                                          : buildSummary();
  // render often runs from a click on a button inside the old page, so that page must not be
  // destroyed while its button is still sending the signal.
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  static_cast<QVBoxLayout*>(body_->layout())->addWidget(page_, 1);
  // The pages differ in content, so the card is fitted to the new one.
  refitCard(body_);
}

QWidget* MemberLookupDialog::buildSearchForm() {
  const QString& lang = d_->lang();
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  if (!d_->error.isEmpty()) {
    QLabel* error = lookupLabel(d_->error, "member-lookup-error", true);
    error->setStyleSheet(QStringLiteral("color: #B42318;"));
    column->addWidget(error);
  }
  // Earlier rows are left out while a call runs, so no member can be picked from a list that is
  // about to change.
  if (d_->loading) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("member-lookup-progress");
    // An empty range makes the bar run without a percentage, as the length of the call is unknown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumHeight(6);
    column->addWidget(spinner);
    column->addStretch();
    return page;
  }
  if (d_->results.empty()) {
    QLabel* hint =
        lookupLabel(posT(lang, d_->searched ? "member.no_results" : "member.search_prompt"),
                    "member-lookup-hint", true);
    centreAlone(column, hint);
    return page;
  }
  auto* rows = new QWidget;
  QVBoxLayout* list = resultList(rows);
  for (qsizetype i = 0; i < qsizetype(d_->results.size()); ++i) {
    const Json& member = d_->results[size_t(i)];
    const auto identity = CashierMemberIdentityDisplay::fromMap(member);
    QStringList lines = identity.secondaryIdentityLines(lang);
    lines.append(posT(
        lang, "member.points",
        {{"points", CashierController::integerValue(member.value("points_balance", Json()))}}));
    if (const QString tier = trimmedText(member, "tier_code"); !tier.isEmpty())
      lines.append(posT(lang, "member.tier", {{"tier", cashierMemberTierName(lang, tier)}}));
    auto* select =
        new CashierDialogButton(CashierDialogButton::Look::filled, posT(lang, "member.select"));
    select->setObjectName(QStringLiteral("member-lookup-select-%1").arg(i));
    select->setIconName(QStringLiteral("check"));
    // A member without a usable id is still listed, but cannot be chosen.
    select->setEnabled(!d_->loading && memberIdOf(member) >= 1);
    // Captures the position, not the JSON, which may be replaced before the click; chooseMember
    // checks the range again.
    connect(select, &QAbstractButton::clicked, this, [this, i] { chooseMember(i); });
    if (i > 0) list->addWidget(divider());
    list->addWidget(lookupRow(identity.primaryLabel(), lines, select,
                              QStringLiteral("member-lookup-row-%1").arg(i)));
  }
  list->addStretch();
  // Takes the height left under the error line, and longer lists scroll inside it.
  column->addWidget(scrolledRows(rows, "member-lookup-results"), 1);
  return page;
}

// Needs a selected member, which form guarantees by choosing this page only then.
QWidget* MemberLookupDialog::buildCouponForm() {
  const QString& lang = d_->lang();
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const QString member = CashierMemberIdentityDisplay::fromMap(*d_->selected).primaryLabel();
  column->addWidget(lookupLabel(posT(lang, "member.coupon_subtitle", {{"member", member}}),
                                "member-lookup-coupon-subtitle", true));
  if (!d_->error.isEmpty()) {
    QLabel* error = lookupLabel(d_->error, "member-lookup-error", true);
    error->setStyleSheet(QStringLiteral("color: #B42318;"));
    column->addWidget(error);
  }
  auto* none = new CashierDialogButton(
      CashierDialogButton::Look::outlined,
      cashierText(lang, "No member coupon (automatic benefits still apply)",
                  "Sin cupón de socio (los beneficios automáticos se aplican igual)",
                  "不使用会员券（自动优惠仍然适用）", "不使用會員券（自動優惠仍然適用）"));
  none->setObjectName("member-lookup-no-coupon");
  // -1 is no position in the coupon list, so complete reports the member without a coupon.
  connect(none, &QAbstractButton::clicked, this, [this] { complete(-1); });
  column->addWidget(none, 0, Qt::AlignLeft);
  // Having no coupon is a normal answer, not an error: the button above stays and completes the
  // choice.
  if (d_->coupons.empty()) {
    QLabel* empty = lookupLabel(
        cashierText(lang,
                    "This member has no coupons available or requiring review. You can continue "
                    "without a coupon.",
                    "Este socio no tiene cupones disponibles ni pendientes de revisión. Puede "
                    "continuar sin cupón.",
                    "该会员没有可用或待审核的优惠券，可以不使用优惠券继续。",
                    "該會員沒有可用或待審核的優惠券，可以不使用優惠券繼續。"),
        "member-lookup-no-coupons");
    centreAlone(column, empty);
    return page;
  }
  auto* rows = new QWidget;
  QVBoxLayout* list = resultList(rows);
  const MemberLookupDialogEnvironment& environment = d_->environment;
  for (qsizetype i = 0; i < qsizetype(d_->coupons.size()); ++i) {
    const auto coupon = CashierCouponIdentityDisplay::fromMap(d_->coupons[size_t(i)]);
    auto* use =
        new CashierDialogButton(CashierDialogButton::Look::filled, posT(lang, "member.use_coupon"));
    use->setObjectName(QStringLiteral("member-lookup-use-coupon-%1").arg(i));
    // The position refers to d_->coupons, in the same order as the rows.
    connect(use, &QAbstractButton::clicked, this, [this, i] { complete(i); });
    if (i > 0) list->addWidget(divider());
    list->addWidget(
        lookupRow(coupon.primaryLabel(),
                  coupon.secondaryLines(lang, environment.dateFormat, environment.timeZone), use,
                  QStringLiteral("member-lookup-coupon-%1").arg(i)));
  }
  list->addStretch();
  column->addWidget(scrolledRows(rows, "member-lookup-coupons"), 1);
  return page;
}

// The page without choices, for a locked price or a feature that is not enabled. It describes the
// member of the opening ticket and ignores any search.
QWidget* MemberLookupDialog::buildSummary() {
  const QString& lang = d_->lang();
  const CashierState& state = d_->opening;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // A missing callback reads as unknown, which gets an availability message of its own kind
  // instead of none.
  const POSFeatureState feature =
      d_->environment.feature ? d_->environment.feature() : POSFeatureState::unknown;
  // With the feature enabled the page is here because of the locked price, and no availability
  // message is added.
  if (feature != POSFeatureState::enabled)
    column->addWidget(
        lookupLabel(posMembershipAvailabilityMessage(lang, feature), "member-lookup-availability"));
  auto* card = new QFrame;
  card->setObjectName("member-lookup-summary");
  card->setStyleSheet(
      QStringLiteral("#member-lookup-summary { border: 1px solid #E3E7F1; border-radius: 12px; "
                     "background: #F8FAFC; }"));
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(18, 18, 18, 18);
  const bool linked = state.memberId >= 1;
  QLabel* name = lookupLabel(linked ? state.memberDisplayLabel()
                                    : cashierText(lang, "No member linked", "Sin socio vinculado",
                                                  "未关联会员", "未關聯會員"),
                             "member-lookup-summary-name", true, 16);
  name->setAlignment(Qt::AlignCenter);
  inside->addWidget(name);
  if (linked) {
    // Joined as number, tier and points; a missing number or tier drops out together with its
    // separator, while the points are always shown.
    QStringList parts;
    if (const QString number = shortCashierMemberNumber(state.memberNo); !number.isEmpty())
      parts.append(number);
    if (!posTrim(state.memberTierCode).isEmpty())
      parts.append(cashierMemberTierName(lang, state.memberTierCode));
    parts.append(posT(lang, "member.points", {{"points", state.memberPointsBalance}}));
    QLabel* line = lookupLabel(parts.join(QStringLiteral(" · ")), "member-lookup-summary-line");
    line->setAlignment(Qt::AlignCenter);
    inside->addWidget(line);
  }
  QLabel* locked = lookupLabel(posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), {}),
                               "member-lookup-summary-locked");
  locked->setAlignment(Qt::AlignCenter);
  inside->addWidget(locked);
  column->addWidget(card);
  column->addStretch();
  return page;
}

void MemberLookupDialog::search() {
  // The feature may have gone off, or the page changed, since the field was last shown.
  if (form() != Form::search) return;
  QString query = posTrim(searchText_->text());
  // A member number as the terminal shows it shortened ("…00000802") searches by its digits.
  if (query.startsWith(QChar(0x2026))) query = posTrim(query.mid(1));
  // Counts whole characters rather than UTF-16 units: a rare ideograph takes two units but is one
  // character, so alone it is still too short. "…8" is left with "8" and is refused as well.
  if (query.toUcs4().size() < 2) {
    ++d_->generation;  // an answer still on its way is of an older query
    d_->loading = false;
    d_->results.clear();
    d_->searched = false;
    d_->error = posT(d_->lang(), "member.search_min");
    render();
    return;
  }
  // Asked for on each search instead of being stored, so it follows the session as it is now.
  std::optional<CashierMemberLookupService> service =
      d_->environment.service ? d_->environment.service() : std::nullopt;
  if (!service || !service->available()) {
    // Nothing was sent, so the earlier results stay on the page below the message.
    d_->error = posT(d_->lang(), "member.unavailable");
    render();
    return;
  }
  // From here on an answer to any earlier search or membership load is out of date.
  const qint64 generation = ++d_->generation;
  d_->loading = true;
  d_->searched = true;
  d_->error.clear();
  // Shows the progress bar before the call starts.
  render();
  // Nobody waits for this task. It gets a guarded pointer to the dialog and its own copies of
  // service and query, so it can outlast both this method and the dialog.
  cashierStartDetached(runSearch(this, generation, std::move(*service), query));
}

// The shared waiting step of runSearch and runLoad. It returns the answer only if the dialog still
// exists and the generation is still current; otherwise, or after a failure it has already shown,
// it returns nothing and the caller must stop without touching the dialog.
QCoro::Task<std::optional<nlohmann::ordered_json>> MemberLookupDialog::awaitLookup(
    QPointer<MemberLookupDialog> self, qint64 generation, QCoro::Task<Json> call,
    bool keepResults) {
  std::optional<CashierMemberLookupFailure> failure;
  Json answer;
  try {
    answer = co_await std::move(call);
  } catch (const CashierMemberLookupFailure& error) {
    failure.emplace(error);
  }
  // If a second search raises the generation from 1 to 2 while the first still runs, the first
  // answer is dropped, and so is its error. done raises it too, which covers a dialog that is
  // closed but not yet deleted.
  if (!self || self->d_->generation != generation) co_return std::nullopt;
  if (failure) {
    // Reached only for the current call, so an old failure cannot overwrite a newer page.
    self->failed(*failure, keepResults);
    co_return std::nullopt;
  }
  co_return answer;
}

// The service is taken by value so that it lives in the coroutine for the whole wait.
QCoro::Task<> MemberLookupDialog::runSearch(QPointer<MemberLookupDialog> self, qint64 generation,
                                            CashierMemberLookupService service, QString query) {
  QCoro::Task<Json> asking = service.search(query);
  QCoro::Task<std::optional<Json>> waiting =
      awaitLookup(self, generation, std::move(asking), false);
  const std::optional<Json> answer = co_await std::move(waiting);
  if (!answer) co_return;
  // An answer means awaitLookup has just found the dialog alive, so self can be used here.
  State& d = *self->d_;
  d.loading = false;
  d.results.clear();
  // Anything but an object counts as an empty result, which shows the "no results" hint.
  if (answer->is_object())
    for (const Json* member : CashierJson::objects(*answer, "items")) d.results.push_back(*member);
  self->render();
}

void MemberLookupDialog::chooseMember(qsizetype index) {
  // The position comes from a button and is checked against the current list, as is the feature,
  // which may have gone off since.
  if (!d_->featureEnabled() || index < 0 || index >= qsizetype(d_->results.size())) return;
  const Json& member = d_->results[size_t(index)];
  if (memberIdOf(member) < 1) return;
  std::optional<CashierMemberLookupService> service =
      d_->environment.service ? d_->environment.service() : std::nullopt;
  if (!service || !service->mayRedeem()) {
    // Without the coupon permission the member is the whole choice.
    d_->selected = member;
    // complete reads the member from `selected` and looks for a coupon in this list, so both are
    // set before it runs.
    d_->coupons.clear();
    complete(-1);
    return;
  }
  // Shares the counter with search, so whichever of the two was started last wins.
  const qint64 generation = ++d_->generation;
  d_->loading = true;
  d_->error.clear();
  render();
  cashierStartDetached(runLoad(this, generation, std::move(*service), index));
}

QCoro::Task<> MemberLookupDialog::runLoad(QPointer<MemberLookupDialog> self, qint64 generation,
                                          CashierMemberLookupService service, qsizetype index) {
  // Read before the wait. The position stays valid afterwards as well, because a new search raises
  // the generation before it replaces the list, and an outdated load never gets past awaitLookup.
  const qint64 memberId = memberIdOf(self->d_->results[size_t(index)]);
  QCoro::Task<Json> loading = service.loadMembership(memberId);
  QCoro::Task<std::optional<Json>> waiting =
      awaitLookup(self, generation, std::move(loading), true);
  const std::optional<Json> answer = co_await std::move(waiting);
  if (!answer) co_return;
  const Json& membership = *answer;
  State& d = *self->d_;
  const MemberLookupDialogEnvironment& environment = d.environment;
  // The environment can supply the time; without a clock the current UTC time decides which
  // coupons count as usable.
  const QDateTime now = environment.clock ? environment.clock() : QDateTime::currentDateTimeUtc();
  d.coupons.clear();
  // Coupons that cannot be used at this moment are left out, so the positions in d.coupons can
  // differ from those in the answer.
  if (membership.is_object())
    for (const Json* coupon : CashierJson::objects(membership, "coupons"))
      if (cashierCouponIsUsableNow(*coupon, now)) d.coupons.push_back(*coupon);
  // The loaded membership's keys win over the search row's.
  Json selected = d.results[size_t(index)];
  // A points_balance of 120 in the search row becomes 150 if the membership says so, while keys
  // found only in the row are kept.
  if (membership.is_object())
    for (auto it = membership.begin(); it != membership.end(); ++it) selected[it.key()] = *it;
  d.loading = false;
  // Having a selected member makes the next render show the coupon page.
  d.selected = std::move(selected);
  self->render();
}

// An unauthorized answer closes the dialog without a choice; any other failure stays on the page
// as a message.
void MemberLookupDialog::failed(const CashierMemberLookupFailure& failure, bool keepResults) {
  if (failure.unauthorized) {
    reject();  // the session was already told
    return;
  }
  d_->loading = false;
  // A failed search leaves no rows, but after a failed membership load the list stays, so the
  // cashier can pick again without a new search.
  if (!keepResults) d_->results.clear();
  d_->error = posApiErrorText(d_->lang(), failure.code, failure.message);
  render();
}

// Returns to the list of the last search, which is still in d_->results, without asking the
// service again.
void MemberLookupDialog::back() {
  if (form() != Form::coupon) return;
  ++d_->generation;
  d_->selected.reset();
  d_->coupons.clear();
  d_->loading = false;
  d_->error.clear();
  render();
}

// Closes the dialog with the selected member and, if the position is valid, that coupon. -1 or any
// position outside the list means no coupon.
void MemberLookupDialog::complete(qsizetype couponIndex) {
  if (!d_->selected || !d_->featureEnabled()) return;
  const Json& member = *d_->selected;
  MemberLookupResult result;
  result.memberId = memberIdOf(member);
  // The merged membership may have changed the id, so it is checked once more; without a usable
  // one the dialog stays open.
  if (result.memberId < 1) return;
  result.memberNo = trimmedText(member, "membership_no");
  result.memberName = CashierMemberIdentityDisplay::fromMap(member).primaryLabel();
  result.tierCode = trimmedText(member, "tier_code");
  result.pointsBalance = CashierController::integerValue(member.value("points_balance", Json()));
  if (couponIndex >= 0 && couponIndex < qsizetype(d_->coupons.size())) {
    const Json& coupon = d_->coupons[size_t(couponIndex)];
    const auto identity = CashierCouponIdentityDisplay::fromMap(coupon);
    result.couponId = CashierController::integerValue(coupon.value("id", Json()));
    result.couponName = identity.name;
    result.couponCode = identity.couponCode;
  }
  // The result is captured by value, so the signal does not depend on this method's locals.
  finishOnce(Accepted, [this, result] { emit completed(result); });
}

void MemberLookupDialog::done(int result) {
  // An answer that arrives after closing no longer matches and cannot render into the closed
  // dialog.
  ++d_->generation;
  // A close without a choice reports none, which the caller takes as "change nothing".
  doneOnce(result, [this] { emit completed(std::nullopt); });
}

namespace {

// The ticket can still take the dialog's choice.
bool ticketTakesMember(const CashierState& state, const CashierState& snapshot) {
  // A ticket that had no order when the dialog opened and now holds order 57 is refused, as is one
  // whose currency changed or whose editing was locked meanwhile.
  return state.appendOrderId == snapshot.appendOrderId && state.currency == snapshot.currency &&
         loadedOutsideAppend(state) == loadedOutsideAppend(snapshot) && !state.ticketEditLocked() &&
         !loadedInAppend(state);
}

// Needs a live controller. Language, time zone and date format are read once, whereas feature and
// service are callbacks with guarded pointers, which answer "unknown" and none when their object
// is gone.
MemberLookupDialogEnvironment lookupEnvironment(QPointer<CashierController> cashier) {
  MemberLookupDialogEnvironment environment;
  environment.langCode = cashier->state().langCode;
  QPointer<PosSessionController> session(cashier->session());
  if (session) {
    environment.timeZone = session->state().timezone;
    environment.dateFormat = session->state().effectiveDateFormat;
  }
  environment.feature = [cashier] {
    return cashier ? cashier->membershipFeatureState() : POSFeatureState::unknown;
  };
  environment.service = [session]() -> std::optional<CashierMemberLookupService> {
    if (!session) return std::nullopt;
    return CashierMemberLookupService::forSession(*session);
  };
  return environment;
}

// Asks before a redeemed coupon is given up. Context and snapshot are copies, as the question can
// stay open longer than the caller's own variables live.
QCoro::Task<bool> confirmCouponVoid(QPointer<QWidget> context, CashierState snapshot) {
  // With the screen gone nobody can be asked, and that counts as a no.
  if (!context) co_return false;
  const QString& lang = snapshot.langCode;
  CashierConfirmRequest request;
  request.title = cashierText(lang, "Void member coupon first", "Anular primero el cupón de socio",
                              "先作废会员券", "先作廢會員券");
  request.subtitle = cashierTicketLabel(snapshot);
  request.icon = QStringLiteral("loyalty");
  request.message = cashierText(
      lang,
      "A member coupon is redeemed on this order. It must be voided and the order repriced "
      "before changing the member. Continue?",
      "Este pedido tiene un cupón de socio canjeado. Hay que anularlo y recalcular el pedido "
      "antes de cambiar el socio. ¿Continuar?",
      "此订单已核销会员券，更换会员前必须先作废该券并重新计价。是否继续？",
      "此訂單已核銷會員券，更換會員前必須先作廢該券並重新計價。是否繼續？");
  request.confirmLabel =
      cashierText(lang, "Void and continue", "Anular y continuar", "作废并继续", "作廢並繼續");
  request.cancelLabel = posT(lang, "common.cancel");
  QCoro::Task<bool> asking = showPosConfirmDialog(context.data(), std::move(request));
  const bool confirmed = co_await std::move(asking);
  co_return confirmed;
}

// Gets the approval token for replacing or removing the member of a loaded order; none means it
// was not approved.
QCoro::Task<std::optional<QString>> approveMemberChange(QPointer<QWidget> context,
                                                        MemberLookupApplyHooks hooks,
                                                        CashierState snapshot, qint64 previous,
                                                        qint64 next) {
  // Without an approval hook there is no token, so nothing counts as approved.
  if (!context || !hooks.managerApproval) co_return std::nullopt;
  CashierManagerApprovalAsk ask;
  ask.action = QStringLiteral("membership_override");
  ask.reasonText = QStringLiteral("membership_override_before_payment");
  ask.targetType = QStringLiteral("order");
  ask.targetId = snapshot.appendOrderId;
  ask.title = cashierText(snapshot.langCode, "Replace or remove order member",
                          "Sustituir o quitar el socio del pedido", "更换或移除订单会员",
                          "更換或移除訂單會員");
  // Both ids travel with the request. Removing member 12 is sent as previous 12 and new 0.
  ask.context = {{QStringLiteral("previous_membership_id"), previous},
                 {QStringLiteral("membership_id"), next}};
  // Copied into the coroutine, so the function object stays alive while its task is awaited.
  auto approve = hooks.managerApproval;
  QCoro::Task<std::optional<QString>> asking = approve(context.data(), std::move(ask));
  std::optional<QString> token = co_await std::move(asking);
  co_return token;
}

}  // namespace

// Opens the dialog, waits for the choice and applies it. The till goes on living while it waits,
// so everything checked before opening is checked again afterwards.
QCoro::Task<> showPOSMemberLookupDialog(QWidget* screen, QPointer<CashierController> cashier,
                                        CashierState callerState, MemberLookupApplyHooks hooks) {
  QPointer<QWidget> context(screen);
  if (!context || !cashier || !cashier->session()) co_return;
  // A copy, since the controller's state can change while the dialog is open; it is what the later
  // checks compare with.
  const CashierState snapshot = cashier->state();
  const bool featureOn = cashier->membershipFeatureState() == POSFeatureState::enabled;
  // Does not open when the caller saw another order, when the ticket is locked or in append mode,
  // or when the feature is off and no member is linked. With the feature off but a member linked
  // it opens, to show that member.
  if (snapshot.appendOrderId != callerState.appendOrderId || snapshot.ticketEditLocked() ||
      loadedInAppend(snapshot) || (!featureOn && snapshot.memberId < 1))
    co_return;
  // Remembered so that a choice made under one login is not applied under another.
  const PosSessionIdentity sessionBefore = PosSessionIdentity::current(*cashier->session());
  QPointer<PosSessionController> session(cashier->session());

  QPointer<MemberLookupDialog> dialog =
      new MemberLookupDialog(context->window(), snapshot, lookupEnvironment(cashier));
  QObject::connect(cashier.data(), &CashierController::changed, dialog.data(),
                   &MemberLookupDialog::refreshFeature);
  // Does not block; the coroutine is suspended below until a choice or none is reported.
  dialog->open();
  auto completed = qCoro(dialog.data(), &MemberLookupDialog::completed);
  const std::optional<MemberLookupResult> result = co_await completed;
  if (dialog) dialog->deleteLater();
  // Each of these objects can disappear during the wait.
  if (!result || !context || !cashier || !session) co_return;
  const CashierState& now = cashier->state();
  // The same session object can meanwhile carry another login, so both the object and its identity
  // are compared.
  if (cashier->session() != session.data() ||
      PosSessionIdentity::current(*session) != sessionBefore || !ticketTakesMember(now, snapshot))
    co_return;
  // Removing a member remains possible with the feature off; linking one does not.
  if (!result->clear && cashier->membershipFeatureState() != POSFeatureState::enabled) co_return;

  // The snapshot can decide here, because ticketTakesMember has just confirmed that the ticket is
  // still of the same kind.
  if (loadedOutsideAppend(snapshot)) {
    CashierLoadedOrderBenefitsState* loaded = cashier->benefitParts().loadedOrderBenefits.get();
    if (!loaded) {
      // The loaded order's member change is not on this terminal: say so, change nothing.
      cashier->publish(cashier->state().copyWith(
          {.submitError = cashierCommandUnavailableText(cashier->state().langCode)}));
      co_return;
    }
    // The confirmation does not name the coupons, so their ids go unused. Both callbacks capture
    // copies, as they are handed on and run later.
    CashierCouponVoidConfirm confirm = [context, snapshot](QList<qint64>) {
      return confirmCouponVoid(context, snapshot);
    };
    CashierMemberChangeApproval approval = [context, hooks, snapshot](qint64 previous,
                                                                      qint64 next) {
      return approveMemberChange(context, hooks, snapshot, previous, next);
    };
    // Zero for both ids stands for a removal.
    const qint64 memberId = result->clear ? 0 : result->memberId;
    const qint64 couponId = result->clear ? 0 : result->couponId;
    QCoro::Task<bool> updating = loaded->updateLoadedOrderMember(std::move(confirm), couponId,
                                                                 memberId, std::move(approval));
    // The result is not evaluated here; the dialog is already closed and nothing follows.
    co_await std::move(updating);
    co_return;
  }
  // No order is loaded, so the choice changes only the open ticket.
  if (result->clear) {
    cashier->memberAndBill().clearMember();
    co_return;
  }
  // A choice without a coupon passes the result's default coupon values.
  cashier->memberAndBill().selectMember(result->memberId, result->memberNo, result->memberName,
                                        result->tierCode, result->pointsBalance, result->couponId,
                                        result->couponName, result->couponCode);
}

// Connects the ticket's member command to the dialog. Controller and hooks are captured by value,
// since the command outlives this call.
void installCashierMemberLookup(CashierTicketCommands& commands,
                                QPointer<CashierController> cashier, MemberLookupApplyHooks hooks) {
  commands.memberLookup = [cashier, hooks](QWidget* screen) -> QCoro::Task<> {
    // Returns a task that is already finished, so the caller can await it in either case. The
    // inner lambda captures nothing and can therefore be a temporary.
    if (!cashier) return []() -> QCoro::Task<> { co_return; }();
    // The state is read when the command runs, not when it is installed.
    return showPOSMemberLookupDialog(screen, cashier, cashier->state(), hooks);
  };
}

}  // namespace pos

#include "moc_member_lookup_dialog.cpp"
