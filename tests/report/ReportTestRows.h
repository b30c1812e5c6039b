#pragma once
// Frame rows for report tests: a light frame with a name, DATE-OBS and whatever else a case sets.
#include <QLocale>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/FrameResult.h"
#include "tests/support/RowTestSupport.h"
#include "viewmodel/FrameRow.h"

namespace qm::test {

inline FrameRowPtr ReportRow(const std::string& name, std::optional<std::string> dateObs,
                             const std::function<void(FrameResult&, HeaderCards&)>& tweak = {}) {
    auto r = std::make_shared<FrameResult>();
    r->Path = "/n/" + name;
    r->ImageType = "Light";
    r->Object = "M42";
    r->DateObs = std::move(dateObs);
    r->ExpTime = "300";
    r->Filter = "L";
    r->Verdict = "good";
    HeaderCards cards;
    if (r->DateObs) cards["DATE-OBS"] = *r->DateObs;  // as the reader leaves it
    if (tweak) tweak(*r, cards);
    r->Header = std::move(cards);
    return std::make_shared<FrameRow>(r, TimeZone::Utc());
}


}  // namespace qm::test
