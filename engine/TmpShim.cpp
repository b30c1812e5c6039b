// TEMPORARY until the sky-maps branch commits ApplyTransparency; never committed.
#include "engine/Transparency.h"
namespace qm {
void Transparency::ApplyTransparency(std::span<const std::shared_ptr<FrameResult>> group, const RuleSettings&) {
    for (const auto& f : group) { f->Transparency.reset(); f->TransparencyLoss.reset(); }
}
}
