// The processors' input-changed flags, gathered between two once-a-second evaluations.
//
// Each processor returns its own change record; the engine ORs them together per group until the
// next evaluation takes them. The AMRO zone direction and the CDM extreme direction keep the newest
// value a processor reported (none leaves the stored one) and do not count as a change.
//
//   flags.merge(volatility_changes);  ...  if (flags.any()) evaluator.update(readings);
#pragma once

#include "core/processors/amro.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"

namespace kelvane::engine {

struct ChangeFlags {
    processors::AmroChanges amro;
    processors::CdmChanges cdm;
    processors::VwapChanges vwap;
    processors::VolatilityChanges volatility;
    processors::ObiChanges book;
    processors::VpinChanges vpin;
    processors::WalletFlowChanges wallet_flow;
    bool sweep = false;

    void merge(const processors::AmroChanges& c) {
        amro.changed |= c.changed;
        amro.zone_changed |= c.zone_changed;
        amro.divergence |= c.divergence;
        if (c.zone_direction) amro.zone_direction = c.zone_direction;
    }
    void merge(const processors::CdmChanges& c) {
        cdm.momentum_flipped |= c.momentum_flipped;
        cdm.extreme_changed |= c.extreme_changed;
        cdm.divergence_active |= c.divergence_active;
        if (c.extreme_direction) cdm.extreme_direction = c.extreme_direction;
    }
    void merge(const processors::VwapChanges& c) {
        vwap.near_changed |= c.near_changed;
        vwap.converged_changed |= c.converged_changed;
        vwap.zone_changed |= c.zone_changed;
        vwap.anchor_reset |= c.anchor_reset;
    }
    void merge(const processors::VolatilityChanges& c) { volatility.regime_changed |= c.regime_changed; }
    void merge(const processors::ObiChanges& c) {
        book.changed |= c.changed;
        book.velocity_flipped |= c.velocity_flipped;
    }
    void merge(const processors::VpinChanges& c) {
        vpin.bucket_completed |= c.bucket_completed;
        vpin.percentile_crossed |= c.percentile_crossed;
        vpin.direction_flipped |= c.direction_flipped;
    }
    void merge(const processors::WalletFlowChanges& c) {
        wallet_flow.smart_flow_flipped |= c.smart_flow_flipped;
        wallet_flow.divergence_changed |= c.divergence_changed;
        wallet_flow.whale_changed |= c.whale_changed;
    }

    // Whether any flag is set (the two direction values do not count).
    bool any() const {
        return amro.changed || amro.zone_changed || amro.divergence || cdm.momentum_flipped || cdm.extreme_changed ||
               cdm.divergence_active || vwap.near_changed || vwap.converged_changed || vwap.zone_changed ||
               vwap.anchor_reset || volatility.regime_changed || book.changed || book.velocity_flipped ||
               vpin.bucket_completed || vpin.percentile_crossed || vpin.direction_flipped ||
               wallet_flow.smart_flow_flipped || wallet_flow.divergence_changed || wallet_flow.whale_changed || sweep;
    }
};

}  // namespace kelvane::engine
