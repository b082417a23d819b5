/*
 * Holds the cashier's screen state as one immutable object that is replaced whole by publish(),
 * which then emits `changed`. A new session identity triggers a rebuild: work of the former build
 * is disposed, a new generation number is taken, and a demo, loading or initial state is
 * published. For an authenticated session the unfinished submission is restored before the
 * catalogue is loaded. Ticket edits compute new lines from the current state, publish them and
 * then invalidate the benefits. The coroutines are static, hold the controller by QPointer and
 * check it before touching it again after a wait, since it may be destroyed or rebuilt meanwhile.
 */
#include "apps/pos/features/cashier/application/cashier_controller.h"

#include <QSet>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_item_adjustment_state.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/application/cashier_order_continuation_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/cashier/domain/cashier_demo_catalog.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/order_continuation.h"
#include "apps/pos/features/cashier/domain/ticket_line_catalog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

namespace {

// Shared by restoreLanguage and runSetLanguage, so that both read and write the same entry.
QString languagePreferenceKey() {
  return QString::fromLatin1(pos_session_keys::kLanguagePreference);
}

QString joinedSpecText(const QList<TicketLineOption>& specs) {
  QStringList texts;
  for (const TicketLineOption& spec : specs) texts.push_back(spec.displayText());
  return texts.join(QStringLiteral(" / "));
}

// The base id when no line has it, else base + "|variant:" + the smallest unused n.
QString unusedLineId(const QString& base, const TicketLines& lines) {
  // Scans the lines directly, so the usual case of a free base id needs no set.
  const auto taken = [&](const QString& id) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const TicketLine& line) { return line.id == id; });
  };
  if (!taken(base)) return base;
  QSet<QString> ids;
  for (const TicketLine& line : lines) ids.insert(line.id);
  // Ends because the ticket has finitely many ids. With "tea" and "tea|variant:1" taken, n = 1 is
  // refused and n = 2 gives "tea|variant:2". The '|' matters: repeatMenuItem cuts an id there to
  // get back to the item's own id.
  for (qint64 n = 1;; ++n) {
    const QString candidate = base + QStringLiteral("|variant:") + QString::number(n);
    if (!ids.contains(candidate)) return candidate;
  }
}

// Digits of `text` in `base`, clamped to the 64-bit bounds; nothing when any is not a digit.
std::optional<qint64> clampedDigits(QStringView text, int base, bool negative) {
  // A lone sign or a bare "0x" arrives here as empty text and counts as no number.
  if (text.isEmpty()) return std::nullopt;
  constexpr qint64 kIntegerMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kIntegerMin = std::numeric_limits<qint64>::min();
  // 128 bits leave room for value * base + digit: the value is capped at 2^63 after each digit,
  // and 16 times that still fits.
  __int128 value = 0;
  for (QChar c : text) {
    int digit = -1;
    if (c >= u'0' && c <= u'9')
      digit = c.unicode() - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c.unicode() - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c.unicode() - u'A' + 10;
    // Checked for every character, also once the value is capped, so a long number with a stray
    // letter at its end is refused rather than clamped.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = std::min<__int128>(value * base + digit, __int128(kIntegerMax) + 1);
  }
  // The cap is one above the largest qint64, which is exactly the magnitude of the smallest one. A
  // capped value therefore becomes kIntegerMin without a negation that would not fit.
  if (negative) return value > kIntegerMax ? kIntegerMin : qint64(-value);
  return value > kIntegerMax ? kIntegerMax : qint64(value);
}

}  // namespace

// The parts receive a reference to this controller while it is still being constructed. The
// benefits factory and build() come last, in the body, when the members and the other parts exist;
// build() publishes the first state.
CashierController::CashierController(CashierControllerOptions options, QObject* parent)
    : QObject(parent),
      session_(options.session),
      preferences_(std::move(options.preferences)),
      catalogCache_(std::move(options.catalogCache)),
      timers_(options.timers ? std::move(options.timers) : CashierTimers::precise()),
      membershipFeature_(std::move(options.membershipFeature)),
      submissionRecovery_(std::move(options.submissionRecovery)),
      ownerResolver_(options.ownerResolver ? std::move(options.ownerResolver)
                                           : submissionRecoveryOwnerResolverProvider()),
      printDispatch_(std::move(options.printDispatch)),
      managerCheck_(std::move(options.managerCheck)),
      memberAndBill_(std::make_unique<CashierMemberAndBillState>(*this)),
      continuation_(std::make_unique<CashierOrderContinuationState>(*this)),
      itemAdjustments_(std::make_unique<CashierItemAdjustmentState>(*this)),
      submission_(std::make_unique<CashierOrderSubmissionState>(*this)),
      orderContext_(std::make_unique<CashierOrderContextState>(*this)),
      catalogRefresh_(std::make_unique<CashierCatalogRefreshState>(*this)) {
  if (!session_ || !preferences_)
    throw PosArgumentError(QStringLiteral("Cashier needs a session and preferences"));
  if (options.benefits) benefitParts_ = options.benefits(*this);
  connect(session_, &PosSessionController::changed, this, &CashierController::sessionChanged);
  build();
}

CashierController::~CashierController() { disposeBuild(); }

// --- Lifetime

PosSessionPhase CashierController::sessionPhase() const {
  // Without a session the phase reads as loading, so the checks for `authenticated` fail and no
  // catalogue load is started.
  return session_ ? session_->state().phase : PosSessionPhase::loading;
}

PosSessionIdentity CashierController::currentSessionIdentity() const {
  if (!session_) return {};
  return PosSessionIdentity::current(*session_);
}

std::shared_ptr<const PosApiClient> CashierController::apiClient() const {
  return session_ ? session_->apiClient() : nullptr;
}

// Passes on the scope carried by the error, not the current one, so a late answer to an earlier
// session's request stays attributed to that session.
void CashierController::handleUnauthorized(const PosApiException& error) const {
  if (session_) session_->handleUnauthorized(error.sessionScope());
}

// The provider is asked on first use, and only when the options gave no cache; its result is then
// kept for later calls.
std::shared_ptr<POSCatalogCacheRepository> CashierController::catalogCache() {
  if (!catalogCache_) catalogCache_ = posCatalogCacheRepositoryProvider();
  return catalogCache_;
}

std::shared_ptr<SubmissionRecoveryStore> CashierController::submissionRecoveryStore() {
  if (!submissionRecovery_) submissionRecovery_ = submissionRecoveryStoreProvider();
  return submissionRecovery_;
}

POSFeatureState CashierController::membershipFeatureState() const {
  return membershipFeature_ ? membershipFeature_() : POSFeatureState::unknown;
}

// Tells a coroutine after a wait whether its build still stands. The live session is compared as
// well as the stored identity, because the session may already differ while the rebuild has not
// yet run and the generation still matches.
bool CashierController::isCurrentBuild(qint64 generation,
                                       const PosSessionIdentity& identity) const {
  return generation == buildGeneration_ && identity == buildIdentity_ &&
         currentSessionIdentity() == identity;
}

void CashierController::sessionChanged() {
  // A publish of busy, error, permissions or names alone is the same session: the ticket stays.
  if (currentSessionIdentity() != buildIdentity_) build();
}

// Runs before each rebuild and on destruction. The benefits part is optional, hence the check; the
// catalogue part exists from construction on.
void CashierController::disposeBuild() {
  ++orderLoadGeneration_;
  catalogRefresh_->disposeCatalogRefresh();
  if (CashierBenefitsState* parts = benefits()) parts->disposeCashierBenefitsState();
}

// The old build is disposed before the new generation and identity are set, and both are set
// before anything is published, so listeners of `changed` already meet the new build.
void CashierController::build() {
  if (built_) disposeBuild();
  built_ = true;
  const qint64 generation = ++buildGeneration_;
  buildIdentity_ = currentSessionIdentity();
  // Once per controller, not per build: language_ survives a rebuild. The zero timer defers the
  // read to the event loop, after the constructor has returned, and is dropped if the controller
  // is destroyed first.
  if (!languageRestoreStarted_) {
    languageRestoreStarted_ = true;
    QTimer::singleShot(0, this, [this] { restoreLanguage(this); });
  }
  switch (buildIdentity_.phase) {
    // The demo catalogue is built in, so its state is published complete at once, with no loading
    // phase and no startup coroutine.
    case PosSessionPhase::demo:
      publish(CashierCatalogRefreshState::catalogState(cashierDemoCatalog(),
                                                       CashierState::initial(language_)));
      return;
    case PosSessionPhase::authenticated:
      // Locked until an unfinished submission has been restored.
      publish(CashierState::initial(language_, session_->state().currency)
                  .copyWith({.catalogStatus = CatalogStatus::loading, .submitting = true}));
      // The generation is captured now; if another build happens before the timer fires,
      // runStartup sees a different number and ends without doing anything.
      QTimer::singleShot(0, this, [this, generation] { runStartup(this, generation); });
      return;
    default:
      publish(CashierState::initial(language_));
      return;
  }
}

// Restores first and loads second. The identity is the one stored by build(), so a session that
// changed during the restoration stops the coroutine before it loads a catalogue for the wrong
// session.
QCoro::Task<> CashierController::runStartup(QPointer<CashierController> self, qint64 generation) {
  try {
    if (!self || self->buildGeneration_ != generation) co_return;
    const PosSessionIdentity identity = self->buildIdentity_;
    co_await self->submission().restoreOriginalSubmission();
    if (!self || !self->isCurrentBuild(generation, identity)) co_return;
    co_await self->catalogRefresh().loadCatalog();
  } catch (...) {
    // Both steps report through the state; nothing may leave the event loop's callback.
  }
}

// The former state object is released here unless someone else holds it. A reference taken from
// state() must therefore not be used after publishing; read or copy what is needed first.
void CashierController::publish(CashierState state) {
  state_ = std::make_shared<const CashierState>(std::move(state));
  emit changed();
}

QString CashierController::text(const char* key) const {
  return posT(state().langCode, QLatin1String(key));
}

bool CashierController::staffMayAppend() const {
  if (!session_) return false;
  const PosSessionState& session = session_->state();
  return canContinueOrder(OrderContinuation::append, session.permissions,
                          session.phase == PosSessionPhase::demo);
}

void CashierController::invalidateCashierBenefits() {
  if (CashierBenefitsState* parts = benefits()) parts->invalidateCashierBenefits();
}

// --- Language

void CashierController::applyLanguage(const QString& langCode) {
  // Kept outside the state so that the next build starts in this language. The counter beside it
  // lets a restoreLanguage still waiting for the store notice that a choice was made meanwhile.
  language_ = langCode;
  ++languageChanges_;
  CashierStateChange change{.langCode = langCode};
  // The "no table" and "takeaway" placeholders are texts and follow the language; a real
  // table's or a loaded order's name stays.
  const CashierState& current = state();
  for (const char* key : {"ticket.no_table", "ticket.takeaway"}) {
    // The name is compared with the placeholder in the old language, which is why `current` is
    // read before the change is published. A name equal to the old "no table" text becomes the new
    // language's text; any other name leaves the change without a tableName.
    if (current.tableName == posT(current.langCode, key)) {
      change.tableName = posT(langCode, key);
      break;
    }
  }
  publish(current.copyWith(change));
}

QCoro::Task<> CashierController::restoreLanguage(QPointer<CashierController> self) {
  try {
    if (!self) co_return;
    // A rebuild meanwhile does not matter (the language outlives it); a language chosen
    // meanwhile does and wins.
    const qint64 changes = self->languageChanges_;
    // A local copy keeps the store alive through the wait even if the controller is destroyed.
    const std::shared_ptr<POSPreferencesStore> preferences = self->preferences_;
    const QString key = languagePreferenceKey();
    const std::optional<QString> stored = co_await preferences->getString(key);
    // Ends without a change when the controller is gone, a language was applied during the wait,
    // or the stored value is missing or blank.
    if (!self || self->languageChanges_ != changes || !stored || posTrim(*stored).isEmpty())
      co_return;
    const QString langCode = normalizePOSLocale(*stored);
    // Equal after normalising means there is nothing to translate, so neither a publish nor a
    // second catalogue load is caused.
    if (langCode == self->state().langCode) co_return;
    self->applyLanguage(langCode);
    if (self->sessionPhase() == PosSessionPhase::authenticated)
      co_await self->catalogRefresh().loadCatalog(true);
  } catch (...) {
    // An unreadable preference leaves the language as it is.
  }
}

// Hands over to a static coroutine, whose QPointer turns null when the controller is destroyed.
// The code is taken by value because a caller's reference might not outlive the first wait.
QCoro::Task<> CashierController::setLanguage(QString langCode) {
  return runSetLanguage(this, std::move(langCode));
}

QCoro::Task<> CashierController::runSetLanguage(QPointer<CashierController> self,
                                                QString langCode) {
  if (!self) co_return;
  const CashierState& state = self->state();
  // While a submission or a loaded benefit awaits recovery, the request is dropped: the language
  // stays and nothing is stored.
  if (state.submissionRecoveryPending || state.loadedBenefitRecoveryPending()) co_return;
  const QString normalized = normalizePOSLocale(langCode);
  if (normalized == state.langCode) co_return;
  // Applied before the store is written, so the screen changes at once and a restore still under
  // way gives way to this choice.
  self->applyLanguage(normalized);
  const std::shared_ptr<POSPreferencesStore> preferences = self->preferences_;
  const QString key = languagePreferenceKey();
  co_await preferences->setString(key, normalized);
  if (!self) co_return;
  // The load is forced because the menus carry texts in the old language. If a load is already
  // running, loadCatalog adds one more for the new context.
  if (self->sessionPhase() == PosSessionPhase::authenticated)
    co_await self->catalogRefresh().loadCatalog(true);
}

// --- Ticket editing

void CashierController::addConfiguredItem(const MenuItem& item,
                                          const ItemConfiguration& configuration,
                                          const std::optional<QString>& note, bool isPacked) {
  const CashierState& current = state();
  // A locked ticket or a sold-out item is ignored without a message.
  if (current.ticketEditLocked() || item.isSoldOut) return;
  // An order that can be appended to is loaded, but append mode is off: the ticket stays as it is
  // and the hint says how to go on.
  if (current.appendOrderId > 0 && !current.appendModeActive) {
    publish(current.copyWith({.submitError = text("ticket.enter_append_hint")}));
    return;
  }
  TicketLine candidate;
  candidate.id = draftTicketLineBaseId(item.id, configuration);
  candidate.name = item.name;
  candidate.quantity = 1;
  candidate.unitPriceMinor = item.priceMinor;
  // The three ids are kept on the line so that repeatMenuItem can find the same placement in the
  // menu later.
  candidate.menuId = item.menuId;
  candidate.categoryId = item.categoryId;
  candidate.menuItemId = item.menuItemId;
  if (!configuration.specs.isEmpty()) candidate.specText = joinedSpecText(configuration.specs);
  candidate.note = note;
  candidate.isPacked = isPacked;
  candidate.options = configuration.specs;
  candidate.comboSelections = configuration.comboSelections;

  // Computed once, and only when a line passes the first check; later lines are compared with the
  // stored key.
  std::optional<QString> candidateKey;
  for (qsizetype i = 0; i < current.lines.size(); ++i) {
    const TicketLine& line = current.lines[i];
    // Submitted lines belong to the order already sent, so the new item gets a line of its own
    // even if it is identical.
    if (line.isSubmittedSnapshot || !ticketLinesMayMerge(line, candidate)) continue;
    if (!candidateKey) candidateKey = ticketLineMergeKey(candidate);
    if (ticketLineMergeKey(line) != *candidateKey) continue;
    // A matching line of quantity 2 becomes 3. Going through replaceLineWith also selects the line
    // and limits its discount and the bill adjustment again; the extra change clears the last
    // order number and the error in the same publish.
    replaceLineWith(i, line.copyWith({.quantity = saturatingAdd(line.quantity, 1)}),
                    {.lastOrderNo = QString(), .submitError = QString()});
    return;
  }

  // The base id can be taken although nothing was merged, for example by a submitted line of the
  // same item. Ids have to stay distinct because lineIndex returns the first match and removeLine
  // drops every match.
  candidate.id = unusedLineId(candidate.id, current.lines);
  QList<TicketLine> lines = current.lines.list();
  lines.push_back(candidate);
  publish(current.copyWith({.lines = TicketLines(std::move(lines)),
                            .selectedLineId = candidate.id,
                            .lastOrderNo = QString(),
                            .submitError = QString()}));
  invalidateCashierBenefits();
}

// Completes a change with the new lines and a bill adjustment that fits them. With 3000 due, an
// adjustment of 5000 becomes 3000. With nothing due it becomes 0, and then type, rate and reason
// are reset too, so that no trace of the former adjustment stays.
CashierStateChange CashierController::withLines(CashierStateChange change,
                                                const CashierState& state,
                                                QList<TicketLine> lines) {
  qint64 due = 0;
  for (const TicketLine& line : lines) due = saturatingAdd(due, line.dueMinor());
  const qint64 adjustment = std::clamp<qint64>(state.billAdjustmentMinor, 0, due);
  // The lines are moved away here, so the sum due has to be computed before.
  change.lines = TicketLines(std::move(lines));
  change.billAdjustmentMinor = adjustment;
  if (adjustment == 0) {
    change.billAdjustmentType = QStringLiteral("fixed");
    change.billAdjustmentRateBasisPoints = 0;
    change.clearBillAdjustmentReason = true;
  }
  return change;
}

void CashierController::replaceLine(qsizetype index, const TicketLine& line) {
  replaceLineWith(index, line, {});
}

// Common path for changing one line: checks lock and index, limits the discount, selects the line
// and publishes once. It does not refuse submitted lines; adding, incrementing and decrementing
// check that before they call it.
void CashierController::replaceLineWith(qsizetype index, TicketLine line,
                                        CashierStateChange change) {
  const CashierState& current = state();
  if (current.ticketEditLocked() || index < 0 || index >= current.lines.size()) return;
  // A gift carries no discount, so amount and reason are cleared together.
  if (line.isGift) {
    line = line.copyWith({.discountMinor = 0, .clearDiscountReason = true});
  } else {
    // Within the subtotal, and never below 0 (a negative subtotal gives no discount).
    const qint64 ceiling = std::max<qint64>(0, line.subtotalMinor());
    // If the subtotal falls from 1000 to 500, a discount of 800 is cut to 500; one of 300 stays.
    if (line.discountMinor > ceiling) line = line.copyWith({.discountMinor = ceiling});
  }
  QList<TicketLine> lines = current.lines.list();
  lines[index] = line;
  change.selectedLineId = line.id;
  // `change` may already carry fields from the caller; withLines adds to them, so everything
  // reaches listeners in one step.
  publish(current.copyWith(withLines(std::move(change), current, std::move(lines))));
  invalidateCashierBenefits();
}

qsizetype CashierController::lineIndex(const QString& lineId) const {
  const TicketLines& lines = state().lines;
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].id == lineId) return i;
  return -1;
}

// Gives -1 both when nothing is selected and when the selected id is no longer on the ticket.
qsizetype CashierController::selectedIndex() const {
  const std::optional<QString>& selected = state().selectedLineId;
  return selected ? lineIndex(*selected) : -1;
}

// The edit lock is not checked here; replaceLineWith does that. The sum saturates, so a quantity
// at the upper bound stays there.
void CashierController::incrementLine(const QString& lineId) {
  const qsizetype index = lineIndex(lineId);
  if (index < 0) return;
  const TicketLine& line = state().lines[index];
  if (line.isSubmittedSnapshot) return;
  replaceLine(index, line.copyWith({.quantity = saturatingAdd(line.quantity, 1)}));
}

void CashierController::decrementLine(const QString& lineId) {
  const qsizetype index = lineIndex(lineId);
  if (index < 0) return;
  const TicketLine& line = state().lines[index];
  if (line.isSubmittedSnapshot) return;
  // From 2 the quantity goes to 1; from 1 the line is removed, so no line is left with quantity 0.
  if (line.quantity > 1)
    replaceLine(index, line.copyWith({.quantity = line.quantity - 1}));
  else
    removeLine(lineId);
}

void CashierController::removeLine(const QString& lineId) {
  const CashierState& current = state();
  const qsizetype index = lineIndex(lineId);
  if (current.ticketEditLocked() || index < 0 || current.lines[index].isSubmittedSnapshot) return;
  QList<TicketLine> lines;
  lines.reserve(current.lines.size() - 1);
  for (const TicketLine& line : current.lines)
    if (line.id != lineId) lines.push_back(line);
  CashierStateChange change;
  // The last remaining line becomes selected, whichever line was selected before. An empty ticket
  // has to clear the selection explicitly, since a change without an id would leave the old one.
  if (lines.isEmpty())
    change.clearSelectedLineId = true;
  else
    change.selectedLineId = lines.last().id;
  publish(current.copyWith(withLines(std::move(change), current, std::move(lines))));
  invalidateCashierBenefits();
}

// The id is stored unchecked; for an unknown one selectedIndex answers -1.
void CashierController::selectLine(const QString& lineId) {
  publish(state().copyWith({.selectedLineId = lineId}));
}

namespace {

// The separators keep different placements apart: 1, 23, 4 gives "1-23-4" and 12, 3, 4 gives
// "12-3-4". These keys share one map with the bare keys, whose leading '#' prevents a clash.
QString placementKey(qint64 menuId, qint64 categoryId, qint64 menuItemId) {
  return QString::number(menuId) + u'-' + QString::number(categoryId) + u'-' +
         QString::number(menuItemId);
}

// An item without a menu item id is found by its text id alone.
QString bareKey(QStringView id) { return u'#' + id.toString(); }

}  // namespace

// Builds the lookup from placement or text id to row, and reuses it while the state still shares
// the same item list. An empty list leaves no rows and is simply indexed again.
const CashierController::MenuItemIndex& CashierController::menuItemIndex() const {
  const QList<MenuItem>& items = state().items;
  // Comparing address and size is enough because the index holds its own shared copy of the list.
  // That copy keeps the buffer alive, so its address cannot be reused, and a writer to the other
  // copy would detach to a new buffer.
  if (menuItemIndex_.items.constData() == items.constData() &&
      menuItemIndex_.items.size() == items.size() && !menuItemIndex_.rows.isEmpty())
    return menuItemIndex_;
  menuItemIndex_.items = items;
  menuItemIndex_.rows.clear();
  // An item adds up to two keys, its placement and its bare id.
  menuItemIndex_.rows.reserve(2 * items.size());
  // A key seen twice is marked -1 and stays so: if rows 3 and 7 share a key, neither is returned,
  // since picking one could repeat the wrong item.
  const auto add = [this](QString key, qsizetype row) {
    const auto at = menuItemIndex_.rows.find(key);
    if (at == menuItemIndex_.rows.end())
      menuItemIndex_.rows.insert(std::move(key), row);
    else
      *at = -1;
  };
  for (qsizetype row = 0; row < items.size(); ++row) {
    const MenuItem& item = items[row];
    add(placementKey(item.menuId, item.categoryId, item.menuItemId), row);
    if (item.menuItemId == 0) add(bareKey(item.id), row);
  }
  return menuItemIndex_;
}

// Finds the menu item a ticket line came from. With all three ids at 1 or more the placement
// decides; otherwise the line id up to the first '|' is used, so "tea|variant:2" is looked up as
// "tea" and an id without a bar is taken whole.
std::optional<MenuItem> CashierController::repeatMenuItem(const TicketLine& line) const {
  const bool byIds = line.menuId >= 1 && line.categoryId >= 1 && line.menuItemId >= 1;
  const qsizetype bar = line.id.indexOf(QLatin1Char('|'));
  const QStringView stem = QStringView(line.id).left(bar < 0 ? line.id.size() : bar);
  const MenuItemIndex& index = menuItemIndex();
  const qsizetype row = index.rows.value(
      byIds ? placementKey(line.menuId, line.categoryId, line.menuItemId) : bareKey(stem), -1);
  // Covers both cases without a result: a key that is absent and one that is ambiguous.
  if (row < 0) return std::nullopt;
  return index.items[row];
}

// Answers without publishing anything. The line passed in may be an older copy, so it must still
// be on the ticket as a submitted line before lock, continuation, permission and menu are checked.
bool CashierController::canQuickAddSubmittedLine(const TicketLine& line) const {
  const CashierState& current = state();
  if (!line.isSubmittedSnapshot) return false;
  const bool onTicket = std::any_of(
      current.lines.begin(), current.lines.end(),
      [&](const TicketLine& other) { return other.isSubmittedSnapshot && other.id == line.id; });
  if (!onTicket) return false;
  if (current.ticketEditLocked() || current.orderContinuation() != OrderContinuation::append)
    return false;
  // Either append mode is already on for a loaded order, or the loaded order can still be switched
  // to it.
  if ((!current.appendModeActive || !current.isLoaded()) && !current.canAppendLoadedOrder())
    return false;
  if (!staffMayAppend()) return false;
  const std::optional<MenuItem> item = repeatMenuItem(line);
  return item && !item->isSoldOut;
}

QCoro::Task<bool> CashierController::quickAddSubmittedLine(QString lineId) {
  return runQuickAdd(this, std::move(lineId));
}

// Adds one more of a submitted line to the order. Checks that need no waiting come first, then the
// order is prepared for appending, then everything read from the state is read again. False means
// nothing was added; most refusals also set an error text.
QCoro::Task<bool> CashierController::runQuickAdd(QPointer<CashierController> self, QString lineId) {
  if (!self) co_return false;
  {
    // The block limits this reference to the part before the wait; the state it points into may be
    // replaced by then.
    const CashierState& current = self->state();
    const qsizetype index = self->lineIndex(lineId);
    if (current.ticketEditLocked() || index < 0 || !current.lines[index].isSubmittedSnapshot)
      co_return false;
    if (!self->staffMayAppend()) {
      self->publish(
          current.copyWith({.submitError = self->text("ticket.append_permission_required")}));
      co_return false;
    }
    if (current.orderContinuation() != OrderContinuation::append) {
      self->publish(current.copyWith({.submitError = self->text("ticket.append_target_changed")}));
      co_return false;
    }
  }
  // Taken before the wait, to recognise afterwards a rebuild or another session, whose ticket must
  // not receive this item.
  const qint64 generation = self->buildGeneration_;
  const PosSessionIdentity identity = self->currentSessionIdentity();
  const bool appendWasActive = self->state().appendModeActive;
  // In append mode the order has been prepared already, so this step is skipped.
  if (!appendWasActive) {
    const bool prepared =
        co_await self->continuation().prepareOrderContinuation(OrderContinuation::append);
    if (!prepared) co_return false;
  }
  if (!self || !self->isCurrentBuild(generation, identity)) co_return false;

  const CashierState& current = self->state();
  // Looked up anew: the wait may have moved or removed the line, so the earlier index means
  // nothing now.
  const qsizetype index = self->lineIndex(lineId);
  if (index < 0 || !current.lines[index].isSubmittedSnapshot) {
    self->publish(current.copyWith({.submitError = self->text("ticket.append_target_changed")}));
    co_return false;
  }
  // A copy, because enterAppendMode and addConfiguredItem may replace the state the line lives in.
  const TicketLine line = current.lines[index];
  const std::optional<MenuItem> item = self->repeatMenuItem(line);
  if (!item || item->isSoldOut) {
    const char* key = item ? "ticket.sold_out" : "ticket.item_unavailable_for_table";
    self->publish(current.copyWith({.submitError = self->text(key)}));
    co_return false;
  }
  // The line's choices are matched against the item as the menu offers it now. If they no longer
  // give a configuration, the cashier is asked to choose again.
  const std::optional<ItemConfiguration> configuration = repeatTicketConfiguration(*item, line);
  if (!configuration) {
    self->publish(current.copyWith({.submitError = self->text("ticket.repeat_reselect")}));
    co_return false;
  }
  // Entered only once item and configuration are found, so those failures do not switch the mode.
  // It must precede the add, which otherwise just shows the append hint for an order that can be
  // appended to.
  if (!self->state().appendModeActive) self->enterAppendMode();
  if (!self->canQuickAddSubmittedLine(line)) co_return false;
  // Adds a quantity of 1, whatever the submitted line's quantity; note and packing are carried
  // over.
  self->addConfiguredItem(*item, *configuration, line.note, line.isPacked);
  co_return true;
}

// Going to the menu while a table is being picked for a new ticket abandons that pick; switching
// to another mode leaves the intent alone.
void CashierController::setRightMode(CashierRightMode mode) {
  const CashierState& current = state();
  publish(current.copyWith({.rightMode = mode,
                            .clearOrderContextIntent = mode == CashierRightMode::menu &&
                                                       current.selectingTableForNewTicket}));
}

// Tables and menu keep separate queries, so switching the mode does not lose the other search.
void CashierController::setSearchQuery(const QString& query) {
  const CashierState& current = state();
  if (current.rightMode == CashierRightMode::tables)
    publish(current.copyWith({.tableSearchQuery = query}));
  else
    publish(current.copyWith({.menuSearchQuery = query}));
}

void CashierController::selectCategory(const QString& categoryKey) {
  publish(state().copyWith({.selectedCategoryId = categoryKey}));
}

void CashierController::clearSubmitError() {
  // Without an error to clear nothing is published, which spares listeners a needless `changed`.
  if (state().submitError.isEmpty()) return;
  publish(state().copyWith({.submitError = QString()}));
}

// Reads an integer leniently from JSON and gives 0 for what it cannot read. Values that are
// neither number nor string go through their JSON text, so null and true fail on their letters and
// give 0.
qint64 CashierController::integerValue(const nlohmann::ordered_json& value) {
  if (value.is_number()) return CashierJson::truncate(value);
  const QString text = value.is_string() ? fromUtf8String(value.get_ref<const std::string&>())
                                         : fromUtf8String(posCompactJson(value));
  const QString trimmed = posTrim(text);
  QStringView digits = trimmed;
  bool negative = false;
  // One sign is taken; a second one, as in "+-5", is then not a digit and the result is 0.
  if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
    negative = digits.front() == u'-';
    digits = digits.mid(1);
  }
  int base = 10;
  // The prefix is looked for after the sign, so "-0x10" gives -16 and "0x1F" gives 31.
  if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
    base = 16;
    digits = digits.mid(2);
  }
  // Text has to consist of digits throughout: "12.5" or "12a" gives 0, not 12. Numbers beyond 64
  // bits are clamped to the nearest bound.
  return clampedDigits(digits, base, negative).value_or(0);
}

}  // namespace pos

#include "moc_cashier_controller.cpp"
