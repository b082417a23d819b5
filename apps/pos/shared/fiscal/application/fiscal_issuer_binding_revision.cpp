#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"

namespace pos {

int FiscalIssuerBindingRevision::markChanged() {
  const int before = value_;
  ++value_;
  emit changed();
  return before;
}

FiscalIssuerBindingRevision& fiscalIssuerBindingRevision() {
  // Never destroyed: watchers may still disconnect from it while the statics go.
  static auto* revision = new FiscalIssuerBindingRevision;
  return *revision;
}

}  // namespace pos

#include "moc_fiscal_issuer_binding_revision.cpp"
