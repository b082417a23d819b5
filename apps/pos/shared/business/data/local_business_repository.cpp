// The composition: the frame and every operation group built over it, each group handed the
// peers it names.
#include "apps/pos/shared/business/data/local_business_repository.h"

#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/cancellation/original_cash_invoice_cancellation.h"
#include "apps/pos/shared/business/data/cancellation/original_invoice_cancellation_synchronization.h"
#include "apps/pos/shared/business/data/cash/original_cash_collection.h"
#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_archive_source.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_synchronization.h"
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_after_replacement.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_carrier_repository.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"

namespace pos {
namespace {

// A peer built later in the same composition: only its reference is kept until an operation runs.
template <class Facet>
Facet& laterPeer(Facet& peer) {
  // The reference may be taken before the peer's constructor has run, because the storage already
  // exists inside the enclosing object. Until then the peer must not be read or called. The call
  // changes nothing at run time; it marks, in the initialiser list below, which arguments are not
  // built yet, while a peer passed bare is already complete.
  return peer;
}

}  // namespace

// One heap object holds the frame and the groups, so their addresses stay fixed for as long as it
// lives. That matters because the groups keep plain references to the frame, to its shared
// pointers and to one another. Members are built in the order they are declared here, whatever the
// initialiser list says, so moving a declaration can turn a finished peer into an unbuilt one.
// Keep both lists in the same order, and add or drop laterPeer wherever a move changes which side
// comes first.
struct LocalBusinessRepository::Facets {
  // The peers form cycles, so no order could give each group only finished peers. For example,
  // orderSynchronization is built second and takes orderMutations, which is built third and takes
  // orderSynchronization back. A group's constructor may therefore store a laterPeer reference but
  // not use it. `whole` is under the same limit: its own pointer to this object is not set until
  // this constructor has returned, so its accessors cannot be used from here.
  Facets(LocalBusinessRepository& whole, SqlLocalFiscalRepository& fiscal,
         std::shared_ptr<POSLocalDatabase> database,
         std::shared_ptr<OriginalBusinessReaders> readers, PosUtcClock clock)
      : frame(whole, fiscal, std::move(database), std::move(readers), std::move(clock)),
        orderSynchronization(frame, laterPeer(orderMutations), laterPeer(shiftSynchronization)),
        orderMutations(frame, laterPeer(businessRead), laterPeer(cashDeliveryRecovery),
                       orderSynchronization),
        orderMutationSynchronization(frame, orderMutations, orderSynchronization),
        orderFulfillment(frame, orderMutations, orderSynchronization),
        fulfillmentSynchronization(frame, orderFulfillment, orderMutationSynchronization,
                                   orderMutations, orderSynchronization),
        catalogOrderCreation(frame, orderSynchronization),
        shiftSynchronization(frame, fulfillmentSynchronization, orderMutationSynchronization,
                             orderSynchronization),
        businessRead(frame, laterPeer(cloudInvoiceReplacementSynchronization),
                     laterPeer(cashDeliveryRecovery), laterPeer(cashInvoiceCancellation),
                     laterPeer(cashPrepaymentRefunds), laterPeer(cashPrepayments),
                     laterPeer(cashSourceVerification), laterPeer(cashSynchronization),
                     fulfillmentSynchronization, laterPeer(invoiceReplacementSynchronization),
                     laterPeer(localCashRefund), orderFulfillment, orderMutationSynchronization,
                     orderMutations, orderSynchronization, shiftSynchronization),
        cashSourceVerification(frame, laterPeer(cashPrepayments)),
        cashCollection(frame, cashSourceVerification, laterPeer(cashSynchronization),
                       orderFulfillment),
        cashSynchronization(frame, cashSourceVerification, orderSynchronization),
        cashPrepayments(frame, cashCollection, orderFulfillment, orderMutations,
                        orderSynchronization),
        cashPrepaymentRefunds(frame, businessRead, laterPeer(cashDeliveryRecovery), cashPrepayments,
                              laterPeer(cashRefundSynchronization), cashSourceVerification,
                              laterPeer(localCashRefund), orderFulfillment, orderMutations),
        cashFinalPrepaymentSources(frame, businessRead, laterPeer(cashDeliveryRecovery),
                                   cashPrepaymentRefunds, cashPrepayments,
                                   fulfillmentSynchronization, orderSynchronization),
        cashFinalPrepaymentIntents(frame, laterPeer(cashFinalPrepaymentApplications),
                                   cashFinalPrepaymentSources,
                                   laterPeer(prepaymentRoundingIntents)),
        prepaymentRoundingIntents(frame, cashFinalPrepaymentIntents,
                                  laterPeer(prepaymentRoundingApplications)),
        cashFinalPrepaymentApplications(
            frame, businessRead, cashCollection, laterPeer(cashDeliveryRecovery),
            cashFinalPrepaymentIntents, cashFinalPrepaymentSources,
            laterPeer(cashFinalPrepaymentSynchronization), orderMutations),
        prepaymentRoundingApplications(frame, cashFinalPrepaymentApplications,
                                       cashFinalPrepaymentSources),
        cashFinalPrepaymentSynchronization(frame, businessRead, cashFinalPrepaymentApplications,
                                           fulfillmentSynchronization, orderSynchronization,
                                           shiftSynchronization),
        prepaymentRoundingSynchronization(frame, cashFinalPrepaymentSynchronization,
                                          prepaymentRoundingApplications),
        localCashRefund(frame, laterPeer(cashDeliveryRecovery), cashPrepaymentRefunds,
                        laterPeer(cashRefundPairSourceVerification), cashSourceVerification,
                        cashSynchronization, laterPeer(invoiceReplacement)),
        cashRefundAfterReplacement(frame, localCashRefund),
        cashRefundPairSourceVerification(frame, laterPeer(invoiceReplacement), localCashRefund),
        cashRefundSynchronization(frame, laterPeer(cashDeliveryArchiveSource),
                                  cashSourceVerification, cashSynchronization,
                                  laterPeer(invoiceReplacementSynchronization), localCashRefund,
                                  shiftSynchronization),
        cashRefundCarrier(frame, laterPeer(cashDeliveryRecovery), cashRefundSynchronization,
                          localCashRefund),
        cashDeliveryRecovery(frame, cashPrepaymentRefunds, localCashRefund, orderSynchronization),
        cashDeliveryArchiveSource(frame, cashRefundSynchronization, localCashRefund,
                                  shiftSynchronization),
        cloudInvoiceReplacement(frame),
        cloudInvoiceReplacementSynchronization(frame, cloudInvoiceReplacement),
        invoiceReplacement(frame, cashSourceVerification),
        invoiceReplacementSynchronization(frame, cashSourceVerification, invoiceReplacement),
        cashInvoiceCancellation(frame, cashSourceVerification),
        invoiceCancellationSynchronization(frame, cashInvoiceCancellation),
        prepaidAdjustmentControls(frame, cashDeliveryRecovery, cashPrepaymentRefunds,
                                  cashPrepayments, orderFulfillment, orderMutations,
                                  laterPeer(prepaidAdjustmentRefunds)),
        prepaidAdjustmentRefunds(frame, cashDeliveryRecovery, cashPrepaymentRefunds,
                                 cashPrepayments, cashRefundSynchronization, localCashRefund,
                                 orderFulfillment, orderSynchronization),
        prepaidAdjustmentApplication(frame, businessRead, orderMutations, orderSynchronization,
                                     prepaidAdjustmentControls, prepaidAdjustmentRefunds) {}

  // Must stay the first member. The base constructor of each group copies the fiscal reference out
  // of the frame and binds references to its database and readers pointers, so the frame has to be
  // complete by then. Being first also makes it the last destroyed, after the groups that refer to
  // it. When its constructor refuses the database, no group has been built and the error reaches
  // whoever was creating the repository.
  LocalBusinessFrame frame;
  // Built before its two peers, orderMutations and shiftSynchronization, and both of them take it
  // back as a finished peer.
  OriginalOrderSynchronization orderSynchronization;
  // Takes businessRead and cashDeliveryRecovery ahead of their construction; only
  // orderSynchronization is complete at this point.
  OriginalOrderMutations orderMutations;
  OriginalOrderMutationSynchronization orderMutationSynchronization;
  OriginalOrderFulfillment orderFulfillment;
  OriginalFulfillmentSynchronization fulfillmentSynchronization;
  // No other group is handed this one, so its place is bound only by orderSynchronization, which
  // must come before it.
  CatalogOrderCreation catalogOrderCreation;
  // Closes the cycle that orderSynchronization opens: the three peers it takes are complete here,
  // while orderSynchronization has held its reference since before it existed.
  OriginalShiftSynchronization shiftSynchronization;
  // The group with the most peers, fifteen. Six of them, the order, fulfilment and shift groups
  // declared above, are complete here; the other nine are taken through laterPeer. Declaring it
  // after those nine would not remove the need, since cashPrepaymentRefunds, one of them, takes
  // businessRead as a finished peer.
  OriginalBusinessRead businessRead;
  // Refers forward to cashPrepayments, which depends on it in turn through cashCollection.
  OriginalCashSourceVerification cashSourceVerification;
  OriginalCashCollection cashCollection;
  OriginalCashSynchronization cashSynchronization;
  OriginalCashPrepayments cashPrepayments;
  // It and localCashRefund name each other; this one is built first, so it holds the forward
  // reference and localCashRefund gets a finished peer.
  OriginalCashPrepaymentRefunds cashPrepaymentRefunds;
  OriginalCashFinalPrepaymentSources cashFinalPrepaymentSources;
  // This group and the next three refer to one another across the plain and the rounding side: the
  // intents take the applications and the rounding intents ahead of time, and the rounding intents
  // take the rounding applications ahead of time. Reordering any of the four shifts where
  // laterPeer is needed.
  OriginalCashFinalPrepaymentIntents cashFinalPrepaymentIntents;
  OriginalPrepaymentRoundingIntents prepaymentRoundingIntents;
  OriginalCashFinalPrepaymentApplications cashFinalPrepaymentApplications;
  OriginalPrepaymentRoundingApplications prepaymentRoundingApplications;
  // Already referenced by cashFinalPrepaymentApplications, which it takes back as a finished peer.
  OriginalCashFinalPrepaymentSynchronization cashFinalPrepaymentSynchronization;
  OriginalPrepaymentRoundingSynchronization prepaymentRoundingSynchronization;
  // Three of its peers come later: cashDeliveryRecovery, cashRefundPairSourceVerification and
  // invoiceReplacement. The first two take this group back.
  OriginalLocalCashRefund localCashRefund;
  OriginalCashRefundAfterReplacement cashRefundAfterReplacement;
  OriginalCashRefundPairSourceVerification cashRefundPairSourceVerification;
  // Forms a cycle with cashDeliveryArchiveSource, which is built after it and takes it as a
  // finished peer.
  OriginalCashRefundSynchronization cashRefundSynchronization;
  OriginalCashRefundCarrierRepository cashRefundCarrier;
  // Seven groups above hold a reference to this one from before it was built, and the two prepaid
  // adjustment groups below that take it receive it finished. Its own three peers,
  // cashPrepaymentRefunds, localCashRefund and orderSynchronization, are all complete here, so it
  // needs no laterPeer itself.
  OriginalCashDeliveryRecovery cashDeliveryRecovery;
  OriginalCashDeliveryArchiveSource cashDeliveryArchiveSource;
  // Built from the frame alone, with no peers, so it could stand anywhere between the frame and
  // cloudInvoiceReplacementSynchronization.
  CloudInvoiceReplacement cloudInvoiceReplacement;
  CloudInvoiceReplacementSynchronization cloudInvoiceReplacementSynchronization;
  // Needs only cashSourceVerification, yet localCashRefund and cashRefundPairSourceVerification
  // already refer to it from above.
  OriginalInvoiceReplacement invoiceReplacement;
  OriginalInvoiceReplacementSynchronization invoiceReplacementSynchronization;
  OriginalCashInvoiceCancellation cashInvoiceCancellation;
  OriginalInvoiceCancellationSynchronization invoiceCancellationSynchronization;
  // Takes prepaidAdjustmentRefunds ahead of its construction. The reference goes one way: the
  // refunds group is not handed the controls.
  OriginalPrepaidConsumptionAdjustmentControls prepaidAdjustmentControls;
  OriginalPrepaidConsumptionAdjustmentRefunds prepaidAdjustmentRefunds;
  // Last because each of its peers is declared above it, and no other group takes it.
  OriginalPrepaidConsumptionAdjustmentApplication prepaidAdjustmentApplication;
};

// `fiscal` is kept by reference and must outlive this repository and every copy made from it,
// whereas the database and the readers are held through shared pointers. `*this` is handed on
// while still under construction, which works because the frame stores its address.
LocalBusinessRepository::LocalBusinessRepository(SqlLocalFiscalRepository& fiscal,
                                                 std::shared_ptr<POSLocalDatabase> database,
                                                 std::shared_ptr<OriginalBusinessReaders> readers,
                                                 PosUtcClock clock)
    : facets_(std::make_unique<Facets>(*this, fiscal, std::move(database), std::move(readers),
                                       std::move(clock))) {}

// A copy builds a fresh frame and fresh groups around the same fiscal repository, database and
// readers objects. Both repositories thus work on the same stored rows, but nothing a group holds
// in memory is carried over, and the new frame names the copy as its whole. Copying the facets
// member by member would instead leave the new groups referring to the old ones. `other` must not
// have been moved from.
LocalBusinessRepository::LocalBusinessRepository(const LocalBusinessRepository& other)
    : LocalBusinessRepository(other.fiscal(), other.database(),
                              other.facets_->frame.sharedReaders(), other.facets_->frame.clock()) {}

// The groups stay where they were built; only the frame learns its new whole.
LocalBusinessRepository::LocalBusinessRepository(LocalBusinessRepository&& other) noexcept
    : facets_(std::move(other.facets_)) {
  // Without this the frame would go on handing out the old repository, whose pointer to the groups
  // is now null. References to groups taken before the move stay valid, since the object they live
  // in has not moved; a reference to the old repository does not follow. The source may afterwards
  // be destroyed, but its accessors must not be called.
  facets_->frame.repository_ = this;
}

// Defined here, where Facets is a complete type, because the owning pointer cannot delete it
// otherwise. Tasks running on a group or the frame do not own them, so they have to finish before
// the repository goes.
LocalBusinessRepository::~LocalBusinessRepository() = default;

// Like the accessors below, this is const yet returns a mutable reference: constness of the
// repository does not extend to what its pointer leads to.
SqlLocalFiscalRepository& LocalBusinessRepository::fiscal() const {
  return facets_->frame.fiscal();
}
// The reference is to the frame's own shared pointer; a caller that needs the database beyond the
// repository's life has to copy it.
const std::shared_ptr<POSLocalDatabase>& LocalBusinessRepository::database() const {
  return facets_->frame.database();
}
OriginalBusinessReaders& LocalBusinessRepository::readers() const {
  return facets_->frame.readers();
}
// Callers get the frame's public checks this way; the journal's append and recover stay private to
// the frame's friends.
LocalBusinessFrame& LocalBusinessRepository::frame() const { return facets_->frame; }

// The group accessors return the same object on each call, valid until the owning repository is
// destroyed. A copy of the repository returns groups of its own.
OriginalOrderSynchronization& LocalBusinessRepository::orderSynchronization() const {
  return facets_->orderSynchronization;
}
OriginalOrderMutations& LocalBusinessRepository::orderMutations() const {
  return facets_->orderMutations;
}
OriginalOrderMutationSynchronization& LocalBusinessRepository::orderMutationSynchronization()
    const {
  return facets_->orderMutationSynchronization;
}
OriginalOrderFulfillment& LocalBusinessRepository::orderFulfillment() const {
  return facets_->orderFulfillment;
}
OriginalFulfillmentSynchronization& LocalBusinessRepository::fulfillmentSynchronization() const {
  return facets_->fulfillmentSynchronization;
}
CatalogOrderCreation& LocalBusinessRepository::catalogOrderCreation() const {
  return facets_->catalogOrderCreation;
}
OriginalShiftSynchronization& LocalBusinessRepository::shiftSynchronization() const {
  return facets_->shiftSynchronization;
}
OriginalBusinessRead& LocalBusinessRepository::businessRead() const {
  return facets_->businessRead;
}
OriginalCashSourceVerification& LocalBusinessRepository::cashSourceVerification() const {
  return facets_->cashSourceVerification;
}
OriginalCashCollection& LocalBusinessRepository::cashCollection() const {
  return facets_->cashCollection;
}
OriginalCashSynchronization& LocalBusinessRepository::cashSynchronization() const {
  return facets_->cashSynchronization;
}
OriginalCashPrepayments& LocalBusinessRepository::cashPrepayments() const {
  return facets_->cashPrepayments;
}
OriginalCashPrepaymentRefunds& LocalBusinessRepository::cashPrepaymentRefunds() const {
  return facets_->cashPrepaymentRefunds;
}

OriginalCashFinalPrepaymentSources& LocalBusinessRepository::cashFinalPrepaymentSources() const {
  return facets_->cashFinalPrepaymentSources;
}

OriginalCashFinalPrepaymentIntents& LocalBusinessRepository::cashFinalPrepaymentIntents() const {
  return facets_->cashFinalPrepaymentIntents;
}

OriginalPrepaymentRoundingIntents& LocalBusinessRepository::prepaymentRoundingIntents() const {
  return facets_->prepaymentRoundingIntents;
}
OriginalCashFinalPrepaymentApplications& LocalBusinessRepository::cashFinalPrepaymentApplications()
    const {
  return facets_->cashFinalPrepaymentApplications;
}
OriginalPrepaymentRoundingApplications& LocalBusinessRepository::prepaymentRoundingApplications()
    const {
  return facets_->prepaymentRoundingApplications;
}
OriginalCashFinalPrepaymentSynchronization&
LocalBusinessRepository::cashFinalPrepaymentSynchronization() const {
  return facets_->cashFinalPrepaymentSynchronization;
}
OriginalPrepaymentRoundingSynchronization&
LocalBusinessRepository::prepaymentRoundingSynchronization() const {
  return facets_->prepaymentRoundingSynchronization;
}
OriginalLocalCashRefund& LocalBusinessRepository::localCashRefund() const {
  return facets_->localCashRefund;
}
OriginalCashRefundAfterReplacement& LocalBusinessRepository::cashRefundAfterReplacement() const {
  return facets_->cashRefundAfterReplacement;
}
OriginalCashRefundPairSourceVerification&
LocalBusinessRepository::cashRefundPairSourceVerification() const {
  return facets_->cashRefundPairSourceVerification;
}
OriginalCashRefundSynchronization& LocalBusinessRepository::cashRefundSynchronization() const {
  return facets_->cashRefundSynchronization;
}
OriginalCashRefundCarrierRepository& LocalBusinessRepository::cashRefundCarrier() const {
  return facets_->cashRefundCarrier;
}
OriginalCashDeliveryRecovery& LocalBusinessRepository::cashDeliveryRecovery() const {
  return facets_->cashDeliveryRecovery;
}
OriginalCashDeliveryArchiveSource& LocalBusinessRepository::cashDeliveryArchiveSource() const {
  return facets_->cashDeliveryArchiveSource;
}
CloudInvoiceReplacement& LocalBusinessRepository::cloudInvoiceReplacement() const {
  return facets_->cloudInvoiceReplacement;
}
CloudInvoiceReplacementSynchronization&
LocalBusinessRepository::cloudInvoiceReplacementSynchronization() const {
  return facets_->cloudInvoiceReplacementSynchronization;
}
OriginalInvoiceReplacement& LocalBusinessRepository::invoiceReplacement() const {
  return facets_->invoiceReplacement;
}
OriginalInvoiceReplacementSynchronization&
LocalBusinessRepository::invoiceReplacementSynchronization() const {
  return facets_->invoiceReplacementSynchronization;
}
OriginalCashInvoiceCancellation& LocalBusinessRepository::cashInvoiceCancellation() const {
  return facets_->cashInvoiceCancellation;
}
OriginalInvoiceCancellationSynchronization&
LocalBusinessRepository::invoiceCancellationSynchronization() const {
  return facets_->invoiceCancellationSynchronization;
}

OriginalPrepaidConsumptionAdjustmentControls& LocalBusinessRepository::prepaidAdjustmentControls()
    const {
  return facets_->prepaidAdjustmentControls;
}
OriginalPrepaidConsumptionAdjustmentRefunds& LocalBusinessRepository::prepaidAdjustmentRefunds()
    const {
  return facets_->prepaidAdjustmentRefunds;
}
OriginalPrepaidConsumptionAdjustmentApplication&
LocalBusinessRepository::prepaidAdjustmentApplication() const {
  return facets_->prepaidAdjustmentApplication;
}

}  // namespace pos
