#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ from the tests' own vectors and from the inputs the
decoders accepted while the tests ran.

With --captured FOLDER (what QUORVANE_FUZZ_CAPTURE=FOLDER kept while the test programs ran:
FOLDER/<decoder>/<sha256>), each decoder's inputs go under its own selector of its target
(CAPTURED), at most CAPTURED_CAP of them, the smallest and then evenly by size, and only those
the built target accepts; they are written as captured-<decoder>-<digest> and kept as they are
when the script runs without --captured. Besides, it takes the JSON texts the tests write out
(string literals that are JSON) and the JSON values they build in code with nlohmann's brace
lists, where every leaf is a literal, and puts a target's selector byte in front. Where the target is built (build-fuzz/, or
QUORVANE_FUZZ_BUILD_DIR), each vector is offered to every decoder of the target and kept under
the selectors of those that accept it; the vectors no decoder accepts fill the rest of the cap
under the selectors in turn (without a built target, all of them do). Run it from the
repository's root after changing a target's decoders (`fuzz/make_seeds.py TARGET...` writes only
those targets); the corpus stays small (a few hundred files a target)."""
import collections
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# target: (test folders or files read, selector bytes or None for raw input, seed cap)
TARGETS = {
    "fiscal_json_read": (["tests/apps/pos/shared/fiscal/domain"], None, 200),
    "fiscal_json_round_trip": (["tests/apps/pos/shared/fiscal/domain"], None, 200),
    "fiscal_core_answers": (["tests/apps/pos/shared/fiscal/domain", "tests/support/fiscal"],
                            list(range(23)) + [0x8f, 0x95, 0x88, 0xc8], 400),
    "fiscal_service_answers": (["tests/apps/pos/shared/fiscal/domain",
                                "tests/apps/pos/shared/business/domain"],
                               list(range(12)) + [0x83], 300),
    "original_records": (["tests/apps/pos/shared/business"],
                         list(range(26)) + [0x80 + k for k in range(16)], 500),
    "offline_conflicts": (["tests/apps/pos/features/offline_sync"], list(range(5)), 200),
    "cashier_answers": (["tests/apps/pos/features/checkout", "tests/apps/pos/features/cashier",
                         "tests/apps/pos/features/refunds"], list(range(14)), 400),
    "escpos_print_payload": (["tests/apps/pos/shared/printing"], None, 200),
    # The fiscal vectors as the core's codec carries them (see codec_seeds).
    "core_codec": (["tests/apps/pos/shared/fiscal/domain"], [0, 1, 2], 60),
    # Rows and records that read facts of their own: their seeds are the captured inputs.
    "stored_rows": ([], list(range(8)), 0),
    "feature_journals": (["tests/apps/pos/features/auth", "tests/apps/pos/features/shifts",
                          "tests/apps/pos/features/checkout"], list(range(8)), 150),
    "service_answers": (["tests/apps/pos/features/auth", "tests/apps/pos/features/update",
                         "tests/apps/pos/features/manual_transfer", "tests/apps/pos/shared/data"],
                        list(range(5)), 200),
}


# The decoders the test programs name when they keep an accepted input
# (tests/support/accepted_input_capture.cpp): decoder -> [(target, selector)].
def _records():
    names = ["OfflineOriginalFulfillmentReceipt", "OfflineOriginalCashRefundReceipt",
             "OfflineOriginalShiftReceipt", "OfflineOriginalFiscalReplacementReceipt",
             "OfflineOriginalCloudFiscalReplacementReceipt",
             "OfflineOriginalFiscalCancellationReceipt", "CashDeliveryArchiveReceipt",
             "OfflineOriginalCashFinalPrepaymentReceipt",
             "OfflineOriginalPrepaymentRoundingReceipt"]
    table = {}
    for selector, name in enumerate(names):
        table[name + ".fromResponse"] = [("original_records", selector)]
        table[name + ".fromStored"] = [("original_records", 0x80 + selector)]
    intents = ["OriginalCashFinalPrepaymentIntentRequest.fromJson",
               "LocalCashFinalPrepaymentIntent.fromJson",
               "OriginalPrepaymentRoundingIntentRequest.fromJson",
               "LocalPrepaymentRoundingIntent.fromJson",
               "OriginalPrepaidConsumptionAdjustmentIntent.fromJson",
               "OriginalInvoiceCancellationRequest.fromJson", "CashDeliveryRecoveryDecision.fromJson",
               "OriginalCashFinalPrepaymentTender.fromJson", "OriginalCashSourceBinding.restore",
               "OfflineBusinessSealCommand.restore"]
    for selector, name in enumerate(intents, 16):
        table[name] = [("original_records", selector)]
    return table


def _in_order(target, names, first=0):
    return {name: [(target, selector)] for selector, name in enumerate(names, first) if name}


CAPTURED = {
    **_records(),
    "OfflineOriginalOrderMutationReceipt.fromResponse": [("original_records", 9)],
    "OfflineOriginalOrderMutationReceipt.fromStored": [("original_records", 0x89)],
    "OfflineOriginalCashRefundPairReceipt.fromResponse": [("original_records", 10)],
    "OfflineOriginalCashRefundPairReceipt.fromResponse.meal": [("original_records", 0x4a)],
    "OfflineCatalogOrderReceipt.fromResponse": [("original_records", 11)],
    "OfflineOrderSourceReceipt.fromResponse": [("original_records", 12)],
    "OfflineOrderSourceSelector.restore": [("original_records", 0x8c)],
    "FiscalOriginalIngestedReceipt.fromStored": [("original_records", 0x8d)],
    "FiscalOriginalStoredReceipt.fromStored": [("original_records", 0x8e)],
    "OfflineBusinessSealReceipt.fromStored": [("original_records", 0x8f)],
    "OfflineBusinessSealReceipt.fromStored.returned": [("original_records", 0xcf)],
    **_in_order("fiscal_service_answers", [
        "FiscalOriginalIngestedReceipt.fromResponse",
        "FiscalOriginalCancellationIngestedReceipt.fromResponse",
        "FiscalOriginalStoredReceipt.fromResponse", "OfflineBusinessSealReceipt.fromResponse",
        "FiscalIssuanceStatus.fromResponse", "RegisteredFiscalScope.fromResponse",
        "AndroidIssuerTransitionContext.fromResponse",
        "BoundAndroidIssuerRegistration.fromResponse", "OfflineCloudHandoverReceipt.fromResponse",
        "POSCloudFiscalCreateResult.decode", "FiscalAuthorizationCoordinator.decodeTrustedKeys",
        "CloudInvoiceReplacementSourceReceipt.fromResponse"]),
    "OfflineBusinessSealReceipt.fromResponse.returned": [("fiscal_service_answers", 0x83)],
    **_in_order("fiscal_core_answers", [
        "FiscalOriginalOrderPrepaymentSource.fromCore",
        "FiscalCashFinalPrepaymentProjection.fromCore", "FiscalCashPrepaymentProjection.fromCore",
        "FiscalCashRefundCorrectionReplacementPlan.fromCore",
        "FiscalPrepaymentRoundingFacts.fromCore", "FiscalCashRefundPlan.fromCore",
        "FiscalCashRefundQuote.fromCore", "FiscalOriginalOrderMutationState.fromCore",
        "FiscalOriginalOrderMutationPlan.fromCore", "FiscalPrepaymentRoundedCompletion.fromCore",
        "FiscalCatalogOrderDraft.fromCore", "FiscalInventoryConsumption.fromCore",
        "FiscalVerifiedCatalog.fromCore", "FiscalOfflineProtocolSupport.fromJson",
        "FiscalCashierPricingNegotiation.fromJson", "FiscalCatalogContext.fromJson",
        "FiscalPrepaidConsumptionAdjustmentPlan.fromCore",
        "FiscalCashPrepaymentRefundProjection.fromCore", "FiscalInvoiceReplacementPlan.fromCore",
        "FiscalCloudInvoiceReplacementSource.fromCore",
        "FiscalOriginalCashInvoiceReplacementSource.fromCore", "NativeFiscalIdentity.decode",
        "NativeFiscalIssuerIdentity.decode"]),
    "decodeFiscalBusinessCapabilities": [("fiscal_core_answers", 0x8f)],
    "NativeFiscalIssuerTarget.decode": [("fiscal_core_answers", 0x95)],
    **_in_order("stored_rows", [
        "POSCloudFiscalCreateCommand.restore", "OriginalCashDeliveryAction.restore",
        "LocalCloudInvoiceReplacementJournal.restore", "LocalInvoiceReplacementJournal.restore",
        "LocalCloudInvoiceReplacementSourceJournal.restore", "SqlFiscalAuthorizationJournal.restore",
        "LocalFiscalIssuerTransitionRepository.restore"]),
    **_in_order("feature_journals", [
        "BillAdjustmentCommand.fromJson", "BillMergeCommandJournal.decodeMergeRow",
        "CollectionRequest.restore", "ShiftCommand.restore", "POSPairingIntent.decode",
        "POSActivationIntent.decode", "POSSessionRevocation.restore",
        "ManualTransferConfirmKeys.decode"]),
    **_in_order("service_answers", [
        "PosApiException.fromResponse", "PosRestaurantAccess.fromJson",
        "POSUpdateManifest.fromJson", "ManualTransferRequest.fromJson",
        "ManualTransferProof.fromJson"]),
}
# Captured inputs kept per decoder, and the largest kept (the rest add little but bytes).
CAPTURED_CAP = 16
CAPTURED_MAX_BYTES = 32768
CAPTURED_PREFIX = "captured-"


def captured_of(folder):
    """target -> [(decoder, selector, bytes)], at most CAPTURED_CAP a decoder."""
    found = collections.defaultdict(list)
    unknown = []
    for decoder in sorted(os.listdir(folder)):
        if decoder not in CAPTURED:
            unknown.append(decoder)
            continue
        inputs = []
        for name in sorted(os.listdir(os.path.join(folder, decoder))):
            with open(os.path.join(folder, decoder, name), "rb") as f:
                data = f.read()
            if len(data) <= CAPTURED_MAX_BYTES:
                inputs.append(data)
        inputs.sort(key=len)
        if len(inputs) > CAPTURED_CAP:
            step = (len(inputs) - 1) / (CAPTURED_CAP - 1)
            inputs = [inputs[round(i * step)] for i in range(CAPTURED_CAP)]
        for target, selector in CAPTURED[decoder]:
            found[target] += [(decoder, selector, data) for data in inputs]
    if unknown:
        print("captured decoders no target reads: " + ", ".join(unknown), file=sys.stderr)
    return found


# Whole inputs a test keeps for one decoder of a target (a fault once found there), each a raw
# text the test names: written under that decoder's selector beyond the cap, and not again among
# the target's other vectors. target: [(test file, constant, selector)]
PINNED = {
    "fiscal_core_answers": [
        ("tests/apps/pos/shared/fiscal/domain/local_fiscal_order_mutation_test.cpp",
         "kStateAnswerHoldingOneAllocationTwice", 7),
        ("tests/apps/pos/shared/fiscal/domain/local_fiscal_order_mutation_plan_test.cpp",
         "kPlanCancellationReleasingOneAllocationTwice", 8),
    ],
}


# The issuer tests' registered installation (fuzz/fuzz_fiscal_scope.h), whose numbers are ULIDs.
def ulid(tail):
    return "01J" + "0" * (23 - len(tail)) + tail


REGISTERED_SCOPE = {
    "server_origin": "https://api.example.com", "merchant_no": ulid("J9"),
    "restaurant_no": ulid("K1"), "terminal_no": "T-1", "installation_generation": ulid("B2"),
    "installation_no": ulid("C3"), "issuer_tax_identifier": "B12345678", "environment": "test"}
REGISTERED = {"scope": REGISTERED_SCOPE, "status": "active", "last_record_sequence": 42}

FUZZ_SCOPE = {
    "server_origin": "https://api.example.test", "merchant_no": "M1", "restaurant_no": "R1",
    "terminal_no": "T1", "installation_generation": "G1", "installation_no": "I1",
    "issuer_tax_identifier": "B12345678", "environment": "test"}

# An invoice recipient as the cash invoice tests keep it.
RECIPIENT = {"name": "Ana García", "identifier_type": "nif", "identifier": "12345678Z",
             "identifier_country": "ES",
             "address_snapshot": {"address_line1": "Calle Mayor 1", "city": "Madrid",
                                  "country_code": "ES", "postal_code": "28013"}}
CASH_FINAL_REQUEST_WITH_RECIPIENT = {
    "version": 1, "operation_key": ulid("FNX1"), "source_order_operation_key": "order-op-1",
    "source_content_sha256": "a" * 64, "completion_operation_key": "completion-op-1",
    "order_no": "A-71", "bill_no": "B-71", "shift_no": "SH-1", "expected_version": 3,
    "expected_bill_version": 2, "source_fingerprint": "b" * 64, "quote_fingerprint": "c" * 64,
    "advance_operation_keys": ["advance-op-1", "advance-op-2"],
    "refund_operation_keys": ["refund-op-1"], "amount_minor": 710, "payment_no": ulid("PAY1"),
    "fiscal_operation_key": ulid("FSC1"), "invoice_recipient": RECIPIENT, "currency": "EUR",
    "collection_kind": "final_consumption"}

REMOVED = object()


def one_field(base, changes):
    """`base` with each of the changes (path, value), one at a time."""
    return [changed(base, path.split("."), value) for path, value in changes]


PAYMENT_PREVIEW = {"money_contract": "tips_v1", "currency": "EUR",
                   "tipping": {"available": True, "money_contract": "tips_v1"}, "bill_id": 70,
                   "payment_method_id": 3, "meal_amount_minor": 1000, "tip_amount_minor": 100,
                   "amount_minor": 1100}
# Every rule of the payment preview, one field changed at a time.
PAYMENT_PREVIEW_CHANGES = [
    ("money_contract", REMOVED), ("money_contract", "tips_v2"), ("currency", "eur"),
    ("currency", 978), ("tipping", REMOVED), ("tipping", "yes"), ("tipping.available", REMOVED),
    ("tipping.available", 1), ("tipping.money_contract", "tips_v0"), ("order_id", 9),
    ("settlement_bill_payer_id", 4), ("bill_id", REMOVED), ("bill_id", 0), ("bill_id", "70"),
    ("bill_id", 9007199254740992), ("payment_method_id", REMOVED), ("meal_amount_minor", 0),
    ("amount_minor", 1099), ("tip_amount_minor", -1), ("tip_amount_minor", 1.5)]
PAYMENT_PREVIEW_OTHERS = [
    # Paid by order, and by order with a payer; no tipping and no tip.
    {**{k: v for k, v in PAYMENT_PREVIEW.items() if k != "bill_id"}, "order_id": 9},
    {**{k: v for k, v in PAYMENT_PREVIEW.items() if k != "bill_id"}, "order_id": 9,
     "settlement_bill_payer_id": 4},
    {**PAYMENT_PREVIEW, "settlement_bill_payer_id": 4},
    {**PAYMENT_PREVIEW, "tipping": {"available": False}, "tip_amount_minor": 0,
     "amount_minor": 1000},
    {**PAYMENT_PREVIEW, "tipping": {"available": False}}]
ITEM_QUOTE = {"input_index": 0, "menu_id": 1, "category_id": 2, "menu_item_id": 3, "quantity": 1,
              "unit_price_minor": 1000, "subtotal_minor": 1000}
BENEFITS_PREVIEW = {"currency": "eur", "subtotal_minor": 1000, "discount_minor": 0,
                    "total_minor": 1000, "item_quotes": [ITEM_QUOTE]}
# Each field of an item quote missing, of another kind, or past what a signed number holds.
BENEFITS_CHANGES = (
    [("item_quotes", "q"), ("item_quotes", [1])] +
    [(f"item_quotes", [{**ITEM_QUOTE, key: value}])
     for key in ITEM_QUOTE for value in ("1", 18446744073709551615)] +
    [(f"item_quotes", [{k: v for k, v in ITEM_QUOTE.items() if k != key}]) for key in ITEM_QUOTE])

# Instants as the service writes them and as it might: zones, fractions, the basic form, local
# time, and dates, times and offsets out of range.
INSTANTS = ["2026-01-02T03:04:05Z", "2026-01-02T03:04:05.123+02:00", "20260102T030405,5-0130",
            "2026-01-02", "2026-01-02 03:04", "2026-01-02T03:04:05.1234567z", "2026-13-01",
            "2026-02-30T00:00:00Z", "2026-01-02T25:00:00Z", "2026-01-02T03:04:05+24:00",
            "2026-01-02T03:04:05+01:60", "soon", "", 20260102, "2026-01-02T03:04:05 +0100",
            "2026-01-02T03", "2026-01-02T03:04", "2026-01-02T03:04-05", "0000-01-01T00:00:00Z"]
TRANSFER_DATES = ["submitted_at", "expires_at", "reviewed_at", "confirmed_at", "created_at"]


def transfer(dates, **fields):
    request = {"id": 5, "order_id": 9, "request_no": " MT-1 ", "order_no": "A-1",
               "status": "proof_submitted", "order_payment_status": "unpaid", "amount_minor": 1250,
               "currency": "EUR", "iban": "ES9121000418450200051332",
               "proofs": [{"id": 1, "proof_no": "P-1", "content_type": "image/png",
                           "size_bytes": 2048, "status": "submitted", "submitted_at": dates[0]},
                          7]}
    request.update(zip(TRANSFER_DATES, dates))
    request.update(fields)
    return request


# Numbers as the lenient reader takes them: fractions truncated, past the range clamped, texts
# and other kinds read as none; texts from any kind.
TRANSFER_NUMBERS = [3.7, -3.7, 1e300, -1e300, "5", None, True, 18446744073709551615, [1]]


def transfers():
    docs = [transfer(INSTANTS[i:i + 5] + INSTANTS[:max(0, i + 5 - len(INSTANTS))])
            for i in range(0, len(INSTANTS), 5)]
    docs += [transfer(INSTANTS[:5], id=value, amount_minor=value, request_no=value)
             for value in TRANSFER_NUMBERS]
    return docs


def proofs():
    proof = {"id": 1, "proof_no": "P-1", "content_type": "image/png", "size_bytes": 2048,
             "status": "submitted", "submitted_at": INSTANTS[0]}
    return [{**proof, "submitted_at": instant} for instant in INSTANTS[:6]] + [
        {**proof, "id": value, "size_bytes": value, "proof_no": value}
        for value in TRANSFER_NUMBERS]


# Documents the tests build from values no brace list holds, written out for the decoders they
# fit: target: [(selector, value, what it is checked against or None)]. The target makes a
# context's digest again.
HANDMADE = {
    "fiscal_service_answers": [
        (5, REGISTERED, {"generation": ulid("B2"), "server_origin": "https://api.example.com"}),
        (6, {"protocol": "spain_android_issuer_transition_v1", "source_registration": REGISTERED,
             "source_issuer_period_no": ulid("H8"), "target_issuer_period_no": ulid("D4"),
             "target_issuer_tax_identifier": "B12345678",
             "confirmed_transition_no": ulid("E5"), "confirmed_at_utc": "2026-01-01T00:00:00Z",
             "context_sha256": "0" * 64}, {"scope": REGISTERED_SCOPE}),
        (10, {"keys": [{"key_id": "k1", "public_key": "MCowBQYDK2VwAyEA" + "A" * 43 + "=",
                        "server_origin": "https://api.example.test", "environment": "test",
                        "not_before_utc": "2026-01-01T00:00:00Z",
                        "not_after_utc": "2027-01-01T00:00:00Z"}]}, {"scope": FUZZ_SCOPE}),
    ],
    # The tests build the payment preview they accept piece by piece, so no literal carries it;
    # a benefits preview with its item quotes, each field of them changed in turn.
    "cashier_answers": lambda: (
        [(6, PAYMENT_PREVIEW, None)] +
        [(6, doc, None) for doc in one_field(PAYMENT_PREVIEW, PAYMENT_PREVIEW_CHANGES)] +
        [(6, doc, None) for doc in PAYMENT_PREVIEW_OTHERS] + [(9, BENEFITS_PREVIEW, None)] +
        [(9, doc, None) for doc in one_field(BENEFITS_PREVIEW, BENEFITS_CHANGES)]),
    # The captured error bodies the cap keeps carry no reasons; the API tests read these.
    "service_answers": [
        (0, {"code": "X", "message": "M",
             "details": [{"reason": "R", "suggestion": "S"}, {"reason": "L"}]},
         {"status_code": 422}),
        (0, {"code": "POS_TERMINAL_UNAVAILABLE", "message": "M",
             "details": [{"suggestion": "S"}, 7, {"reason": 5}, {"reason": "terminal_unavailable"}]},
         {"status_code": 409}),
        # A code the client words for the cashier itself.
        (0, {"code": "PERMISSION_DENIED", "message": "M"}, {"status_code": 403}),
    ] + [(3, doc, None) for doc in transfers()] + [(4, doc, None) for doc in proofs()],
    "original_records": [
        (11, {"version": 1, "status": "accepted", "operation_id": 5, "local_operation_id": "op-1",
              "operation_key": "op-1", "order_id": 9}, {"operation_key": "op-1"}),
        # The tests' final-consumption requests all go without an invoice; one asks for it.
        (16, CASH_FINAL_REQUEST_WITH_RECIPIENT, None),
    ],
}


def handmade_of(target):
    made = HANDMADE.get(target, [])
    return made() if callable(made) else made


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


# Captured inputs with one field changed to another value of its form, so the rule comparing it
# runs and not only the one reading it (a mutation seldom lands on another valid ULID, or changes
# two fields together): target: {decoder: [variant]}, a variant being the changes
# [(part, path, value)] made to the smallest captured input of that decoder (the smallest holding
# `needle` where the variant starts with ("base", needle, None)), `part` "context" (its first
# line) or "input" (the rest), `path` the keys down to the field (a text on the way that is itself
# JSON is entered, and written back canonically where it was so), `value` its new value, REMOVED,
# or a function of the captured parts giving it. Written, under the captured input's own
# selector, as variant-<decoder>-<digest>.
def source_scope(field):
    return lambda parts: parts["context"]["scope"][field]


CONFIRMED = ("base", "confirmed", None)
PREPARED = ("base", "prepared", None)
BUSINESS_ROW = ("base", '\\"business_protocol\\"', None)
CATALOG_ROW = ("base", '\\"catalog\\"', None)
SYNC_PROTOCOL = "original_fiscal_replacements_v1"
OFFLINE_PROTOCOLS = {"protocols": ["offline-original-cash-refund.v2"], "version": 1}
CASHIER_PRICING = {"capabilities": ["order.gift"], "version": 1}


def after_source(parts, path):
    """The after source's value at a dotted path of the adjustment's input."""
    value = parts["input"]["after"]
    for key in path.split("."):
        value = value[key]
    return value


VARIANTS = {
    "fiscal_service_answers": {
        # The bound registration's scope against the source's and the transition's.
        "BoundAndroidIssuerRegistration.fromResponse": [
            [("input", "scope.merchant_no", ulid("J8"))],
            [("input", "scope.restaurant_no", ulid("K2"))],
            [("input", "scope.terminal_no", "T-2")],
            [("input", "scope.environment", "production")],
            [("input", "scope.installation_no", source_scope("installation_no"))],
            [("input", "scope.installation_generation", source_scope("installation_generation")),
             ("context", "generation", source_scope("installation_generation"))],
            [("input", "scope.issuer_tax_identifier", "C87654329")],
            [("input", "issuer_transition.protocol", "spain_android_issuer_registration_v1")],
            [("input", "issuer_transition.source_installation_no", ulid("N7"))],
            [("input", "issuer_transition.target_issuer_period_no", ulid("P7"))],
            [("input", "issuer_transition.confirmed_transition_no", ulid("X7"))],
            [("input", "issuer_transition.protocol", REMOVED)],
            [("input", "issuer_transition.protocol", 1)],
            [("input", "issuer_transition", "spain_android_issuer_registration_target_v1")],
            [("input", "status", REMOVED)],
            # The bound scope refused by its own reader, after the link matched.
            [("input", "status", "pending")],
            [("input", "last_record_sequence", -1)],
            [("input", "scope.merchant_no", 7)],
            [("input", "scope.server_origin", "https://other.example.com")],
            [("context", "generation", ulid("G9"))],
        ],
    },
    "fiscal_core_answers": {
        # Each rule of the issuer identity store's reply: its keys, protocol, generation against
        # the root's and the source's, phase, the confirmed installation, and the target's own.
        "NativeFiscalIssuerIdentity.decode": [
            [CONFIRMED] + changes for changes in (
                [("input", "protocol", "spain_android_local_issuer_identity_v2")],
                [("input", "protocol", 1)],
                [("input", "generation", "not-a-ulid")],
                [("input", "generation", lambda parts: parts["input"]["target"]["root_generation"])],
                [("input", "generation",
                  lambda parts: parts["input"]["target"]["source_generation"])],
                [("input", "phase", "pending")],
                [("input", "installation_no",
                  lambda parts: parts["input"]["target"]["source_installation_no"])],
                [("input", "installation_no", None)],
                [("input", "registration_sha256", "e" * 63)],
                [("input", "registration_sha256", REMOVED)],
                [("input", "registration_sha256", REMOVED), ("input", "registration", None)],
                [("input", "target", "t")],
                [("input", "target.context_key", "c" * 63)],
                [("input", "target.context_sha256", 7)],
                [("input", "target.source_generation", "G1")],
                [("input", "target.context_sha256", REMOVED)],
                [("input", "", ["not", "a", "map"])],
                [("context", "context_key", "d" * 64)],
                [("context", "root_generation", ulid("A9"))],
            )] + [
            [PREPARED, ("input", "installation_no", ulid("G7"))],
            [PREPARED, ("input", "registration_sha256", "e" * 64)],
        ],
        # The adjustment's own rules past the plans it holds: its financial projection, each
        # refund entry against the advance it names, the sum, the final plan and the request's
        # chain (one field at a time; a change the plans' own checks catch reaches them).
        "FiscalPrepaidConsumptionAdjustmentPlan.fromCore": [
            [("input", path, value)] for path, value in (
                ("version", 2), ("quorvane", 1), ("financial", REMOVED), ("financial", "f"),
                ("financial.version", 2), ("financial.kind", "consumption"),
                ("financial.source_fingerprint", "5" * 63), ("financial.source_fingerprint", 5),
                ("financial.refunds", "r"), ("financial.refunds", []), ("financial.refunds", [1]),
                ("financial.refunds.0.kind", "refund"), ("financial.refunds.0.version", 2),
                ("financial.refunds.0.adjustment_source_fingerprint", "6" * 64),
                ("financial.refunds.0.payment_no", ulid("PAY9")),
                ("financial.refunds.0.original_document_no", ulid("ADV9")),
                ("financial.refunds.0.plan.amount_minor", 364),
                ("financial.refunds.0.plan", REMOVED), ("financial.refunds.0.extra", 1),
                ("financial.required_refund_minor", 364), ("financial.required_refund_minor", -1),
                ("financial.required_refund_minor", "363"), ("financial.final_plan", REMOVED),
                ("financial.final_plan", []), ("financial.final_plan.remaining_minor", 1),
                ("financial.final_plan.total_minor", 1), ("financial.final_plan.tax_minor", 1),
                ("financial.final_plan.lines", []), ("financial.final_plan.version", 2),
                ("financial.final_plan.kind", "final"), ("financial.final_plan.currency", "USD"),
                ("financial.final_plan.already_invoiced_minor", 1),
                ("financial.final_plan.tax_adjustment_required", True),
                ("financial.final_plan.lines.0.total_minor", 1),
                ("financial.final_plan.lines.0", REMOVED), ("financial.extra", 1),
                ("mutation", REMOVED), ("mutation.version", 2), ("before", REMOVED),
                ("before.version", 2), ("after.version", 2), ("after.tax_lines", []),
                ("after.tax_lines", [1]), ("after.tax_lines.0.tax_minor", 1),
                ("after.state.content_sha256", "a" * 64))] + [
            [("context", path, value)] for path, value in (
                ("mutation.chain.authorities", []), ("advances", []), ("advances", REMOVED),
                ("advances.0.payment_no", ulid("PAY9")), ("mutation.command.version", 2),
                ("mutation.command.expected_content_sha256", "a" * 64),
                ("mutation.command.expected_revision", 2), ("mutation.command.reason", "Other"),
                ("mutation.chain.create.operation_key", "op-create-9"),
                ("advances.0.payment.currency", "USD"), ("advances.0.payment.tip_amount_minor", 1),
                ("advances.0.refunds", "r"), ("advances.0.refunds", [1]))] + [
            [("input", "mutation.operation_type", "order.cancel_unpaid")]] + [
            # Each money fact past what the core may give, or below nothing.
            [(part, path, value)] for part, path in (
                ("input", "financial.refunds.0.plan.meal_amount_minor"),
                ("input", "financial.refunds.0.plan.tip_amount_minor"),
                ("input", "financial.refunds.0.plan.tax_minor"),
                ("input", "financial.refunds.0.plan.amount_minor"),
                ("input", "financial.refunds.0.plan.remaining_amount_minor"),
                ("input", "financial.refunds.0.plan.lines.0.tax_minor"),
                ("input", "before.state.state.draft.total_minor"),
                ("input", "after.state.state.draft.total_minor"),
                ("input", "after.state.state.draft.tax_minor"),
                ("context", "mutation.command.expected_revision"),
                ("context", "advances.0.payment.amount_minor"),
                ("context", "advances.0.payment.tip_amount_minor"),
                ("context", "advances.0.original_document.total_minor"),
                ("context", "advances.0.original_document.tax_minor"))
            for value in (-1, 18446744073709551615)] + [
            # The sources' own rules and the adjustment's checks of them, with their digests made
            # again (0x90, and what names them follows; 0xd0, nothing follows).
            [("selector", None, 0x90)] + changes for changes in (
                [], [("input", "before.state.state.revision", 2)],
                [("input", "before.state.state.source_order_operation_key", "op-create-9")],
                [("input", "after.state.state.source_order_operation_key", "op-create-9")],
                [("input", "after.state.state.status", "cancelled")],
                [("input", "before.state.state.draft.total_minor", 1)],
                [("input", "before.state.state.draft.pricing_adjustments", "p")],
                [("input", "before.state.state.revision", "1")],
                [("input", "before.invoice.lines", [])], [("input", "after.tax_lines.0.line_key", "L9")],
                # The void leaves the order's total where it was.
                [("input", "before." + part, lambda parts, part=part: after_source(parts, part))
                 for part in ("invoice", "tax_lines", "state.state.draft")])] + [
            [("selector", None, 0xd0)] + changes for changes in (
                [("input", "before.state.state.revision", 2)],
                [("input", "after.state.state.source_order_operation_key", "op-create-9")])],
        # A plan object's state, as fromPlan reads it from a plan the core or a test built: the
        # captured plans with their digest made again (0x88) or kept as they are (0xc8).
        "FiscalOriginalOrderMutationPlan.fromCore": [
            [("selector", None, 0x88)],
            [("selector", None, 0xc8)],
            [("selector", None, 0xc8), ("input", "after_content_sha256", "a" * 64)],
            [("selector", None, 0xc8), ("input", "after_content_sha256", REMOVED)],
            [("selector", None, 0xc8), ("input", "after_content_sha256", 7)],
            [("selector", None, 0x88), ("input", "state", REMOVED)],
            [("selector", None, 0x88), ("input", "state.revision", 258)],
            [("selector", None, 0x88), ("input", "state", [])],
            [("selector", None, 0x88), ("input", "", [1])],
        ],
    },
    # The kept rounding receipt read back: no object, past its budget, a member more, a field
    # its receipt refuses, and (in RAW) the same text spaced.
    "original_records": {
        "OfflineOriginalPrepaymentRoundingReceipt.fromStored": [
            [("input", "", [1])], [("input", "", "receipt")], [("input", "zz_extra", 1)],
            [("input", "amount_minor", -1)], [("input", "contract", "offline-original-shift.v1")],
            [("input", "bill_no", "B-" + "7" * 8192)], [("input", "bill_no", REMOVED)],
            [("input", "accepted_at_utc", "2025-03-01T10:00:05.500Z")],
            # Its budget counted in UTF-8: two, three and four bytes a character.
            [("input", "bill_no", "B-\u00e9\u20ac\U0001f600")]],
        # The kept fiscal receipts read back: no object, past the budget, a member more or less,
        # and a field the receipt's own reader refuses (in RAW, the same text spaced).
        "FiscalOriginalIngestedReceipt.fromStored": [
            [("input", "", [1])], [("input", "", "receipt")], [("input", "zz_extra", 1)],
            [("input", "version", REMOVED)], [("input", "invoice_number", "F-" + "7" * 4096)],
            [("input", "invoice_number", "F-" + "7" * 200)], [("input", "status", "stored")],
            [("input", "ingested_at_utc", "2025-02-30T10:00:01Z")]],
        "FiscalOriginalStoredReceipt.fromStored": [
            [("input", "", [1])], [("input", "", "receipt")], [("input", "zz_extra", 1)],
            [("input", "replayed", False)], [("input", "status", REMOVED)],
            [("input", "operation_key", "sale:" + "7" * 2048)],
            [("input", "status", "ingested")], [("input", "upload_no", "U1")],
            [("input", "received_at_utc", "2025-03-01T10:00:00.123+01:00")]],
    },
    # The authorization request's own rules behind the row's: its counters and nonce, and the
    # negotiations only some business protocols may carry (no test keeps a row with them).
    "stored_rows": {
        "SqlFiscalAuthorizationJournal.restore": [
            [BUSINESS_ROW, ("input", "requestJson.request_nonce", "x")],
            [BUSINESS_ROW, ("input", "requestJson.boot_count", -1)],
            [BUSINESS_ROW, ("input", "requestJson.elapsed_millis", 9007199254740992)],
            [BUSINESS_ROW, ("input", "requestJson.business_protocol", "original_order_v1")],
            [BUSINESS_ROW, ("input", "requestJson.business_protocol", SYNC_PROTOCOL),
             ("input", "requestJson.offline_protocols", OFFLINE_PROTOCOLS)],
            [BUSINESS_ROW, ("input", "requestJson.offline_protocols", OFFLINE_PROTOCOLS)],
            [BUSINESS_ROW, ("input", "requestJson.offline_protocols", {"version": 1})],
            [BUSINESS_ROW, ("input", "requestJson.business_protocol", "original_order_mutations_v1"),
             ("input", "requestJson.cashier_pricing", CASHIER_PRICING)],
            [CATALOG_ROW, ("input", "requestJson.cashier_pricing", CASHIER_PRICING)],
            [CATALOG_ROW, ("input", "requestJson.business_protocol", "original_order_mutations_v1"),
             ("input", "requestJson.cashier_pricing", CASHIER_PRICING)],
            [CATALOG_ROW, ("input", "requestJson.business_protocol", SYNC_PROTOCOL),
             ("input", "requestJson.cashier_pricing", {"capabilities": [], "version": 2})],
            [BUSINESS_ROW, ("context", "staff_no", "S 1"), ("input", "staffNo", "S 1"),
             ("input", "requestJson.staff_no", "S 1")],
        ],
    },
}


def changed(value, path, new):
    """`value` with the field at `path` (keys, a JSON text on the way entered) set to `new`."""
    if isinstance(value, str):
        inner = json.loads(value)
        canonical = json.dumps(inner, ensure_ascii=False, separators=(",", ":"),
                               sort_keys=True) == value
        return json.dumps(changed(inner, path, new), ensure_ascii=False, separators=(",", ":"),
                          sort_keys=canonical)
    key, rest = path[0], path[1:]
    if isinstance(value, list):
        key, value = int(key), list(value)
    else:
        value = dict(value)
    if rest:
        value[key] = changed(value[key], rest, new)
    elif new is REMOVED:
        del value[key]
    else:
        value[key] = new
    return value


def codec_value(data, at=0):
    """The value the core's standard codec wrote at `at` and where it ends (what Codec writes)."""
    def size(at):
        if data[at] < 254:
            return data[at], at + 1
        width = 2 if data[at] == 254 else 4
        return int.from_bytes(data[at + 1:at + 1 + width], "little"), at + 1 + width
    kind, at = data[at], at + 1
    if kind in (0, 1, 2):
        return {0: None, 1: True, 2: False}[kind], at
    if kind in (3, 4):
        width = 4 if kind == 3 else 8
        return int.from_bytes(data[at:at + width], "little", signed=True), at + width
    if kind == 7:
        length, at = size(at)
        return data[at:at + length].decode("utf-8", "surrogatepass"), at + length
    if kind in (12, 13):
        length, at = size(at)
        items = []
        for _ in range(length * (2 if kind == 13 else 1)):
            item, at = codec_value(data, at)
            items.append(item)
        return (items if kind == 12 else dict(zip(items[::2], items[1::2]))), at
    raise ValueError(f"codec kind {kind}")


def varied_parts(body):
    """A captured input's parts: its context line where it has one, and its input as JSON or as
    the codec's value; and how to write them again."""
    context, newline, rest = body.partition(b"\n")
    try:
        facts = json.loads(context) if newline else None
    except ValueError:
        facts = None
    if not isinstance(facts, dict):
        facts, rest = None, body
    try:
        value, write = json.loads(rest), lambda v: compact(v).encode("utf-8")
    except ValueError:
        value, end = codec_value(rest)
        if end != len(rest):
            raise ValueError("trailing bytes")
        write = lambda v: bytes(Codec().value(v).out)
    head = (lambda c: compact(c).encode("utf-8") + b"\n") if facts is not None else (lambda c: b"")
    return {"context": facts, "input": value}, lambda made: head(made["context"]) + write(
        made["input"])


def variants_of(target):
    """(selector, bytes) of each variant of the target's captured inputs (VARIANTS). A variant
    may start with ("base", needle, None), the smallest captured input holding the needle, and
    ("selector", None, byte), written under another selector of the same decoder's family."""
    out = os.path.join(ROOT, "fuzz", "corpus", target)
    for decoder, variants in VARIANTS.get(target, {}).items():
        prefix = CAPTURED_PREFIX + decoder + "-"
        bases = []
        for name in sorted(os.listdir(out)):
            if name.startswith(prefix):
                with open(os.path.join(out, name), "rb") as f:
                    bases.append(f.read())
        bases.sort(key=len)
        for changes in variants:
            needle, selector = b"", None
            while changes and changes[0][0] in ("base", "selector"):
                if changes[0][0] == "base":
                    needle = changes[0][1].encode("utf-8")
                else:
                    selector = changes[0][2]
                changes = changes[1:]
            base = next((data for data in bases if needle in data), None)
            if base is None:
                sys.exit(f"{target}: no captured input of {decoder} to vary")
            parts, write = varied_parts(base[1:])
            made = dict(parts)
            for part, path, value in changes:
                value = value(parts) if callable(value) else value
                made[part] = value if not path else changed(made[part], path.split("."), value)
            yield decoder, base[0] if selector is None else selector, write(made)


class Frame:
    """A kept catalogue as the cashier writes it (pos_catalog_cache_entry.cpp): little-endian
    numbers, texts as UTF-16 units behind a count, flags a byte, an optional a flag before."""

    def __init__(self):
        self.out = b""

    def number(self, n):
        self.out += n.to_bytes(8, "little", signed=True)
        return self

    def real(self, x):
        self.out += struct.pack("<d", x)
        return self

    def text(self, t):
        self.number(len(t.encode("utf-16-le")) // 2)
        self.out += t.encode("utf-16-le")
        return self

    def flag(self, b):
        self.out += bytes([1 if b else 0])
        return self

    def raw(self, data):
        self.number(len(data))
        self.out += data
        return self

    def items(self, values, write):
        self.number(len(values))
        for value in values:
            write(self, value)
        return self


def spec_group(frame, options):
    frame.number(11).text("Size").text("single").flag(True).number(1).number(1).flag(True)
    frame.number(2).items(options, lambda f, o: f.number(o).text("Large").number(50).flag(o == 1)
                          .number(0))


def allergen(frame, name):
    frame.text(name).text("contains").text("gluten").text("")


def combo_option(frame, _):
    frame.number(21).number(4).text("Fries").text("Crispy").number(0).real(1.5).text("")
    frame.flag(True).flag(False).items([[1, 2]], spec_group).items(["Gluten"], allergen)


def combo_group(frame, _):
    frame.number(31).text("Side").text("").text("single").flag(True).number(1).number(1)
    frame.items([0], combo_option)


def menu_item(frame, sold_out_until):
    frame.text("i1-2-3").text("c2").text("Burger").number(900).flag(True).number(800).text("New")
    frame.text("BUR").text("Burger").text("").text("https://cdn.example.test/b.png")
    frame.number(1).number(2).number(3).text("sold").real(12.0).flag(False).text("until")
    frame.flag(sold_out_until is not None)
    if sold_out_until is not None:
        frame.number(sold_out_until[0]).flag(sold_out_until[1])
    frame.items([0], lambda f, _: f.text("Vegan").text("#00ff00").text("leaf"))
    frame.items(["Gluten", "Milk"], allergen).items([[1, 2, 3]], spec_group)
    frame.items([0], combo_group)


def catalogue_frame(items=(), tables=b'{"tables":[{"id":1,"name":"T1"}]}', revalidate=True):
    """Two categories and the given items (each its sold-out-until: None, or (ms, local))."""
    frame = Frame()
    frame.out = b"quorvane-catalog-entry 2\n"
    frame.number(12).text("es").text("dine_in").number(0).number(3).text("ctx-1")
    frame.flag(revalidate)
    if revalidate:
        frame.number(1735689600000).flag(False)
    frame.raw(tables).text("EUR")
    frame.items([("__all__", "All"), ("c1", "Drinks")], lambda f, c: f.text(c[0]).text(c[1]))
    return frame.items(list(items), menu_item).out


def catalogue_frames():
    """The kept catalogue with and without items, and each way a frame is bad: another layout,
    cut short at points along it, a flag that is no flag, a count past the rest or negative, a
    byte more, tables that are no JSON or no object."""
    full = catalogue_frame([None, (1735689600000, True)])
    frames = [catalogue_frame(), catalogue_frame(revalidate=False), full,
              b"quorvane-catalog-entry 1\n" + full[25:]]
    frames += [full[:at] for at in range(26, len(full), max(1, len(full) // 24))]
    frames += [full + b"\0", catalogue_frame(tables=b"[1]"), catalogue_frame(tables=b"{"),
               catalogue_frame(tables=b"")]
    head = 25 + 8 + (8 + 4) + (8 + 14) + 8 + 8 + (8 + 10)
    bad_flag = bytearray(full)
    bad_flag[head] = 2
    negative = bytearray(full)
    negative[25 + 8:25 + 16] = (-1).to_bytes(8, "little", signed=True)
    huge = bytearray(full)
    huge[25 + 8:25 + 16] = (1 << 40).to_bytes(8, "little")
    return frames + [bytes(bad_flag), bytes(negative), bytes(huge)]


def stored_pairing_seeds():
    """The stored pairing's texts as its tests read them (a canonical one, the same spaced,
    reordered, escaped or trailed, no object, no JSON, a key twice), and the kept receipts the
    business tests stored (original_records' captured fromStored), behind their budget."""
    def bound(text, not_object=True, budget=65536):
        return (compact({"budget": budget, "not_object": not_object}) + "\n").encode() + text

    texts = [b'{"a":1,"b":"x"}', b'{"a": 1,"b":"x"}', b'{"b":"x","a":1}', b'{"a":1,"b":"x"} ',
             b'{"a":1,"b":"\\u0078"}', b'{"a":1.0,"b":"x"}', b'{"a":1,"b":"x"', b'{"a":1,"a":1}',
             b'{}', b'[1]']
    seeds = [bound(text) for text in texts]
    seeds += [bound(b"[1]", False), bound(b'{"a":1,"b":"x"}', budget=4)]
    folder = os.path.join(ROOT, "fuzz", "corpus", "original_records")
    kept = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.startswith(CAPTURED_PREFIX) and ".fromStored-" in name:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()[1:]
            if data.startswith(b"{") and b"\n" not in data:
                kept.append(data)
    return seeds + [bound(data) for data in sorted(kept, key=len)[:24]]


def spaced_stored(decoder):
    """The captured kept texts of a decoder with a space after their first member's name: the
    same values, no longer their canonical text."""
    folder = os.path.join(ROOT, "fuzz", "corpus", "original_records")
    prefix = CAPTURED_PREFIX + decoder + "-"
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.startswith(prefix):
            with open(os.path.join(folder, name), "rb") as f:
                yield f.read()[1:].replace(b'":', b'": ', 1)


# Whole inputs in a form of their own (no JSON), each under its decoder's selector.
RAW = {"cashier_answers": [(13, lambda frame=frame: frame) for frame in catalogue_frames()],
       # An error page that is no JSON, behind its status.
       "service_answers": [(0, lambda: b'{"status_code":502}\n<html>Bad gateway</html>'),
                           # No answer at all: the network's own message.
                           (0, lambda: b'{"status_code":0}\n')],
       "stored_rows": [(7, lambda seed=seed: seed) for seed in stored_pairing_seeds()],
       "original_records": [(selector, lambda seed=seed: seed) for selector, decoder in (
           (0x88, "OfflineOriginalPrepaymentRoundingReceipt.fromStored"),
           (0x8d, "FiscalOriginalIngestedReceipt.fromStored"),
           (0x8e, "FiscalOriginalStoredReceipt.fromStored"))
           for seed in list(spaced_stored(decoder))[:2]]}


class Codec:
    """The core's standard codec (embedding/channels/standard_codec.cpp), writing only."""

    def __init__(self):
        self.out = bytearray()

    def size(self, n):
        if n < 254:
            self.out.append(n)
        elif n <= 0xffff:
            self.out += bytes([254]) + n.to_bytes(2, "little")
        else:
            self.out += bytes([255]) + n.to_bytes(4, "little")

    def align(self, to):
        while len(self.out) % to:
            self.out.append(0)

    def value(self, v):
        if v is None:
            self.out.append(0)
        elif v is True or v is False:
            self.out.append(1 if v else 2)
        elif isinstance(v, int) and -2**31 <= v < 2**31:
            self.out += bytes([3]) + v.to_bytes(4, "little", signed=True)
        elif isinstance(v, int) and -2**63 <= v < 2**63:
            self.out += bytes([4]) + v.to_bytes(8, "little", signed=True)
        elif isinstance(v, (int, float)):
            self.out.append(6)
            self.align(8)
            self.out += struct.pack("<d", float(v))
        elif isinstance(v, str):
            data = v.encode("utf-8", "surrogatepass")
            self.out.append(7)
            self.size(len(data))
            self.out += data
        elif isinstance(v, bytes):
            self.out.append(8)
            self.size(len(v))
            self.out += v
        elif isinstance(v, list):
            self.out.append(12)
            self.size(len(v))
            for item in v:
                self.value(item)
        else:
            self.out.append(13)
            self.size(len(v))
            for key, item in v.items():
                self.value(key)
                self.value(item)
        return self


def codec_seeds(vectors):
    """Each vector as a message, a method call naming it and a successful reply carrying it,
    and the typed lists and error reply the vectors never hold."""
    for vector in vectors:
        value = json.loads(vector)
        yield bytes([0]) + Codec().value(value).out
        yield bytes([1]) + Codec().value("fiscal.call").value(value).out
        yield bytes([2, 0]) + Codec().value(value).out
    typed = Codec()
    typed.out += bytes([12, 3])
    for kind, form, values in ((9, "<i", [7, -7]), (10, "<q", [-1]), (11, "<d", [0.5])):
        typed.out.append(kind)
        typed.size(len(values))
        typed.align(struct.calcsize(form))
        for v in values:
            typed.out += struct.pack(form, v)
    yield bytes([0]) + typed.out
    yield bytes([2, 1]) + Codec().value("E_CORE").value("refused").value({"k": [1, 2]}).out
    yield bytes([2])
    # Each rule of an error reply and a call: the code, the message, a stack trace after the
    # details (a text, none, another kind, more behind it), another envelope, bytes past the end.
    error = Codec().value("E_CORE").value("refused").value(None).out
    for tail in (Codec().value("at core.rs:1").out, Codec().value(None).out,
                 Codec().value(7).out, Codec().value("trace").value(1).out):
        yield bytes([2, 1]) + error + tail
    yield bytes([2, 1]) + Codec().value("E_CORE").value(None).value(None).out
    yield bytes([2, 1]) + Codec().value("E_CORE").value(5).value(None).out
    yield bytes([2, 1]) + Codec().value(9).value("refused").value(None).out
    yield bytes([2, 3]) + Codec().value(None).out
    yield bytes([2, 0]) + Codec().value(1).value(2).out
    yield bytes([1]) + Codec().value(7).value(None).out
    yield bytes([1]) + Codec().value("fiscal.call").value(None).value(1).out


def target_binary(target):
    build = os.environ.get("QUORVANE_FUZZ_BUILD_DIR", os.path.join(ROOT, "build-fuzz"))
    binary = os.path.join(build, "fuzz", "fuzz_" + target)
    return binary if os.access(binary, os.X_OK) else None


def accepted_offers(target, offers):
    """The keys of the offers [(key, selector, bytes)] the target's decoder accepts; None without
    a built target."""
    binary = target_binary(target)
    if binary is None:
        return None
    accepted = set()
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for number, (key, selector, data) in enumerate(offers):
            path = os.path.join(folder, str(number))
            with open(path, "wb") as f:
                f.write(bytes([selector]) + data)
            files[path] = key
        pending = list(files)
        env = dict(os.environ, QUORVANE_FUZZ_TRACE="1")
        while pending:
            # One process for many inputs; an input that ends it is a finding, reported and
            # passed over.
            run = subprocess.run([binary] + pending[:2000], env=env, capture_output=True,
                                 text=True, errors="replace")
            current, done = None, set()
            for line in run.stderr.splitlines():
                if line.startswith("Running: "):
                    current = line[len("Running: "):]
                elif line.startswith("Executed ") and current:
                    done.add(current)
                elif line == "accepted" and current:
                    accepted.add(files[current])
            rest = [path for path in pending[:2000] if path not in done]
            if run.returncode != 0 and rest:
                print(f"{target}: input {files[rest[0]]} ends the target (a finding)",
                      file=sys.stderr)
                rest = rest[1:]
            pending = rest + pending[2000:]
    return accepted


def adding_coverage(target, offers):
    """The keys of the offers [(key, selector, bytes)] libFuzzer's merge keeps: together they
    reach every edge and feature the offers reach. None without a built target."""
    binary = target_binary(target)
    if binary is None:
        return None
    with tempfile.TemporaryDirectory() as given, tempfile.TemporaryDirectory() as kept:
        names = {}
        for number, (key, selector, data) in enumerate(offers):
            seed = bytes([selector]) + data
            with open(os.path.join(given, str(number)), "wb") as f:
                f.write(seed)
            names.setdefault(hashlib.sha1(seed).hexdigest(), []).append(key)
        subprocess.run([binary, "-merge=1", kept, given], capture_output=True)
        return {key for name in os.listdir(kept) for key in names.get(name, [])}


def accepting(target, vectors, selectors):
    """For each vector, the selectors whose decoder accepts it; None without a built target."""
    offers = [((index, selector), selector, vector.encode("utf-8"))
              for index, vector in enumerate(vectors) for selector in selectors]
    accepted = accepted_offers(target, offers)
    if accepted is None:
        return None
    found = collections.defaultdict(list)
    for index, selector in sorted(accepted):
        found[index].append(selector)
    return found


def write_captured(target, out, captured):
    """The captured inputs the target accepts, each under its decoder's selector; without a
    built target, all of them. Per decoder: (kept, offered)."""
    offers = [((decoder, number), selector, data)
              for number, (decoder, selector, data) in enumerate(captured)]
    accepted = accepted_offers(target, offers)
    counts = collections.defaultdict(lambda: [0, 0])
    for key, selector, data in offers:
        counts[key[0]][1] += 1
        if accepted is not None and key not in accepted:
            continue
        counts[key[0]][0] += 1
        seed = bytes([selector]) + data
        name = CAPTURED_PREFIX + key[0] + "-" + hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)
    return counts


def sources(paths):
    for path in paths:
        full = os.path.join(ROOT, path)
        for folder, _, files in os.walk(full):
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".json")):
                    yield os.path.join(folder, name)


STRING = r'"(?:[^"\\\n]|\\.)*"'


def cpp_string(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


class BraceReader:
    """Reads one nlohmann brace list whose leaves are literals; None for anything else."""

    TOKEN = re.compile(r'\s*(' + STRING + r'|-?\d+|true|false|nullptr|Json::array\(\{|'
                       r'Json::array\(\)|Json::object\(\)|Json\(\)|'
                       r"std::string\(\d+, '.'\)|k[A-Z]\w*|\{|\}|\)|,)")

    def __init__(self, text, constants=None):
        self.text, self.at, self.constants = text, 0, constants or {}

    def token(self):
        match = self.TOKEN.match(self.text, self.at)
        if not match:
            raise ValueError
        self.at = match.end()
        return match.group(1)

    def value(self, token=None):
        token = token or self.token()
        if token == "{":
            return self.items("}")
        if token == "Json::array({":
            items = self.items("}")
            if self.token() != ")":
                raise ValueError
            return ("array", items)
        if token == "Json::array()":
            return ("array", [])
        if token == "Json::object()":
            return ("object", [])
        if token == "Json()" or token == "nullptr":
            return None
        if token in ("true", "false"):
            return token == "true"
        if token.startswith('"'):
            text = cpp_string(token)
            if text is None:
                raise ValueError
            return text
        if re.fullmatch(r"-?\d+", token):
            return int(token)
        repeated = re.fullmatch(r"std::string\((\d+), '(.)'\)", token)
        if repeated:
            return repeated.group(2) * int(repeated.group(1))
        if token in self.constants:
            return self.constants[token]
        raise ValueError

    def items(self, close):
        items = []
        token = self.token()
        while token != close:
            items.append(self.value(token))
            token = self.token()
            if token == ",":
                token = self.token()
        return ("list", items)


def to_json(value):
    if isinstance(value, tuple):
        kind, items = value
        items = [to_json(v) for v in items]
        if kind == "list" and items and all(
                isinstance(v, list) and len(v) == 2 and isinstance(v[0], str) for v in items):
            return {k: v for k, v in items}
        if kind == "object":
            return {}
        return items
    return value


# Named texts and numbers of the tests (`const std::string kX = "..."`), which fixtures use.
CONSTANT = re.compile(r'\b(k[A-Z]\w*)\s*=\s*(?:QStringLiteral\()?(' + STRING + r'|-?\d+)\)?\s*;')


def constants_of(paths):
    constants = {}
    for path in sources(paths):
        text = open(path, encoding="utf-8", errors="replace").read()
        for match in CONSTANT.finditer(text):
            value = match.group(2)
            constants.setdefault(match.group(1),
                                 int(value) if value[0] != '"' else cpp_string(value))
    return {k: v for k, v in constants.items() if v is not None}


def seeds_of(path, constants):
    text = open(path, encoding="utf-8", errors="replace").read()
    if path.endswith(".json"):
        yield text.strip()
        return
    for match in re.finditer(r'R"\((.*?)\)"', text, re.S):
        yield match.group(1)
    for match in re.finditer(STRING, text):
        literal = cpp_string(match.group(0))
        if literal and literal[:1] in "{[":
            yield literal
    for match in re.finditer(r'\{\{"', text):
        reader = BraceReader(text, constants)
        reader.at = match.start() + 1
        try:
            value = to_json(reader.value("{"))
        except (ValueError, RecursionError):
            continue
        if isinstance(value, (dict, list)) and value:
            yield json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def pinned_of(target):
    for path, name, selector in PINNED.get(target, []):
        text = open(os.path.join(ROOT, path), encoding="utf-8").read()
        match = re.search(r"\b" + name + r'\s*=\s*R"\((.*?)\)"', text, re.S)
        if not match:
            sys.exit(f"{path}: no raw text {name}")
        json.loads(match.group(1))
        yield match.group(1), selector


def write_seed(out, data):
    with open(os.path.join(out, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


# target: the product folders whose field names make its dictionary
DICTIONARIES = {
    "fiscal_json_read": [],
    "fiscal_json_round_trip": [],
    "fiscal_core_answers": ["apps/pos/shared/fiscal/domain"],
    "fiscal_service_answers": ["apps/pos/shared/fiscal/domain"],
    "original_records": ["apps/pos/shared/business/domain"],
    "offline_conflicts": ["apps/pos/features/offline_sync/domain"],
    "cashier_answers": ["apps/pos/features/checkout/domain", "apps/pos/features/cashier/domain",
                        "apps/pos/features/refunds/domain"],
    "escpos_print_payload": ["apps/pos/shared/printing/data", "apps/pos/shared/printing/domain"],
    "core_codec": [],
    "stored_rows": ["apps/pos/shared/business/data", "apps/pos/shared/fiscal/data"],
    "feature_journals": ["apps/pos/features/auth/domain", "apps/pos/features/shifts/domain",
                         "apps/pos/features/checkout/domain",
                         "apps/pos/features/bill_adjustment/domain"],
    "service_answers": ["apps/pos/features/auth/domain", "apps/pos/features/update/domain",
                        "apps/pos/features/manual_transfer/domain", "apps/pos/shared/data/api"],
}
JSON_TOKENS = ['"{"', '"}"', '"["', '"]"', '":"', '","', '"\\""', '"true"', '"false"',
               '"null"', '"-"', '"0"', '"9007199254740991"', '"9223372036854775807"',
               '"18446744073709551616"', '"1e400"', '"0.5"', r'"\\u0000"', r'"\\ud800\\udc00"',
               r'"\\ud800"', '"\\xef\\xbb\\xbf"', '"\\xed\\xa0\\x80"', '"\\xf4\\x90"']


def write_dictionary(target, paths):
    names = set()
    for path in sources(paths):
        if not path.endswith(".cpp"):
            continue
        text = open(path, encoding="utf-8", errors="replace").read()
        for match in re.finditer(STRING, text):
            literal = cpp_string(match.group(0))
            if literal and re.fullmatch(r"[A-Za-z][A-Za-z0-9_.:-]{1,60}", literal):
                names.add(literal)
    lines = list(JSON_TOKENS) + ['"\\"%s\\""' % name for name in sorted(names)]
    os.makedirs(os.path.join(ROOT, "fuzz", "dict"), exist_ok=True)
    with open(os.path.join(ROOT, "fuzz", "dict", target + ".dict"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    args = sys.argv[1:]
    captured_folder = None
    if args[:1] == ["--captured"]:
        if len(args) < 2:
            sys.exit("--captured needs the folder QUORVANE_FUZZ_CAPTURE named")
        captured_folder, args = args[1], args[2:]
    chosen = args or list(TARGETS)
    unknown = [name for name in chosen if name not in TARGETS]
    if unknown:
        sys.exit(f"unknown target {unknown[0]} (one of: {' '.join(TARGETS)})")
    captured = captured_of(captured_folder) if captured_folder else {}
    for target in chosen:
        write_dictionary(target, DICTIONARIES[target])
    for target in chosen:
        paths, selectors, cap = TARGETS[target]
        pinned = list(pinned_of(target))
        found = []
        constants = constants_of(paths)
        for path in sources(paths):
            for seed in seeds_of(path, constants):
                try:
                    json.loads(seed)
                except ValueError:
                    continue
                if seed not in found and len(seed) <= 16384 and all(seed != p for p, _ in pinned):
                    found.append(seed)
        out = os.path.join(ROOT, "fuzz", "corpus", target)
        os.makedirs(out, exist_ok=True)
        for old in os.listdir(out):
            # Captured seeds stay unless new ones are folded in.
            if captured_folder or not old.startswith(CAPTURED_PREFIX):
                os.remove(os.path.join(out, old))
        if captured.get(target):
            counts = write_captured(target, out, captured[target])
            print(f"{target}: captured kept/offered " + ", ".join(
                f"{decoder} {kept}/{offered}" for decoder, (kept, offered) in sorted(counts.items())),
                file=sys.stderr)
        if target == "core_codec":
            seeds = list(codec_seeds([seed for seed in found if len(seed) <= 2048][:cap]))
            for seed in seeds:
                write_seed(out, seed)
            print(f"{target}: {len(seeds)} seeds", file=sys.stderr)
            continue
        handmade = [((compact(context) + "\n" if context else "") + compact(value), selector)
                    for selector, value, context in handmade_of(target)]
        accepted = None if selectors is None else accepting(
            target, found + [text for text, _ in handmade], selectors)
        written = 0
        if selectors is None:
            for seed in found[:cap]:
                write_seed(out, seed.encode("utf-8"))
                written += 1
        else:
            # A vector under each decoder that accepts it (a lenient reader that takes most of
            # them gets no more than its share of the cap, and the vectors that reach further
            # into it come first), then the others once each under the selectors in turn (the
            # fuzzer crosses them over itself).
            taken = set()
            share = collections.Counter()
            if accepted is not None:
                offered = [(index, selector) for index in sorted(accepted) if index < len(found)
                           for selector in accepted[index]]
                further = adding_coverage(target, [(offer, offer[1], found[offer[0]].encode("utf-8"))
                                                   for offer in offered]) or set()
                offered.sort(key=lambda offer: offer not in further)
                for index, selector in offered:
                    if written < cap and share[selector] < max(1, cap // len(selectors)):
                        write_seed(out, bytes([selector]) + found[index].encode("utf-8"))
                        written += 1
                        share[selector] += 1
                        taken.add(index)
            rest = [seed for index, seed in enumerate(found) if index not in taken]
            for index, seed in enumerate(rest[:max(0, cap - written)]):
                write_seed(out, bytes([selectors[index % len(selectors)]]) + seed.encode("utf-8"))
                written += 1
        for seed, selector in pinned + handmade:
            write_seed(out, bytes([selector]) + seed.encode("utf-8"))
        for selector, make in RAW.get(target, []):
            write_seed(out, bytes([selector]) + make())
        for decoder, selector, data in variants_of(target):
            seed = bytes([selector]) + data
            name = "variant-" + decoder + "-" + hashlib.sha1(seed).hexdigest()[:16]
            with open(os.path.join(out, name), "wb") as f:
                f.write(seed)
        if accepted is None:
            probe = "no built target to offer them to"
        else:
            per = collections.Counter(sel for sels in accepted.values() for sel in sels)
            probe = "accepted per selector " + (
                ", ".join(f"{sel:#x}: {n}" for sel, n in sorted(per.items())) or "none")
            missed = [text for index, (text, _) in enumerate(handmade)
                      if len(found) + index not in accepted]
            if missed:
                print(f"{target}: a written-out document is refused: {missed[0][:80]}",
                      file=sys.stderr)
        print(f"{target}: {len(found)} vectors, {written} seeds, {len(pinned)} pinned, "
              f"{len(handmade)} written out; {probe}", file=sys.stderr)


if __name__ == "__main__":
    main()
