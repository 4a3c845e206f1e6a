// The codes an MRZ may name as issuing state (TD3 line 1, positions 2 to 4): the states of ISO
// 3166-1 and the codes ICAO 9303 adds to them (Germany's D, the organisations, the codes for
// stateless persons and refugees, the British nationality codes, the specimen state UTO).
#pragma once

#include <array>
#include <string_view>

namespace vxr_core::mrz {

// ICAO 9303's codes beyond ISO 3166-1, as the zone writes them before its fillers.
inline constexpr std::array<std::string_view, 27> ICAO_ONLY_CODES = {
    "D",                                // Germany
    "GBD", "GBN", "GBO", "GBP", "GBS",  // British nationality classes
    "UNO", "UNA", "UNK",                // United Nations, its agencies, UNMIK (Kosovo)
    // organisations: African Development Bank, African Export-Import Bank, CARICOM, Council of
    // Europe, COMESA, ECOWAS, INTERPOL, Organisation of Eastern Caribbean States, Parliamentary
    // Assembly of the Mediterranean, Sovereign Military Order of Malta, SADC, European Union
    "XBA", "XIM", "XCC", "XCE", "XCO", "XEC", "XPO", "XES", "XMP", "XOM", "XDC", "EUE",
    // stateless, refugees, unspecified
    "XXA", "XXB", "XXC", "XXX",
    "RKS",  // Kosovo
    "UTO",  // Utopia, the specimen state of ICAO's examples
};

// True when `code` (one to three capital letters, the zone's fillers already removed) is a
// country of ISO 3166-1 or one of ICAO_ONLY_CODES. Pure; thread-safe.
bool is_issuing_state(std::string_view code);

}  // namespace vxr_core::mrz
