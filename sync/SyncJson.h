#pragma once
// The fixed JSON form of everything exchanged with the web service and the geocoder: compact,
// keys exactly as given, absent members written as null, strict typed reading.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/JsonText.h"
#include "sync/ServiceRecords.h"

namespace qm::sync_json {

// Writing (compact). Throws json::JsonError for a required double that is not finite.
std::string Write(const CreateLocationRequest& r);
std::string Write(const CreateEquipmentRequest& r);
std::string Write(const TokenExchangeRequest& r);
std::string Write(const NinaUploadRequest& r);

// Reading. None for a body that is the literal null; json::JsonError for anything that does not fit.
template <class T>
std::optional<T> Read(std::string_view body);

}  // namespace qm::sync_json
