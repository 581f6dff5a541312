#pragma once

#include <cstdint>

#include "host/order_exchange.h"
#include "host/recordset.h"

namespace qx {

// Which side of a price the document enters; the other side is derived ("ustcalctype").
enum TVATCalcMode : int32_t { vcmVATExclIsBase, vcmVATInclIsBase };

// How a position takes part in the calculation, derived from its type and settings.
enum TSalesPositionMode : int32_t {
  spmSellChildPrices,
  spmTotalChildPrices,
  spmTotalPriceGroup,
  spmSubTotalPrices,
  sptAmountIrrelevant,
  spmChildSupplierPlaning,
  spmReleateToLastSubTotal,
  spmVirtualTotal,
  spmVirtualVATTotal,
  spmBuyChildPrices,
  spmExcludeFromOfferSum,
  spmRelatedSubTotal,
  spmVirtualTotalFromRelated,
  spmVirtualTotalFromRelatedIgnoresExcludeOffer,
  spmBilledAmountArtefact
};
inline constexpr int kSalesPositionModeCount = 15;
using TSalesPositionModes = TQXBitSet<TSalesPositionMode, kSalesPositionModeCount>;

// What "amount" of a position counts: pieces, or a percentage (discounts).
enum TSalesPositionAmountType : int32_t { oatAmount, oatPercent };

// How far the supplier side of a position has come.
enum TSalesPositionSupplierOrderState : int32_t {
  ssosIrrelevant,
  ssosOrderPending,
  ssosOrdered,
  ssosShipDateConfirmed,
  ssosShiped
};

// How a position shows its price ("pricedisplaymode").
enum TSalesPositionPriceDisplayMode : int32_t { spdmAuto, spdmInclUST, spdmExclUST, spdmUSTTotal, spdmUSTDetail };

}  // namespace qx
