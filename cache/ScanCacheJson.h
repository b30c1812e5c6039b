#pragma once
// The scan cache's JSON contract: the result text of a FrameResult and the header text of its
// cards. Written compactly, keys in FrameResult's declaration order, nulls written, non-finite
// doubles as "NaN", "Infinity" and "-Infinity". Nothing outside this program reads these texts;
// what matters is an exact round trip.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/FrameResult.h"

namespace qm {

class ScanCacheJsonContext {
public:
    // The result object, keys in the order they are written.
    static nlohmann::ordered_json ResultToJson(const FrameResult& result);
    // A FrameResult with its defaults, then every known key set; unknown keys and the computed
    // FwhmArcsec and IsLightFrame are skipped. None for a value of the wrong JSON type.
    static std::optional<FrameResult> ResultFromJson(const nlohmann::ordered_json& json);

    // The text of ResultToJson given to Dump, written directly without the tree.
    static std::string WriteResult(const FrameResult& result);
    // None for the text null, text that is not JSON, or a value of the wrong type.
    static std::optional<FrameResult> ReadResult(std::string_view text);

    static std::string WriteHeader(const HeaderCards& header);
    // None for the text null and for anything that is not an object of strings (a null value reads as "").
    static std::optional<HeaderCards> ReadHeader(std::string_view text);

    // Compact text of a JSON value; doubles in their shortest round-trip form, always with a
    // decimal point or exponent so that 15.0 reads back as a double, not as the integer 15.
    static std::string Dump(const nlohmann::ordered_json& json);
};

}  // namespace qm
