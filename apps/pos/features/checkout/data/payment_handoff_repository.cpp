/*
 * Requests a checkout session for a payment transaction and opens the granted page through a
 * launcher. Errors do not leave as exceptions: createSession turns them into failure results, and
 * open answers false when a check or the launcher fails.
 */
#include "apps/pos/features/checkout/data/payment_handoff_repository.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"

namespace pos {
namespace {

// A free function with by-value parameters, so the suspended coroutine does not rely on the
// repository object staying alive.
QCoro::Task<CheckoutResult<PaymentHandoffGrant>> createSession(
    std::shared_ptr<const PosApiClient> client, PaymentHandoffAttempt attempt,
    qint64 paymentTransactionId, QString webDomain) {
  const QString unconfirmed = QStringLiteral("settlement.collection_unconfirmed");
  try {
    const PosOptionalKey key = attempt.idempotencyKey;
    auto sending =
        client->createPaymentCheckoutSession(attempt.exchangeKey, key, paymentTransactionId);
    const nlohmann::ordered_json answer = co_await std::move(sending);
    // A missing member and one of the wrong type both give nullopt, so a numeric expires_at counts
    // as absent.
    const auto text = [&answer](const char* name) -> std::optional<QString> {
      if (!answer.is_object() || !answer.contains(name) || !answer[name].is_string())
        return std::nullopt;
      return QString::fromStdString(answer[name].get<std::string>());
    };
    const auto token = text("access_token");
    const auto page = text("checkout_page_url");
    const auto expires = text("expires_at");
    // Ends in the catch-all below and is reported as POS_RESPONSE_INVALID, as is an exception from
    // fromFields.
    if (!token || !page || !expires) throw PosFormatError(QStringLiteral("Invalid checkout grant"));
    co_return CheckoutSuccess<PaymentHandoffGrant>{
        PaymentHandoffGrant::fromFields(*token, *page, *expires, webDomain)};
  } catch (const PosApiException& failure) {
    CheckoutFailureKind kind = CheckoutFailureKind::rejected;
    // The status is tested before the code: a 401 whose code contains SHIFT is unauthenticated,
    // while a 409 with that code is shiftRequired.
    if (failure.statusCode() == 401)
      kind = CheckoutFailureKind::unauthenticated;
    else if (failure.code().contains(QLatin1String("SHIFT")))
      kind = CheckoutFailureKind::shiftRequired;
    co_return CheckoutFailureResult{
        CheckoutFailure(kind, failure.code(), unconfirmed, failure.sessionScope())};
  } catch (...) {
    co_return CheckoutFailureResult{CheckoutFailure(
        CheckoutFailureKind::unknown, QStringLiteral("POS_RESPONSE_INVALID"), unconfirmed)};
  }
}

}  // namespace

ApiPaymentHandoffRepository::ApiPaymentHandoffRepository(
    std::shared_ptr<const PosApiClient> client, std::shared_ptr<PaymentHandoffLauncher> launcher,
    QString webDomain, std::function<QDateTime()> clock)
    : client_(std::move(client)),
      launcher_(std::move(launcher)),
      webDomain_(std::move(webDomain)),
      clock_(std::move(clock)) {}

CheckoutTask<PaymentHandoffGrant> ApiPaymentHandoffRepository::create(PaymentHandoffAttempt attempt,
                                                                      qint64 paymentTransactionId) {
  return createSession(client_, std::move(attempt), paymentTransactionId, webDomain_);
}

bool ApiPaymentHandoffRepository::open(const PaymentHandoffGrant& grant) {
  // The token travels in the URL fragment, so page and token are split and checked separately.
  const QString token = grant.checkoutPage.fragment();
  const QUrl bare = grant.checkoutPage.adjusted(QUrl::RemoveFragment);
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTimeUtc();
  // A grant that expires exactly now is already too old.
  if (!launcher_ || !validCheckoutPage(bare, webDomain_) || !validCheckoutToken(token) ||
      grant.expiresAt <= now)
    return false;
  try {
    // Passes the full URL, since the bare one lacks the token.
    return launcher_->openUrl(grant.checkoutPage);
  } catch (...) {
    return false;
  }
}

}  // namespace pos
