// The instant rules of the original record codecs, every variant once. Instants are held to the
// microsecond as FiscalInstant (QDateTime stops at milliseconds) and compared as points in time.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

// 'strict UTC instant': a text YYYY-MM-DDTHH:MM:SS with an optional fraction of one to nine
// digits and Z (else `required`); the fraction is cut to microseconds; the year is above 0 and
// no field rolls over (else `invalid`).
FiscalInstant requireStrictUtcInstant(const nlohmann::ordered_json& value,
                                      const OriginalRuleFailure& required,
                                      const OriginalRuleFailure& invalid);

// 'millisecond UTC instant': the same with one to three fraction digits and one text for every
// step. Comparing the fields one by one gives the same answer as writing them back, so this is
// also the field-compared variant with three digits and the year above 0.
FiscalInstant requireMillisecondUtcInstant(const nlohmann::ordered_json& value,
                                           const OriginalRuleFailure& failure);
// The pattern of the millisecond variant alone; a value that is no text does not match.
bool matchesMillisecondUtcPattern(const nlohmann::ordered_json& value);

// 'field-compared UTC instant' with one to nine fraction digits and no year test: year 0000 is
// read as the year before year 1.
FiscalInstant requireFieldComparedUtcInstant(const nlohmann::ordered_json& value,
                                             const OriginalRuleFailure& required,
                                             const OriginalRuleFailure& invalid);

// An instant as the wide ISO 8601 reader takes it: a year of four to six digits with an optional
// sign, hyphens and colons optional, "T" or a space before the time, hours with optional minutes
// and seconds, a fraction after "." or "," (cut to microseconds), then "Z" or an offset
// (+HH, +HHMM or +HH:MM). Fields out of range roll over (month 13 is January of the next year).
struct OriginalIsoInstant {
  FiscalInstant instant;  // always UTC: an offset is taken off
  bool zulu;              // written with "Z" rather than an offset
};
// Nothing for a text of another form, one without a zone designator (local time) or one
// beyond 100,000,000 days from 1970.
std::optional<OriginalIsoInstant> readWideIsoInstant(const QString& text);

// 'lenient UTC instant': a text the wide reader takes, ending in "Z", a whole number of
// milliseconds; else `failure`.
FiscalInstant requireLenientUtcInstant(const nlohmann::ordered_json& value,
                                       const OriginalRuleFailure& failure);

// 'exact millisecond UTC instant': a text (else `notText`) the wide reader takes with any zone
// designator and a whole number of milliseconds, written character for character as
// 2024-05-01T10:20:30.000Z (else `notExact`).
FiscalInstant requireExactMillisecondUtcInstant(const nlohmann::ordered_json& value,
                                                const OriginalRuleFailure& notText,
                                                const OriginalRuleFailure& notExact);

// 'instant order': `later` does not precede `earlier` (equal passes).
void requireInstantNotBefore(const FiscalInstant& later, const FiscalInstant& earlier,
                             const OriginalRuleFailure& failure);
// Both name the same point in time.
void requireSameInstant(const FiscalInstant& a, const FiscalInstant& b,
                        const OriginalRuleFailure& failure);

}  // namespace pos
