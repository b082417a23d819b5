// The local fiscal repository's facets by name, for a header that holds its peers by reference.
#pragma once

namespace pos {

class LocalFiscalBusinessClosure;
class LocalFiscalBusinessSeal;
class LocalFiscalBusinessSourceAuthority;
class LocalFiscalBusinessTransaction;
class LocalFiscalCashFinalPrepayments;
class LocalFiscalCashPrepayments;
class LocalFiscalCashRefundPairs;
class LocalFiscalCashReplacementSources;
class LocalFiscalCatalogOrders;
class LocalFiscalChain;
class LocalFiscalCloudReplacementSources;
class LocalFiscalGrantRegistration;
class LocalFiscalInventory;
class LocalFiscalOfflineProtocolAdmission;
class LocalFiscalOrderMutations;
class LocalFiscalPrepaymentRounding;
class LocalFiscalPrintIntents;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

}  // namespace pos
