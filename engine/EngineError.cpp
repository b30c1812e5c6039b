/*
 * Turns an exception into "Kind: message" text by testing its run-time type, with a generic prefix
 * as fallback.
 */
#include "engine/EngineError.h"

#include <new>

namespace qm {

std::string DescribeError(const std::exception& e) {
    if (auto* engine = dynamic_cast<const EngineError*>(&e)) return engine->Describe();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return std::string("OutOfMemoryException: ") + e.what();
    return std::string("Exception: ") + e.what();
}

}  // namespace qm
