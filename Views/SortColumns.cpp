/*
 * Ties a column's sort member to a number that both the arrow and a header click go through.
 */
#include "Views/SortColumns.h"

#include <array>
#include <utility>

#include "workflow/MainViewModel.h"

namespace qm {

int SortColumns::IndexFor(const QString& sortMember) {
    // The position is the index handed to SetSort, so reordering these names changes which sort a
    // column asks for.
    static const std::array<const char*, 10> members = {"Name",  "VerdictText", "TrailEllip", "TrailAngle", "Fwhm",
                                                         "Stars", "Cloud",       "Altitude",   "Cnn",        "Reasons"};
    for (std::size_t i = 0; i < members.size(); ++i)
        if (sortMember == QLatin1String(members[i])) return static_cast<int>(i);
    return -1;
}

QString SortColumns::Arrow(const QString& sortMember, int sortIndex, bool sortDescending) {
    const int index = IndexFor(sortMember);
    // Without the test for a negative index, an unknown column would match a sortIndex of -1 and
    // get an arrow.
    if (index < 0 || index != sortIndex) return {};
    return sortDescending ? QStringLiteral("  \u25BC") : QStringLiteral("  \u25B2");
}

bool SortColumns::HeaderClicked(QObject* viewModel, const QString& sortMember) {
    auto* vm = qobject_cast<MainViewModel*>(viewModel);
    const int index = IndexFor(sortMember);
    if (!vm || index < 0) return false;
    vm->SetSort(index, ClickDescending(index, vm->SortIndex(), vm->SortDescending()));
    return true;
}

}  // namespace qm
