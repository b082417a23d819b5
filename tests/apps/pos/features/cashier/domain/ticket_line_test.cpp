/*
 * Checks ticket-line arithmetic, merge keys, line ids, repeat orders, spec selection rules and
 * catalogue renaming. Money results are compared with literals and with a small big-integer type
 * that cannot overflow, which gives the clamped 64-bit answers an independent reference. Builder
 * functions supply lines, options and a menu item, and tests copy these and change a few fields.
 * The repeat-order tests depend on the submitted line fitting the sample menu item, so the two
 * builders have to be changed together.
 */
#include "apps/pos/features/cashier/domain/ticket_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "apps/pos/features/cashier/domain/ticket_line_catalog.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Exact signed integers (sign and base-2^32 magnitude) for the reference arithmetic.
class Exact {
 public:
  // Negating through the unsigned type gives kMin its magnitude of 2^63, where -value would
  // overflow. Zero leaves the vector empty, which is the one form of zero the other methods
  // expect.
  Exact(qint64 value) : negative_(value < 0) {  // NOLINT: implicit on purpose
    std::uint64_t m = negative_ ? ~std::uint64_t(value) + 1 : std::uint64_t(value);
    while (m) {
      mag_.push_back(std::uint32_t(m));
      m >>= 32;
    }
  }

  // Long multiplication in base 2^32, lowest digit first. The product of an m-digit and an n-digit
  // number fits in m + n digits, so the vector is sized once and the carry cannot run past its
  // end.
  friend Exact operator*(const Exact& a, const Exact& b) {
    Exact out(0);
    out.mag_.assign(a.mag_.size() + b.mag_.size(), 0);
    for (size_t i = 0; i < a.mag_.size(); ++i) {
      std::uint64_t carry = 0;
      // The loop goes on past the last digit of b while a carry is left. The sum cannot overflow:
      // (2^32-1)^2 plus two values of at most 2^32-1 is at most 2^64-1.
      for (size_t j = 0; j < b.mag_.size() || carry; ++j) {
        const std::uint64_t cur = out.mag_[i + j] + carry +
                                  (j < b.mag_.size() ? std::uint64_t(a.mag_[i]) * b.mag_[j] : 0);
        out.mag_[i + j] = std::uint32_t(cur);
        carry = cur >> 32;
      }
    }
    out.negative_ = a.negative_ != b.negative_;
    out.trim();
    return out;
  }

  // Equal signs add the magnitudes. Otherwise the smaller magnitude is taken from the larger,
  // whose sign the result gets: 5 + -8 subtracts 5 from 8 and gives -3.
  friend Exact operator+(const Exact& a, const Exact& b) {
    if (a.negative_ == b.negative_) {
      Exact out = addMagnitudes(a, b);
      out.negative_ = a.negative_;
      out.trim();
      return out;
    }
    const bool aBigger = compareMagnitudes(a, b) >= 0;
    Exact out = aBigger ? subtractMagnitudes(a, b) : subtractMagnitudes(b, a);
    out.negative_ = aBigger ? a.negative_ : b.negative_;
    out.trim();
    return out;
  }

  // The value divided by 1000, halves away from zero.
  Exact roundedThousandths() const {
    Exact out = *this;
    // Half the divisor is added to the magnitude, not to the signed value, so both signs round
    // outwards: -1500 becomes 2000, then 2, then -2, while 499 becomes 999 and then 0.
    out = addMagnitudes(out, Exact(500));
    // addMagnitudes returns a non-negative result, so the sign has to be put back.
    out.negative_ = negative_;
    std::uint64_t remainder = 0;
    // Long division from the highest digit down. The remainder stays below 1000, so cur / 1000
    // fits in 32 bits.
    for (size_t i = out.mag_.size(); i-- > 0;) {
      const std::uint64_t cur = (remainder << 32) | out.mag_[i];
      out.mag_[i] = std::uint32_t(cur / 1000);
      remainder = cur % 1000;
    }
    out.trim();
    return out;
  }

  // Relies on trimmed digits: with no leading zeros, more than two digits means a magnitude of at
  // least 2^64, which is out of range for either sign.
  qint64 clamped() const {
    if (mag_.size() > 2) return negative_ ? kMin : kMax;
    std::uint64_t m = 0;
    for (size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
    // A magnitude of exactly 2^63 is kMin itself and takes the clamping branch, so the negation
    // only sees values up to kMax.
    if (negative_) return m > std::uint64_t(kMax) ? kMin : -qint64(m);
    return m > std::uint64_t(kMax) ? kMax : qint64(m);
  }

 private:
  // Both operands must be trimmed, because the longer one counts as larger without a look at its
  // digits.
  static int compareMagnitudes(const Exact& a, const Exact& b) {
    if (a.mag_.size() != b.mag_.size()) return a.mag_.size() < b.mag_.size() ? -1 : 1;
    for (size_t i = a.mag_.size(); i-- > 0;)
      if (a.mag_[i] != b.mag_[i]) return a.mag_[i] < b.mag_[i] ? -1 : 1;
    return 0;
  }
  static Exact addMagnitudes(const Exact& a, const Exact& b) {
    Exact out(0);
    std::uint64_t carry = 0;
    for (size_t i = 0; i < std::max(a.mag_.size(), b.mag_.size()) || carry; ++i) {
      // The 64-bit carry comes first, which makes the whole sum 64 bits wide. Adding the two
      // 32-bit digits first would wrap and lose the carry.
      const std::uint64_t cur =
          carry + (i < a.mag_.size() ? a.mag_[i] : 0) + (i < b.mag_.size() ? b.mag_[i] : 0);
      out.mag_.push_back(std::uint32_t(cur));
      carry = cur >> 32;
    }
    return out;
  }
  // Needs big >= small, or the last borrow would be lost. The result can have leading zero digits,
  // as in 2^32 - 1, so the caller trims it.
  static Exact subtractMagnitudes(const Exact& big, const Exact& small) {
    Exact out(0);
    std::int64_t borrow = 0;
    for (size_t i = 0; i < big.mag_.size(); ++i) {
      std::int64_t cur = std::int64_t(big.mag_[i]) - borrow -
                         std::int64_t(i < small.mag_.size() ? small.mag_[i] : 0);
      borrow = cur < 0;
      if (cur < 0) cur += std::int64_t(1) << 32;
      out.mag_.push_back(std::uint32_t(cur));
    }
    return out;
  }
  // Removes leading zero digits, which compareMagnitudes and clamped depend on.
  void trim() {
    while (!mag_.empty() && mag_.back() == 0) mag_.pop_back();
    // Zero has no sign, so 0 x -5 does not stay marked as negative.
    if (mag_.empty()) negative_ = false;
  }

  bool negative_ = false;
  std::vector<std::uint32_t> mag_;
};

// The quantity comes before the delta here, the reverse of the order in TicketLineOption. Swapping
// them still compiles, as both are qint64.
TicketLineOption lineOption(qint64 id, qint64 quantity, qint64 delta, qint64 group = 0) {
  return {group, id, QStringLiteral("Option %1").arg(id), delta, quantity};
}

// The fixed ids 1, 901 and 55 turn up again in the expected merge keys and line ids, so changing
// them here breaks those literals.
TicketComboSelection comboChoice(qint64 delta, double componentQuantity, qint64 quantity,
                                 QList<TicketLineOption> options = {}) {
  TicketComboSelection s;
  s.comboGroupId = 1;
  s.comboOptionId = 901;
  s.componentMenuItemId = 55;
  s.groupName = QStringLiteral("Main");
  s.name = QStringLiteral("Burger");
  s.priceDeltaMinor = delta;
  s.componentQuantity = componentQuantity;
  s.quantity = quantity;
  s.options = std::move(options);
  return s;
}

Exact exactOptions(const QList<TicketLineOption>& options) {
  Exact sum(0);
  // The quantity turns into an Exact through the implicit constructor, so kMax x kMax is held in
  // full.
  for (const TicketLineOption& o : options) sum = sum + Exact(o.priceDeltaMinor) * o.quantity;
  return sum;
}

// An integral double exactly: its 53-bit mantissa times a power of two.
Exact exactOfIntegral(double value) {
  // Below 9.0e18 an integral double fits in qint64 and converts without loss. Larger values would
  // make the cast undefined.
  if (std::fabs(value) < 9.0e18) return Exact(qint64(value));
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);
  // frexp returns a mantissa in [0.5, 1), and scaling it by 2^53 makes it a whole number. The loop
  // then restores the rest of the exponent: 1e33 has exponent 110, so it is doubled 57 times.
  Exact out(qint64(std::ldexp(mantissa, 53)));
  for (int i = 0; i < exponent - 53; ++i) out = out * 2;
  return out;
}

qint64 exactComboDelta(const TicketComboSelection& s, qint64 lineQuantity) {
  const Exact factor = exactOfIntegral(std::round(s.componentQuantity * 1000.0));
  const Exact product =
      (Exact(s.priceDeltaMinor) + exactOptions(s.options)) * factor * s.quantity * lineQuantity;
  return product.roundedThousandths().clamped();
}

TEST(TicketLineMoneyTest, ComboDeltasMatchExactArithmetic) {
  // The rows near the limits also pin where clamping may happen. With kMin as delta and an option
  // worth kMax x kMax the answer is kMax; clamping the option total before adding the delta would
  // give -1.
  struct Case {
    qint64 delta;
    double componentQuantity;
    qint64 selectionQuantity;
    qint64 lineQuantity;
    QList<TicketLineOption> options;
    qint64 expected;
  } cases[] = {
      {150, 0.5, 1, 3, {}, 225},
      {1, 0.5, 1, 1, {}, 1},        // half away from zero
      {-1, 0.5, 1, 1, {}, -1},      // and on the negative side
      {3, 0.5, 1, 1, {}, 2},        // 1.5
      {-3, 0.5, 1, 1, {}, -2},      // -1.5
      {3000, 0.0014, 1, 1, {}, 3},  // the factor is rounded first: 1.4 -> 1
      {100, 1.25, 2, 3, {lineOption(5, 2, 10)}, 900},
      {-200, 1, 1, 2, {lineOption(5, 1, 50)}, -300},
      {0, 2, 3, 4, {lineOption(5, 3, -7)}, -504},
      {kMax, 1, 1, 1, {}, kMax},
      {kMax, 1, 1, 2, {}, kMax},  // clamped, not wrapped
      {kMin, 1, 1, 1, {}, kMin},
      {kMin, 1, 2, 1, {}, kMin},
      {kMin, 0.001, 1, 1, {}, kMin / 1000 - 1},  // -9223372036854775.808 -> ...776
      {kMax, 1e30, kMax, kMax, {}, kMax},        // factor itself clamps
      {kMax, 1, 1, 1, {lineOption(1, kMax, kMax)}, kMax},
      {kMin, 1, 1, 1, {lineOption(1, kMax, kMax)}, kMax},
      {7, 0, 5, 5, {}, 0},
  };
  for (const Case& c : cases) {
    const TicketComboSelection s =
        comboChoice(c.delta, c.componentQuantity, c.selectionQuantity, c.options);
    SCOPED_TRACE(testing::Message() << c.delta << " x " << c.componentQuantity << " x "
                                    << c.selectionQuantity << " x " << c.lineQuantity);
    EXPECT_EQ(s.deltaMinorForQuantity(c.lineQuantity), c.expected);
    // The literal and the reference are both checked, so a mistake in Exact cannot hide one in the
    // tested code.
    EXPECT_EQ(s.deltaMinorForQuantity(c.lineQuantity), exactComboDelta(s, c.lineQuantity));
    EXPECT_EQ(s.unitDeltaMinor(), s.deltaMinorForQuantity(1));
  }
}

TEST(TicketLineMoneyTest, SubtotalsAndDueAmounts) {
  TicketLine plain;
  plain.quantity = 3;
  plain.unitPriceMinor = 250;
  // Gives a unit of 250 + 2 x 50 - 20 = 330, hence the subtotal of 990 for three.
  plain.options = {lineOption(1, 2, 50), lineOption(2, 1, -20)};
  TicketLine withCombo = plain;
  // For the line quantity of 3 these add 150 x 0.5 x 3 = 225 and -33 x 1 x 2 x 3 = -198.
  withCombo.comboSelections = {comboChoice(150, 0.5, 1), comboChoice(-33, 1, 2)};
  TicketLine snapshot = withCombo;
  // Both stored totals are set, so the row shows that the snapshot is used ahead of the preview,
  // and the preview ahead of the computed sum.
  snapshot.snapshotTotalMinor = 4321;
  snapshot.previewSubtotalMinor = 1;
  TicketLine preview = withCombo;
  preview.previewSubtotalMinor = 777;
  TicketLine gift = plain;
  // A gift keeps its subtotal of 990; only the due amount drops to 0.
  gift.isGift = true;
  gift.discountMinor = 100;
  TicketLine overDiscounted = plain;
  overDiscounted.discountMinor = 5000;
  TicketLine huge;
  huge.quantity = kMax;
  huge.unitPriceMinor = kMax;
  TicketLine hugeNegative = huge;
  hugeNegative.unitPriceMinor = kMin;

  // The due amount does not go below zero: a discount of 5000 on 990 gives 0, and so does a
  // subtotal of kMin.
  struct Case {
    const char* name;
    TicketLine line;
    qint64 subtotal;
    qint64 due;
  } cases[] = {
      {"options", plain, 990, 990},
      {"combos", withCombo, 990 + 225 - 198, 990 + 225 - 198},
      {"snapshot wins", snapshot, 4321, 4321},
      {"preview", preview, 777, 777},
      {"gift", gift, 990, 0},
      {"discount beyond the subtotal", overDiscounted, 990, 0},
      {"saturates high", huge, kMax, kMax},
      {"saturates low", hugeNegative, kMin, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line.subtotalMinor(), c.subtotal);
    EXPECT_EQ(c.line.dueMinor(), c.due);
  }
  // Against exact arithmetic: q x (unit + options) + the combo deltas.
  const Exact exact = Exact(withCombo.quantity) *
                          (Exact(withCombo.unitPriceMinor) + exactOptions(withCombo.options)) +
                      Exact(exactComboDelta(withCombo.comboSelections[0], 3)) +
                      Exact(exactComboDelta(withCombo.comboSelections[1], 3));
  // The combo deltas are rounded for the full line quantity and then added. Rounding per unit
  // would differ: three times 0.5 is 1.5 and gives 2, but three rounded halves give 3.
  EXPECT_EQ(withCombo.subtotalMinor(), exact.clamped());
}

TEST(TicketLineTest, CopyWithDropsTheQuoteWhenQuantityOrOptionsChange) {
  TicketLine line;
  line.id = QStringLiteral("m1");
  line.quantity = 2;
  line.unitPriceMinor = 100;
  line.previewSubtotalMinor = 150;
  line.discountReason = QStringLiteral("vip");
  line.giftReasonCode = QStringLiteral("staff");
  line.giftReason = QStringLiteral("birthday");

  // An edit that touches neither quantity nor options keeps the quoted 150, as the quote still
  // describes the same purchase.
  EXPECT_EQ(line.copyWith({.name = QStringLiteral("x")}).previewSubtotalMinor, 150);
  EXPECT_EQ(line.copyWith({.previewSubtotalMinor = 120}).previewSubtotalMinor, 120);
  // A new quantity drops the quote even when the same call supplies one.
  EXPECT_FALSE(line.copyWith({.quantity = 3, .previewSubtotalMinor = 120}).previewSubtotalMinor);
  const TicketLine reoptioned = line.copyWith({.options = QList{lineOption(1, 1, 5)}});
  EXPECT_FALSE(reoptioned.previewSubtotalMinor);
  // With the quote gone the subtotal is computed again: 2 x (100 + 5).
  EXPECT_EQ(reoptioned.subtotalMinor(), 210);
  EXPECT_EQ(line.copyWith({.quantity = 3}).subtotalMinor(), 300);

  // A clear flag beats a new value passed in the same call, and clearGiftReason empties both the
  // gift code and the gift text.
  const TicketLine cleared = line.copyWith({.discountReason = QStringLiteral("new"),
                                            .clearDiscountReason = true,
                                            .clearGiftReason = true});
  EXPECT_TRUE(cleared.discountReason.isEmpty());
  EXPECT_TRUE(cleared.giftReasonCode.isEmpty());
  EXPECT_TRUE(cleared.giftReason.isEmpty());
  EXPECT_EQ(cleared.id, line.id);
}

TEST(TicketLineTest, DisplayTexts) {
  TicketLine line;
  line.specText = QStringLiteral("no onion");
  EXPECT_EQ(line.displaySpecText(), "no onion");
  // A quantity of 1 is not printed, while larger ones show as "x3". Options of a combo go in
  // brackets after its name.
  line.options = {lineOption(1, 1, 0), lineOption(2, 3, 0)};
  line.comboSelections = {comboChoice(0, 1, 2, {lineOption(5, 1, 0), lineOption(6, 2, 0)}),
                          comboChoice(0, 1, 1)};
  // The free text is shown only without structured options.
  EXPECT_EQ(line.displaySpecText(),
            "Option 1 / Option 2 x3 / Main: Burger x2 (Option 5, Option 6 x2) / Main: Burger");
  EXPECT_TRUE(TicketLine().displaySpecText().isEmpty());
}

// The defaults give a line with all three menu ids known. Tests pass zeros to get a line that is
// identified by its id text instead.
TicketLine keyedLine(const QString& id, qint64 menuId = 3, qint64 categoryId = 12,
                     qint64 menuItemId = 345) {
  TicketLine line;
  line.id = id;
  line.name = QStringLiteral("Beef rice");
  line.unitPriceMinor = 1280;
  line.menuId = menuId;
  line.categoryId = categoryId;
  line.menuItemId = menuItemId;
  return line;
}

TEST(TicketLineMergeKeyTest, KeyTextAndWhatChangesIt) {
  TicketLine base = keyedLine(QStringLiteral("i3-12-345|77x1,78x2|901x1[5x1]"));
  // The options are listed as 78 then 77 and come out sorted, without their group 4. Entries hold
  // id, quantity and delta, and are JSON texts inside the outer array, which is why quotes in the
  // combo entry are escaped.
  base.options = {lineOption(78, 2, 50, 4), lineOption(77, 1, 0, 4)};
  base.comboSelections = {comboChoice(0, 1, 1, {lineOption(5, 1, 0)})};
  EXPECT_EQ(ticketLineMergeKey(base),
            R"([[3,12,345],1280,["[77,1,0]","[78,2,50]"],["[1,901,55,1.0,1,0,[\"[5,1,0]\"]]"],)"
            R"("","",false,false,0,0,0])");

  // Without menu ids the key starts with the line id, and the free text appears because there are
  // no structured options.
  TicketLine demo = keyedLine(QStringLiteral("m1"), 0, 0, 0);
  demo.specText = QStringLiteral("less salt");
  EXPECT_EQ(ticketLineMergeKey(demo), R"(["m1",1280,[],[],"less salt","",false,false,0,0,0])");

  const auto same = [](const TicketLine& a, const TicketLine& b) {
    const bool equal = ticketLineMergeKey(a) == ticketLineMergeKey(b);
    // The cheap test may only say "no" when the keys differ.
    if (equal) {
      EXPECT_TRUE(ticketLinesMayMerge(a, b));
    }
    return equal;
  };
  // The lambdas run while the table is built, and each works on its own copy of base, so no row
  // sees another row's change.
  struct Case {
    const char* name;
    TicketLine other;
    bool merges;
  } cases[] = {
      {"options in another order",
       [&] {
         TicketLine l = base;
         l.options = {base.options[1], base.options[0]};
         return l;
       }(),
       true},
      {"names, groups, reasons and quotes do not count",
       [&] {
         TicketLine l = base;
         // The id may change freely here because the three menu ids already identify the item.
         l.id = QStringLiteral("i3-12-345|variant:4");
         l.name = QStringLiteral("Other");
         l.options[0].specGroupId = 99;
         l.options[0].name = QStringLiteral("renamed");
         l.comboSelections[0].groupName = QStringLiteral("x");
         l.comboSelections[0].selectionQuantityKnown = false;
         l.discountReason = QStringLiteral("r");
         l.previewSubtotalMinor = 5;
         l.snapshotTotalMinor = 6;
         l.orderItemId = 8;
         return l;
       }(),
       true},
      {"an empty note is no note",
       [&] {
         TicketLine l = base;
         l.note = QString();
         return l;
       }(),
       true},
      {"another note",
       [&] {
         TicketLine l = base;
         l.note = QStringLiteral("no ice");
         return l;
       }(),
       false},
      {"packed",
       [&] {
         TicketLine l = base;
         l.isPacked = true;
         return l;
       }(),
       false},
      {"gift",
       [&] {
         TicketLine l = base;
         l.isGift = true;
         return l;
       }(),
       false},
      {"discounted",
       [&] {
         TicketLine l = base;
         // The amount counts towards the key, although the reason text in an earlier row does not.
         l.discountMinor = 100;
         return l;
       }(),
       false},
      {"another option quantity",
       [&] {
         TicketLine l = base;
         l.options[0].quantity = 3;
         return l;
       }(),
       false},
      {"another component quantity",
       [&] {
         TicketLine l = base;
         l.comboSelections[0].componentQuantity = 2;
         return l;
       }(),
       false},
      {"another price",
       [&] {
         TicketLine l = base;
         l.unitPriceMinor = 1300;
         return l;
       }(),
       false},
      {"another item",
       [&] {
         TicketLine l = base;
         l.menuItemId = 346;
         return l;
       }(),
       false},
      {"free text counts only without options",
       [&] {
         TicketLine l = base;
         l.specText = QStringLiteral("something");
         return l;
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same(base, c.other), c.merges);
  }
  // On the demo menu the id up to its first "|" is the identity.
  EXPECT_TRUE(same(keyedLine("m1", 0, 0, 0), keyedLine("m1|variant:2", 0, 0, 0)));
  // The ids are compared as whole texts up to the bar, so "m1" does not match "m10" merely by
  // being its prefix.
  EXPECT_FALSE(same(keyedLine("m1", 0, 0, 0), keyedLine("m10", 0, 0, 0)));
  // Ids count only when all three are known.
  EXPECT_TRUE(same(keyedLine("m1", 0, 0, 0), keyedLine("m1", 1, 0, 0)));
}

TEST(TicketLineIdTest, BaseIdentifiers) {
  // A plain item keeps the bare prefix. Any configuration adds both bars, even if one side is
  // empty, so options and combos cannot be confused. Sorting is by text: "10x1" comes before
  // "9x1", and "61x2" before "7x1" inside a combo.
  struct Case {
    const char* name;
    ItemConfiguration configuration;
    const char* id;
  } cases[] = {
      {"plain", {}, "i3-12-345"},
      {"the documented one",
       {{lineOption(78, 2, 0), lineOption(77, 1, 0)},
        {comboChoice(0, 1, 1, {lineOption(5, 1, 0)})}},
       "i3-12-345|77x1,78x2|901x1[5x1]"},
      {"sorted as text", {{lineOption(9, 1, 0), lineOption(10, 1, 0)}, {}}, "i3-12-345|10x1,9x1|"},
      {"combos only",
       {{}, {comboChoice(0, 1, 2, {lineOption(7, 1, 0), lineOption(61, 2, 0)})}},
       "i3-12-345||901x2[61x2.7x1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(draftTicketLineBaseId(QStringLiteral("i3-12-345"), c.configuration), c.id);
  }
}

// In these tests a max of 0 does not block a choice: groups built with it still accept selected
// options.
SpecGroup catalogSpecGroup(qint64 id, const char* type, bool required, qint64 min, qint64 max,
                           QList<SpecOption> options,
                           std::optional<qint64> maxTotal = std::nullopt) {
  SpecGroup g;
  g.specGroupId = id;
  g.name = QStringLiteral("Group %1").arg(id);
  g.selectionType = QString::fromLatin1(type);
  g.isRequired = required;
  g.minSelect = min;
  g.maxSelect = max;
  g.maxTotalQuantity = maxTotal;
  g.options = std::move(options);
  return g;
}

SpecOption catalogSpecOption(qint64 id, qint64 delta, bool isDefault = false,
                             qint64 maxQuantity = 0) {
  return {id, QStringLiteral("Spec %1").arg(id), delta, isDefault, maxQuantity};
}

// Stands for today's menu. Its prices differ from those on the submitted line (1500 against 1400,
// 60 against 50, 100 against 90), which lets a test tell whose price was used.
MenuItem repeatItem() {
  MenuItem item;
  item.id = QStringLiteral("i3-12-345");
  item.name = QStringLiteral("Set");
  item.priceMinor = 1500;
  item.menuId = 3;
  item.categoryId = 12;
  item.menuItemId = 345;
  item.specGroups = {
      catalogSpecGroup(1, "single", true, 1, 1,
                       {catalogSpecOption(11, 0), catalogSpecOption(12, 60)}),
      catalogSpecGroup(2, "quantity", false, 0, 0, {catalogSpecOption(21, 30, false, 3)}),
  };
  ComboGroup main;
  main.comboGroupId = 5;
  main.name = QStringLiteral("Main");
  main.selectionType = QStringLiteral("single");
  main.isRequired = true;
  ComboOption burger;
  burger.comboOptionId = 501;
  burger.componentMenuItemId = 70;
  burger.name = QStringLiteral("Burger");
  burger.priceDeltaMinor = 100;
  burger.quantity = 1;
  burger.specGroups = {catalogSpecGroup(9, "multiple", false, 0, 0, {catalogSpecOption(91, 10)})};
  // Copying the burger also copies its spec group, so option 91 exists under both combo options.
  ComboOption wrap = burger;
  wrap.comboOptionId = 502;
  wrap.componentMenuItemId = 71;
  wrap.name = QStringLiteral("Wrap");
  main.options = {burger, wrap};
  item.comboGroups = {main};
  return item;
}

// A line that fits repeatItem as it stands: option 12 from the required group, two of option 21
// where three are allowed, and the burger combo. The refusal rows rely on this starting point
// being accepted.
TicketLine submittedSetLine() {
  TicketLine line = keyedLine(QStringLiteral("submitted-1"));
  line.isSubmittedSnapshot = true;
  line.unitPriceMinor = 1400;  // the menu has since raised it
  line.options = {lineOption(12, 1, 50, 1), lineOption(21, 2, 30, 2)};
  TicketComboSelection main = comboChoice(90, 1, 1, {lineOption(91, 1, 10)});
  // comboChoice fills in ids the sample menu does not have, so they are replaced here to match the
  // burger.
  main.comboGroupId = 5;
  main.comboOptionId = 501;
  main.componentMenuItemId = 70;
  line.comboSelections = {main};
  return line;
}

// The old line supplies which options were chosen and how many. Names, groups and price deltas are
// read from the menu.
TEST(RepeatTicketConfigurationTest, RebuildsFromTheCurrentMenu) {
  const std::optional<ItemConfiguration> rebuilt =
      repeatTicketConfiguration(repeatItem(), submittedSetLine());
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->specs.size(), 2);
  EXPECT_EQ(rebuilt->specs[0].specGroupId, 1);
  EXPECT_EQ(rebuilt->specs[0].priceDeltaMinor, 60);  // today's price
  EXPECT_EQ(rebuilt->specs[0].name, "Spec 12");
  EXPECT_EQ(rebuilt->specs[1].quantity, 2);
  ASSERT_EQ(rebuilt->comboSelections.size(), 1);
  EXPECT_EQ(rebuilt->comboSelections[0].priceDeltaMinor, 100);
  EXPECT_EQ(rebuilt->comboSelections[0].groupName, "Main");
  // The submitted option carried group 0, so the 9 can only have come from the menu.
  EXPECT_EQ(rebuilt->comboSelections[0].options[0].specGroupId, 9);
  EXPECT_TRUE(rebuilt->comboSelections[0].selectionQuantityKnown);
}

TEST(RepeatTicketConfigurationTest, Refusals) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(MenuItem&, TicketLine&)> change;
  } cases[] = {
      {"options only as free text",
       [](MenuItem&, TicketLine& l) {
         l.options.clear();
         l.comboSelections.clear();
         l.specText = QStringLiteral(" less salt ");
       }},
      {"unknown selection quantity",
       [](MenuItem&, TicketLine& l) { l.comboSelections[0].selectionQuantityKnown = false; }},
      {"option removed", [](MenuItem& i, TicketLine&) { i.specGroups[0].options.removeAt(1); }},
      {"option moved to another group",
       [](MenuItem& i, TicketLine&) { i.specGroups[0].specGroupId = 3; }},
      {"option twice", [](MenuItem&, TicketLine& l) { l.options.push_back(l.options[0]); }},
      {"quantity on a single group", [](MenuItem&, TicketLine& l) { l.options[0].quantity = 2; }},
      {"beyond the option's maximum", [](MenuItem&, TicketLine& l) { l.options[1].quantity = 4; }},
      {"required group left empty", [](MenuItem&, TicketLine& l) { l.options.removeAt(0); }},
      {"combo option sold out",
       [](MenuItem& i, TicketLine&) { i.comboGroups[0].options[0].isSoldOut = true; }},
      {"component changed",
       [](MenuItem& i, TicketLine&) { i.comboGroups[0].options[0].componentMenuItemId = 99; }},
      {"component quantity changed",
       [](MenuItem& i, TicketLine&) { i.comboGroups[0].options[0].quantity = 1.5; }},
      {"selection repeated beyond 99",
       [](MenuItem&, TicketLine& l) { l.comboSelections[0].quantity = 100; }},
      {"repeat on a single combo group",
       [](MenuItem&, TicketLine& l) { l.comboSelections[0].quantity = 2; }},
      {"required combo group left empty",
       [](MenuItem&, TicketLine& l) { l.comboSelections.clear(); }},
      {"optional combo group with a minimum left empty",
       [](MenuItem& i, TicketLine&) {
         // A copy of the Main group made optional with a minimum of 1. The line selects nothing in
         // it, and that is enough for a refusal; for spec groups the rule is looser, as the check
         // after the loop shows.
         ComboGroup side = i.comboGroups[0];
         side.comboGroupId = 6;
         side.isRequired = false;
         side.minSelect = 1;
         i.comboGroups.push_back(side);
       }},
      {"component option gone",
       [](MenuItem& i, TicketLine&) { i.comboGroups[0].options[0].specGroups.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Item and line are built afresh for each row, because the change edits them in place.
    MenuItem item = repeatItem();
    TicketLine line = submittedSetLine();
    c.change(item, line);
    EXPECT_FALSE(repeatTicketConfiguration(item, line));
  }
  // An optional spec group with a minimum passes while nothing is chosen in it.
  MenuItem item = repeatItem();
  item.specGroups[1].minSelect = 2;
  TicketLine line = submittedSetLine();
  // Removes option 21, the line's only choice in the group that now asks for two.
  line.options.removeAt(1);
  EXPECT_TRUE(repeatTicketConfiguration(item, line));
}

TEST(SpecRulesTest, SelectionValidityAndExplicitDefaults) {
  // Both options are marked as default although the group allows one, which tests how the defaults
  // are narrowed down.
  const SpecGroup single = catalogSpecGroup(
      1, "single", true, 0, 0, {catalogSpecOption(1, 0, true), catalogSpecOption(2, 0, true)});
  const SpecGroup multiple =
      catalogSpecGroup(2, "multiple", false, 0, 2,
                       {catalogSpecOption(3, 0, true), catalogSpecOption(4, 0),
                        catalogSpecOption(5, 0, true), catalogSpecOption(6, 0, true)});
  // The trailing 1 caps the quantities of the whole group together, separately from the limit of 2
  // on option 8.
  const SpecGroup capped =
      catalogSpecGroup(3, "quantity", false, 0, 0,
                       {catalogSpecOption(7, 0, true), catalogSpecOption(8, 0, true, 2)}, 1);
  const SpecGroup none = catalogSpecGroup(4, "multiple", false, 0, 0, {catalogSpecOption(9, 0)});

  // A choice maps option ids to quantities. A quantity of 0 makes it invalid and is not read as
  // "not chosen", and checkMinimum set to false lets a required group stay empty.
  struct Case {
    const char* name;
    SpecGroup group;
    SpecChoice choice;
    bool checkMinimum;
    bool valid;
  } cases[] = {
      {"required and empty", single, {}, true, false},
      {"without the minimum", single, {}, false, true},
      {"one of a single group", single, {{1, 1}}, true, true},
      {"two of a single group", single, {{1, 1}, {2, 1}}, true, false},
      {"unknown option", single, {{3, 1}}, true, false},
      {"optional and empty", multiple, {}, true, true},
      {"beyond the maximum", multiple, {{3, 1}, {4, 1}, {5, 1}}, true, false},
      {"a quantity on a multiple group", multiple, {{3, 2}}, true, false},
      {"quantity group",
       catalogSpecGroup(5, "quantity", false, 0, 0, {catalogSpecOption(7, 0, false, 3)}),
       {{7, 3}},
       true,
       true},
      {"beyond the option's maximum",
       catalogSpecGroup(5, "quantity", false, 0, 0, {catalogSpecOption(7, 0, false, 3)}),
       {{7, 4}},
       true,
       false},
      {"beyond the total", capped, {{7, 1}, {8, 1}}, true, false},
      {"zero quantity", capped, {{7, 0}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(specSelectionValid(c.group, c.choice, c.checkMinimum), c.valid);
  }

  // In group 2 the options 3, 5 and 6 are defaults but only two fit, so 3 and 5 are taken in list
  // order. In group 3 option 7 uses up the total of 1, which leaves out option 8.
  const QMap<qint64, SpecChoice> defaults = explicitSpecDefaults({single, multiple, capped, none});
  EXPECT_EQ(defaults.value(1), (SpecChoice{{1, 1}}));          // the first default only
  EXPECT_EQ(defaults.value(2), (SpecChoice{{3, 1}, {5, 1}}));  // up to the maximum
  EXPECT_EQ(defaults.value(3), (SpecChoice{{7, 1}}));          // within the total
  // A group without a marked default gets no entry at all, not an empty choice.
  EXPECT_FALSE(defaults.contains(4));
}

TEST(LocalizeTicketLinesTest, RenamesWhatTheCatalogueKnows) {
  CashierCatalog catalog;
  MenuItem item = repeatItem();
  item.name = QStringLiteral("Menú");
  item.specGroups[0].options[1].name = QStringLiteral("Grande");
  item.comboGroups[0].name = QStringLiteral("Principal");
  item.comboGroups[0].options[0].name = QStringLiteral("Hamburguesa");
  item.comboGroups[0].options[0].specGroups[0].options[0].name = QStringLiteral("ignored");
  catalog.items = {item};

  TicketLine known = submittedSetLine();
  known.note = QStringLiteral("note");
  // Menu item 999 is not in the catalogue, so this line should keep its name.
  TicketLine unknown = keyedLine(QStringLiteral("i3-12-999"), 3, 12, 999);
  unknown.name = QStringLiteral("Gone");
  // Option 12 belongs to a known item but sits here under an unknown combo option, on an unknown
  // line.
  TicketComboSelection stranger = comboChoice(0, 1, 1, {lineOption(12, 1, 0)});
  stranger.comboOptionId = 777;
  unknown.comboSelections = {stranger};

  const QList<TicketLine> out =
      localizeTicketLinesForCatalog(TicketLines({known, unknown}), catalog);
  ASSERT_EQ(out.size(), 2);
  // The line's own id is "submitted-1", so the match comes from the menu ids it shares with the
  // item.
  EXPECT_EQ(out[0].name, "Menú");
  EXPECT_EQ(out[0].options[0].name, "Grande");
  EXPECT_EQ(out[0].options[1].name, "Spec 21");
  EXPECT_EQ(out[0].comboSelections[0].groupName, "Principal");
  EXPECT_EQ(out[0].comboSelections[0].name, "Hamburguesa");
  // Spec options inside combo options are not looked at.
  EXPECT_EQ(out[0].comboSelections[0].options[0].name, "Option 91");
  EXPECT_EQ(out[0].quantity, known.quantity);
  // Only texts are replaced: the price stays at 1400 although the catalogue now says 1500.
  EXPECT_EQ(out[0].unitPriceMinor, known.unitPriceMinor);
  EXPECT_EQ(out[0].note, known.note);
  EXPECT_TRUE(out[0].isSubmittedSnapshot);
  EXPECT_EQ(out[1].name, "Gone");
  EXPECT_EQ(out[1].comboSelections[0].groupName, "Main");
  EXPECT_EQ(out[1].comboSelections[0].name, "Burger");
  // Renamed although neither the line nor the combo option is known, so options are looked up by
  // id across the catalogue and not within the matching item.
  EXPECT_EQ(out[1].comboSelections[0].options[0].name, "Grande");
}

TEST(LocalizeTicketLinesTest, RenamingNothingGivesTheSameLinesQuotedPricesIncluded) {
  CashierCatalog catalog;
  catalog.items = {repeatItem()};
  TicketLine draft = submittedSetLine();
  draft.isSubmittedSnapshot = false;
  // A snapshot total would take precedence in subtotalMinor and hide whether the quote survived.
  draft.snapshotTotalMinor.reset();
  draft.previewSubtotalMinor = 4321;
  // This first pass does rename, "Beef rice" to "Set" for one. Replacing the options through
  // copyWith would drop the quote, so the 4321 below shows that renaming keeps it.
  const QList<TicketLine> once = localizeTicketLinesForCatalog(TicketLines({draft}), catalog);
  const QList<TicketLine> twice = localizeTicketLinesForCatalog(TicketLines(once), catalog);
  ASSERT_EQ(once.size(), 1);
  EXPECT_EQ(once[0].previewSubtotalMinor, 4321);
  EXPECT_EQ(once[0].subtotalMinor(), 4321);
  // The second pass finds the names already in place and must leave the lines equal in full.
  EXPECT_EQ(twice, once);
}

}  // namespace
}  // namespace pos
