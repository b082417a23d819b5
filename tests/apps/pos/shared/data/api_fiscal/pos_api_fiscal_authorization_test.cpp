// Issuance status, offline authorization, keys, registration and issuer transition over TLS.
#include <QRegularExpression>
#include <functional>

#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_double_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Authorization = FiscalDoubleFixture;

// The letters in this nonce matter: the upper-case case below spoils it with toUpper(), which
// would change nothing in a nonce made of digits alone.
const QString kNonce =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// Carries cashier pricing in the status read, yet is refused by the protocol status read, which
// wants a protocol such as kReplacements when offline protocols are selected.
const QString kMutations = QStringLiteral("original_order_mutations_v1");
const QString kReplacements = QStringLiteral("original_fiscal_replacements_v1");

// A request that passes the checks as it stands, so a test changes one or two fields and knows
// what caused the refusal. Two calls with the default key give equal requests, which the replay
// test relies on to send the same command twice.
PosOfflineFiscalAuthorization command(const QString& key = QStringLiteral("auth-command-1")) {
  PosOfflineFiscalAuthorization request;
  request.installationNo = kInstallation;
  request.installationGeneration = kGeneration;
  request.requestNonce = kNonce;
  // The expected bodies in AuthorizationBodyKeepsTheTableOrder spell out this 3 and the 120000
  // below as literals, so a change here has to be made there too.
  request.bootCount = 3;
  request.elapsedMillis = 120000;
  request.commandKey = key;
  return request;
}

QString outgoingPath() {
  return QStringLiteral("/v2/pos/fiscal-installations/") + kInstallation +
         QStringLiteral("/offline-authorizations");
}

// One table row: the call, what it must come to, and how many requests the double must have seen.
// A count of 0 shows that the client refused by itself; a count of 1 shows that the request went
// out and the service answered.
struct Case {
  const char* name;
  pos::test::TestFunction<Outcome(const PosApiClient&)> call;
  Outcome::Kind kind;
  // For an api outcome this is the service's error code, such as NOT_FOUND; for a format outcome
  // it is the client's own message.
  const char* text;  // the refusal; for a value, empty
  int requests;
};

// Runs the rows in order against one client. The requests of the last row are still recorded
// afterwards, so a test that goes on to read service.lastRequest() needs the row it means to
// inspect at the end of its table.
void check(const std::vector<Case>& cases, PosServiceDouble& service, const PosApiClient& api) {
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    service.clearRequests();
    // This also drops scripts set before check() was called, so the rows meet the double's own
    // answers unless a row's call sets a script itself.
    service.clearAnswerScripts();
    const Outcome got = test.call(api);
    EXPECT_EQ(got.kind, test.kind) << got;
    // A value's text is the answer itself, which the table does not hold; tests that care about it
    // look at it separately.
    if (test.kind != Outcome::value) {
      EXPECT_EQ(got.text, QString::fromLatin1(test.text));
    }
    EXPECT_EQ(service.requests().size(), test.requests);
  }
}

// Brings the protocol status call into the Outcome form the tables compare: a confirmed answer
// becomes a value with the compact status record as its text, a refusal keeps its kind and
// message.
Outcome protocolStatus(const PosApiClient& c, FiscalOfflineProtocolSupportRef selection,
                       const QString& protocol, FiscalCashierPricingRef pricing = nullptr,
                       const QString& generation = kGeneration) {
  // A refusal has to surface later, in run(), because the wrapper that turns it into an Outcome is
  // not entered until the return below.
  auto task = c.getAndroidFiscalIssuanceProtocolStatus(generation, std::move(selection), protocol,
                                                       std::move(pricing));
  // Shared ownership keeps the lambda copyable whether or not the task is. The lambda moves the
  // task out of the holder, so it can do its work once.
  auto holder = std::make_shared<decltype(task)>(std::move(task));
  return outcomeOf([holder](Outcome& out) {
    const FiscalIssuanceProtocolResponse response = run(std::move(*holder));
    out = {Outcome::value, QString::fromStdString(posCompactJson(response.statusRecord)), 0};
  });
}

TEST_F(Authorization, IssuanceStatusChecksAndHeaders) {
  // One client serves the table and the priced call after it.
  const PosApiClient api = client();
  check({{"bad generation",
          [](const PosApiClient& c) {
            // The same characters in lower case are refused, so the check is case-sensitive and
            // the value is not folded to upper case first.
            return outcomeOf(c.getAndroidFiscalIssuanceStatus(kGeneration.toLower(), std::nullopt));
          },
          Outcome::format, "Invalid original fiscal installation generation", 0},
         {"unknown business protocol",
          [](const PosApiClient& c) {
            return outcomeOf(
                c.getAndroidFiscalIssuanceStatus(kGeneration, QStringLiteral("original_v9")));
          },
          Outcome::format, "Unsupported original business protocol", 0},
         {"pricing without a business protocol",
          [](const PosApiClient& c) {
            return outcomeOf(c.getAndroidFiscalIssuanceStatus(
                kGeneration, std::nullopt, pricingOf({QStringLiteral("order.gift")})));
          },
          Outcome::format, "Cashier pricing requires original mutation and menu negotiation", 0},
         {"pricing with a fulfilment protocol",
          [](const PosApiClient& c) {
            // Naming a business protocol is not enough for pricing: this one is refused, while
            // kMutations with the same kind of pricing is sent further down.
            return outcomeOf(c.getAndroidFiscalIssuanceStatus(
                kGeneration, QStringLiteral("original_order_fulfillment_v1"),
                pricingOf({QStringLiteral("order.gift")})));
          },
          Outcome::format, "Cashier pricing requires original mutation and menu negotiation", 0},
         {"without a business protocol",
          [](const PosApiClient& c) {
            // Has to stay the last row, because the header loop after the table reads the request
            // it sent.
            return outcomeOf(c.getAndroidFiscalIssuanceStatus(kGeneration, std::nullopt));
          },
          Outcome::value, "", 1}},
        service, api);
  // Without a business protocol only the identity headers go.
  for (const auto& [name, value] : service.lastRequest().headers)
    EXPECT_FALSE(name.toLower().startsWith("x-quorvane")) << name.toStdString();

  service.clearRequests();
  const Outcome priced = outcomeOf(api.getAndroidFiscalIssuanceStatus(
      kGeneration, kMutations,
      pricingOf({QStringLiteral("order.discount"), QStringLiteral("order.gift")})));
  EXPECT_EQ(priced.kind, Outcome::value) << priced;
  // The answer names the generation that was asked about.
  EXPECT_TRUE(priced.text.contains(kGeneration)) << priced;
  const PosDoubleRequest sent = service.lastRequest();
  EXPECT_EQ(sent.header("X-Quorvane-Offline-Business-Protocol"), kMutations.toUtf8());
  // The header packs the pricing into one value: the version, a colon, then the capability names
  // joined by commas without blanks.
  EXPECT_EQ(sent.header("X-Quorvane-Offline-Cashier-Pricing"), "v1:order.discount,order.gift");
}

TEST_F(Authorization, ProtocolStatusConfirmsEverySelectedTag) {
  const PosApiClient api = client();
  // These are the four current protocols plus rounding. The prepaid consumption adjustment, the
  // sixth tag, is left out, and that alone makes the selection incomplete: the row with all six is
  // accepted.
  const QStringList roundingWithoutAdjustment = {
      QStringLiteral("offline-original-cash-final-prepayment.v1"),
      QStringLiteral("offline-original-cash-prepayment-refund.v1"),
      QStringLiteral("offline-original-cash-prepayment.v1"),
      QStringLiteral("offline-original-cash-refund.v2"),
      QStringLiteral("offline-original-prepayment-rounding.v1")};
  check({{"bad generation",
          [](const PosApiClient& c) {
            // As long as a real identifier, but it ends in U, a letter that the Crockford base 32
            // of a ULID leaves out. Length alone therefore does not pass the check.
            return protocolStatus(c, selectionOf(kFiscalCurrentOfflineProtocols), kReplacements,
                                  nullptr, QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3C4U"));
          },
          Outcome::format, "Invalid original fiscal installation generation", 0},
         {"mutations are not a sync protocol",
          [](const PosApiClient& c) {
            return protocolStatus(c, selectionOf(kFiscalCurrentOfflineProtocols), kMutations);
          },
          Outcome::format, "Finite offline protocol confirmation requires its original negotiation",
          0},
         {"rounding without complete consumers",
          [&](const PosApiClient& c) {
            // Capturing the list by reference is fine here, since check() runs the row before the
            // list goes out of scope.
            return protocolStatus(c, selectionOf(roundingWithoutAdjustment), kReplacements);
          },
          Outcome::format, "Complete rounding consumer selection required", 0},
         {"all six offered and confirmed",
          [](const PosApiClient& c) {
            // Last on purpose: the two headers checked after the table are those of this request.
            return protocolStatus(c, selectionOf(kFiscalAllOfflineProtocols), kReplacements);
          },
          Outcome::value, "", 1}},
        service, api);
  const PosDoubleRequest sent = service.lastRequest();
  EXPECT_EQ(sent.header("X-Quorvane-Offline-Prepaid-Consumption-Adjustment-Protocol"),
            "offline-original-prepaid-consumption-adjustment.v2");
  EXPECT_EQ(sent.header("X-Quorvane-Offline-Prepayment-Rounding-Protocol"),
            "offline-original-prepayment-rounding.v1");

  // A 204 answer: the status rule, or earlier the pricing rule when pricing was sent.
  PosDoubleAnswerScript noContent;
  noContent.status = 204;
  // The script sets no limit on its uses, and both calls below depend on getting its 204.
  service.scriptAnswer("GET", QRegularExpression::escape(statusPath()), noContent);
  Outcome got = protocolStatus(api, selectionOf(kFiscalCurrentOfflineProtocols), kReplacements);
  EXPECT_EQ(got.text, QStringLiteral("Current fiscal protocol confirmation requires HTTP 200"));
  got = protocolStatus(api, selectionOf(kFiscalCurrentOfflineProtocols), kReplacements,
                       pricingOf({QStringLiteral("order.discount")}));
  EXPECT_EQ(got.text, QStringLiteral("Current cashier pricing confirmation missing"));
  // Ends the 204 script, so that the next call meets the answer with the missing header and not
  // this one.
  service.clearAnswerScripts();

  // Three right headers do not make up for a missing fourth.
  answerWith(statusPath(), 200, "x-quorvane-offline-cash-refund-pair-protocol",
             PosDoubleHeaderForm::absent, {});
  got = protocolStatus(api, selectionOf(kFiscalCurrentOfflineProtocols), kReplacements);
  EXPECT_EQ(got.text, QStringLiteral("Current signed offline protocol confirmation missing"));
}

TEST_F(Authorization, AuthorizationChecksItsArgumentsInOrder) {
  const PosApiClient api = client();
  // The returned closure holds its own copy of the request, because the table stores it and
  // check() calls it after the temporary request is gone.
  auto issue = [](PosOfflineFiscalAuthorization request) {
    return [request](const PosApiClient& c) {
      return outcomeOf(c.issueOfflineFiscalAuthorization(request));
    };
  };
  // Starts from the valid command and applies the row's change, so whatever is refused comes from
  // that change.
  auto with = [](pos::test::TestFunction<void(PosOfflineFiscalAuthorization&)> change) {
    PosOfflineFiscalAuthorization request = command();
    change(request);
    return request;
  };
  // Installation number, nonce, boot count, elapsed time and key share this one message. The text
  // cannot tell which field was refused, so a row for one of them should spoil nothing else.
  const char* invalid = "Invalid original fiscal authorization command";
  // The longest key accepted; key161 is one byte over. Together they pin the limit from both
  // sides.
  const QString key160 = QString(160, QLatin1Char('k'));
  const QString key161 = QString(161, QLatin1Char('k'));
  // 159 ASCII bytes and one two-byte letter: 161 bytes in 160 characters.
  const QString wide161 = QString(159, QLatin1Char('k')) + QChar(0x00E9);
  check(
      {{"catalog that does not validate comes first", issue(with([](auto& r) {
          // Two faults at once, an area on a takeaway catalog and a bad installation number. The
          // menu message wins, which shows that the catalog is checked before the number.
          r.catalog = catalogOf(QStringLiteral("takeaway"), 4);
          r.installationNo = QStringLiteral("bad");
        })),
        Outcome::format, "Invalid original fiscal menu selection", 0},
       {"pricing without a catalog", issue(with([](auto& r) {
          // The protocol is right for pricing but the catalog is missing; the next row has the
          // catalog and lacks the protocol. Both halves are needed, and both rows get the same
          // message.
          r.businessProtocol = kMutations;
          r.cashierPricing = pricingOf({QStringLiteral("order.discount")});
        })),
        Outcome::format, "Cashier pricing requires original mutation and menu negotiation", 0},
       {"catalog and pricing without a business protocol", issue(with([](auto& r) {
          r.catalog = catalogOf(QStringLiteral("dine_in"), 3);
          r.cashierPricing = pricingOf({QStringLiteral("order.discount")});
        })),
        Outcome::format, "Cashier pricing requires original mutation and menu negotiation", 0},
       {"unknown business protocol",
        issue(with([](auto& r) { r.businessProtocol = QStringLiteral("original_v9"); })),
        Outcome::format, "Unsupported original business protocol", 0},
       {"offline protocols under a fulfilment protocol", issue(with([](auto& r) {
          // The same selection is accepted under kReplacements in the body test, so it is the
          // fulfilment protocol that is refused here, not the list.
          r.businessProtocol = QStringLiteral("original_order_fulfillment_tips_v1");
          r.offlineProtocols = selectionOf(kFiscalCurrentOfflineProtocols);
        })),
        Outcome::format,
        "Finite offline protocols require explicit replacement or cancellation protocol", 0},
       {"offline protocols without a business protocol", issue(with([](auto& r) {
          r.offlineProtocols = selectionOf(kFiscalCurrentOfflineProtocols);
        })),
        Outcome::format,
        "Finite offline protocols require explicit replacement or cancellation protocol", 0},
       {"installation number starting with 8", issue(with([](auto& r) {
          // Right length and alphabet, but 26 base 32 characters hold 130 bits and a ULID has 128,
          // so its first character goes no higher than 7.
          r.installationNo = QStringLiteral("81HZX3Q8R6N2VJ5W7Y9A1B3C4E");
        })),
        Outcome::format, invalid, 0},
       {"upper-case nonce", issue(with([](auto& r) { r.requestNonce = r.requestNonce.toUpper(); })),
        Outcome::format, invalid, 0},
       {"negative boot count", issue(with([](auto& r) { r.bootCount = -1; })), Outcome::format,
        invalid, 0},
       {"elapsed past 2^53 - 1", issue(with([](auto& r) { r.elapsedMillis = 9007199254740992LL; })),
        Outcome::format, invalid, 0},
       {"key with a trailing blank",
        issue(with([](auto& r) { r.commandKey = QStringLiteral("auth-1 "); })), Outcome::format,
        invalid, 0},
       {"key with a leading blank",
        issue(with([](auto& r) { r.commandKey = QStringLiteral(" auth-1"); })), Outcome::format,
        invalid, 0},
       {"key of 161 bytes", issue(with([&](auto& r) { r.commandKey = key161; })), Outcome::format,
        invalid, 0},
       {"key of 161 bytes in 160 characters", issue(with([&](auto& r) { r.commandKey = wide161; })),
        Outcome::format, invalid, 0},
       {"empty key", issue(with([](auto& r) { r.commandKey.clear(); })), Outcome::format, invalid,
        0},
       {"key of 160 bytes is sent", issue(with([&](auto& r) { r.commandKey = key160; })),
        Outcome::value, "", 1}},
      service, api);
  EXPECT_EQ(service.lastRequest().header("Idempotency-Key"), key160.toUtf8());
}

// Whole bodies are compared as bytes, so the order of the fields, the missing blanks and the
// absence of unset fields all count.
TEST_F(Authorization, AuthorizationBodyKeepsTheTableOrder) {
  const PosApiClient api = client();
  // A catalog without pricing and without a business protocol is sent as it is.
  PosOfflineFiscalAuthorization plain = command(QStringLiteral("auth-plain"));
  // With zeros for the area and the rule version neither field appears in the catalog. The dine_in
  // catalog below, with area 3, sends both.
  plain.catalog = catalogOf(QStringLiteral("takeaway"), 0, 0);
  EXPECT_EQ(outcomeOf(api.issueOfflineFiscalAuthorization(plain)).kind, Outcome::value);
  // The parts left unset are absent from the body, not sent as null.
  EXPECT_EQ(service.lastRequest().body,
            QByteArray("{\"installation_generation\":\"") + kGeneration.toUtf8() +
                "\",\"request_nonce\":\"" + kNonce.toUtf8() +
                "\",\"boot_count\":3,\"elapsed_millis\":120000,"
                "\"catalog\":{\"order_type\":\"takeaway\",\"lang_code\":\"es\"}}");

  PosOfflineFiscalAuthorization full = command(QStringLiteral("auth-full"));
  // The fields are set in another order than they are sent: pricing is first here and last in the
  // body, the catalog last here and first of the four there. The body's order must not follow the
  // caller's.
  full.cashierPricing = pricingOf({QStringLiteral("order.gift")});
  full.offlineProtocols = selectionOf(kFiscalCurrentOfflineProtocols);
  full.businessProtocol = kReplacements;
  full.catalog = catalogOf(QStringLiteral("dine_in"), 3);
  const Outcome got = outcomeOf(api.issueOfflineFiscalAuthorization(full));
  EXPECT_EQ(got.kind, Outcome::value) << got;
  const PosDoubleRequest sent = service.lastRequest();
  EXPECT_EQ(sent.path, outgoingPath());
  EXPECT_EQ(sent.header("Idempotency-Key"), "auth-full");
  EXPECT_EQ(sent.body,
            QByteArray("{\"installation_generation\":\"") + kGeneration.toUtf8() +
                "\",\"request_nonce\":\"" + kNonce.toUtf8() +
                "\",\"boot_count\":3,\"elapsed_millis\":120000,"
                "\"catalog\":{\"order_type\":\"dine_in\",\"lang_code\":\"es\",\"area_id\":3,"
                "\"rule_version\":2},"
                "\"business_protocol\":\"original_fiscal_replacements_v1\","
                "\"offline_protocols\":{\"version\":1,\"protocols\":["
                "\"offline-original-cash-final-prepayment.v1\","
                "\"offline-original-cash-prepayment-refund.v1\","
                "\"offline-original-cash-prepayment.v1\",\"offline-original-cash-refund.v2\"]},"
                "\"cashier_pricing\":{\"version\":1,\"capabilities\":[\"order.gift\"]}}");
  // Two commands under two keys, so two grants.
  EXPECT_EQ(service.fiscalAuthorizationsIssued(), 2);
}

// One command, one grant: a replay, another body, a held first request, a lost answer.
TEST_F(Authorization, AuthorizationKeepsTheServiceKeyRules) {
  const PosApiClient api = client();
  const Outcome first = outcomeOf(api.issueOfflineFiscalAuthorization(command()));
  ASSERT_EQ(first.kind, Outcome::value) << first;
  const Outcome replay = outcomeOf(api.issueOfflineFiscalAuthorization(command()));
  EXPECT_EQ(replay.text, first.text);
  // The replay was answered from the first result: the service acted once for two requests.
  EXPECT_EQ(service.actedCount(outgoingPath()), 1);
  EXPECT_EQ(service.fiscalAuthorizationsIssued(), 1);

  PosOfflineFiscalAuthorization changed = command();
  // Same key as before, other content. The service must refuse it, not answer with the grant of
  // the first body.
  changed.bootCount = 4;
  Outcome got = outcomeOf(api.issueOfflineFiscalAuthorization(changed));
  EXPECT_EQ(got.kind, Outcome::api);
  EXPECT_EQ(got.status, 422);
  EXPECT_EQ(got.text, QStringLiteral("IDEMPOTENCY_KEY_REUSED"));

  // Held: a resend meanwhile is told the first is still being processed.
  service.scriptFault("POST", outgoingPath(), PosDoubleFault::hold());
  // Not awaited here. The loop below only pumps events until the double reports a held request, so
  // the call has to be under way before anyone runs the task.
  auto held = api.issueOfflineFiscalAuthorization(command(QStringLiteral("auth-held")));
  while (service.heldCount() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The hold must cover the first request alone; if this one were held as well, nothing would
  // release it and the call would not return.
  got = outcomeOf(api.issueOfflineFiscalAuthorization(command(QStringLiteral("auth-held"))));
  EXPECT_EQ(got.status, 409);
  EXPECT_EQ(got.text, QStringLiteral("IDEMPOTENCY_REQUEST_PROCESSING"));
  // Released after the 409 was seen. Released earlier, the first request could finish and the
  // resend would be answered as a plain replay.
  service.releaseHeld();
  EXPECT_EQ(outcomeOf(std::move(held)).kind, Outcome::value);
  // One grant for auth-command-1 and one for auth-held; the reused key and the early resend added
  // none.
  EXPECT_EQ(service.fiscalAuthorizationsIssued(), 2);

  // The service acted, the answer was lost; the resend under the same key gets the grant.
  service.scriptFault("POST", outgoingPath(), PosDoubleFault::dropAfterActing());
  got = outcomeOf(api.issueOfflineFiscalAuthorization(command(QStringLiteral("auth-lost"))));
  EXPECT_EQ(got.kind, Outcome::api);
  // Status 0 stands for no HTTP answer at all, so the caller cannot tell from it whether the
  // service acted.
  EXPECT_EQ(got.status, 0);
  got = outcomeOf(api.issueOfflineFiscalAuthorization(command(QStringLiteral("auth-lost"))));
  EXPECT_EQ(got.kind, Outcome::value) << got;
  // The lost request made the third grant and its resend added no fourth.
  EXPECT_EQ(service.fiscalAuthorizationsIssued(), 3);
}

// The recovery keys are what the scope's decoder takes: one to eight keys of the double's origin
// and environment, asked for with a plain GET.
TEST_F(Authorization, RecoveryKeysDecodeForTheDoublesScope) {
  const PosApiClient api = client();
  nlohmann::ordered_json scope = scopeJson("test");
  // The scope must name the origin the double really listens on, so it is taken from the base URL
  // with the path removed.
  scope["server_origin"] =
      QUrl(service.baseUrl()).adjusted(QUrl::RemovePath).toString().toStdString();
  // Both ends of the allowed range, each with a fresh request log so that the single GET can be
  // checked.
  for (const int count : {1, 8}) {
    SCOPED_TRACE(count);
    service.setFiscalAuthorizationKeyCount(count);
    service.clearRequests();
    const nlohmann::ordered_json reply = run(api.getCashDeliveryRecoveryAuthorizationKeys());
    const nlohmann::ordered_json keys =
        FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, LocalFiscalScope::fromJson(scope));
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(count));
    // An assertion that stops the test, because front() below must not be called on an empty list.
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests().front().method, QByteArray("GET"));
    EXPECT_EQ(service.requests().front().path,
              QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys"));
  }
}

TEST_F(Authorization, ReadsOfKeysScopeRegistrationAndTransition) {
  const PosApiClient api = client();
  // Scripts the registration answer: a proof with its four keys, which the change may spoil before
  // it is sent. It replaces the double's own answer for the installation path.
  auto withProof = [this](pos::test::TestFunction<void(nlohmann::ordered_json&)> change) {
    nlohmann::ordered_json body{
        {"scope", scopeJson()},
        {"status", "active"},
        {"last_record_sequence", 41},
        {"issuer_transition", {{"protocol", "spain_android_issuer_registration_target_v1"}}}};
    change(body);
    PosDoubleAnswerScript script;
    script.body = text(body);
    service.scriptAnswer("GET", QRegularExpression::escape(installationPath()), script);
  };
  // Shared by the table, where the double answers by itself, and by the proof loop, where the
  // answer is scripted.
  auto registration = [](const PosApiClient& c) {
    return outcomeOf(c.getBoundAndroidIssuerRegistration(kGeneration));
  };
  const char* proof = "Exact fiscal registration proof unavailable";
  check({{"keys",
          [](const PosApiClient& c) { return outcomeOf(c.getOfflineFiscalAuthorizationKeys()); },
          Outcome::value, "", 1},
         {"registered scope",
          [](const PosApiClient& c) {
            return outcomeOf(c.getRegisteredAndroidFiscalScope(kGeneration));
          },
          Outcome::value, "", 1},
         {"registered scope, bad generation",
          [](const PosApiClient& c) {
            return outcomeOf(c.getRegisteredAndroidFiscalScope(QStringLiteral("01HZX")));
          },
          Outcome::format, "Invalid original fiscal installation generation", 0},
         {"registration, bad generation",
          [](const PosApiClient& c) {
            // The registration read words its refusal differently from the scope read above, so
            // the two messages are not interchangeable.
            return outcomeOf(c.getBoundAndroidIssuerRegistration(QStringLiteral("../x")));
          },
          Outcome::format, "Invalid original fiscal generation", 0},
         {"registration", registration, Outcome::value, "", 1},
         {"issuer transition before the owner confirmed one",
          [](const PosApiClient& c) {
            // The installation exists but has no transition yet, hence NOT_FOUND. An installation
            // the service does not know gets its own code in the last row.
            return outcomeOf(c.getAndroidFiscalIssuerTransition(kInstallation));
          },
          Outcome::api, "NOT_FOUND", 1},
         {"issuer transition, bad number",
          [](const PosApiClient& c) {
            return outcomeOf(c.getAndroidFiscalIssuerTransition(kGeneration + QLatin1Char('0')));
          },
          Outcome::format, "Invalid original fiscal installation", 0},
         {"issuer transition of an unknown installation",
          [](const PosApiClient& c) {
            // A generation has the form of an installation number, so it passes the client's check
            // and it is the service that refuses it. The path check after the table reads this
            // request.
            return outcomeOf(c.getAndroidFiscalIssuerTransition(kGeneration));
          },
          Outcome::api, "FISCAL_INSTALLATION_NOT_FOUND", 1}},
        service, api);
  EXPECT_EQ(service.lastRequest().path, QStringLiteral("/v2/pos/fiscal-installations/") +
                                            kGeneration + QStringLiteral("/issuer-transition"));

  struct ProofCase {
    const char* name;
    pos::test::TestFunction<void(nlohmann::ordered_json&)> change;
    Outcome::Kind kind;
  };
  // The first proof passes unchanged, so each refusal after it comes down to the one thing its
  // change spoils. Extra keys are refused as well as missing ones.
  const std::vector<ProofCase> proofs = {
      {"exact", [](auto&) {}, Outcome::value},
      {"a fifth key", [](auto& b) { b["extra"] = 1; }, Outcome::format},
      {"issuer transition as a text", [](auto& b) { b["issuer_transition"] = "bound"; },
       Outcome::format},
      {"issuer transition of another protocol",
       [](auto& b) { b["issuer_transition"]["protocol"] = "v2"; }, Outcome::format},
      {"no status", [](auto& b) { b.erase("status"); }, Outcome::format},
  };
  for (const ProofCase& test : proofs) {
    SCOPED_TRACE(test.name);
    // Removes the previous proof before the next is scripted, so a row cannot be answered with the
    // body of the row before it.
    service.clearAnswerScripts();
    withProof(test.change);
    const Outcome got = registration(api);
    EXPECT_EQ(got.kind, test.kind) << got;
    if (test.kind == Outcome::format) {
      EXPECT_EQ(got.text, QString::fromLatin1(proof));
    }
  }
  // The request names the protocol that the proof must carry in issuer_transition; the row with
  // "v2" there was refused.
  EXPECT_EQ(service.lastRequest().header("X-Quorvane-Fiscal-Registration-Protocol"),
            "spain_android_issuer_registration_target_v1");

  // A confirmed change is answered as the owner confirmed it.
  const nlohmann::ordered_json change{
      {"protocol", "spain_android_issuer_transition_v1"},
      {"source_registration", {{"scope", scopeJson()}, {"status", "active"}}}};
  ASSERT_TRUE(service.confirmFiscalIssuerTransition(text(change)));
  // The same read that gave NOT_FOUND in the table now gives a value, since the owner has
  // confirmed a change in between.
  const Outcome confirmed = outcomeOf(api.getAndroidFiscalIssuerTransition(kInstallation));
  EXPECT_EQ(confirmed.kind, Outcome::value) << confirmed;
}

}  // namespace
}  // namespace pos::test
