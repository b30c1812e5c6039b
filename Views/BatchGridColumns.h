#pragma once
// The upload grid's nine column widths for the width the grid has. The first eight columns keep
// their preferred widths while the status column has room; in a narrower grid they give way in
// proportion, down to their least widths, so every header and the status stay in sight before the
// grid has to scroll sideways.
#include <QVariantList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <array>

namespace qm {

class BatchGridColumns : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit BatchGridColumns(QObject* parent = nullptr) : QObject(parent) {}

    // Include, target, project, frames, rejected, gear, location, equipment (px).
    static constexpr std::array<double, 8> Preferred{36, 170, 200, 84, 100, 200, 200, 200};
    static constexpr std::array<double, 8> Least{36, 100, 110, 62, 74, 100, 110, 110};
    // The status keeps this much (its create button and a readable message) before the others shrink.
    static constexpr double StatusRoom = 280;
    // Never narrower: below, the grid scrolls sideways.
    static constexpr double StatusLeast = 160;

    // The nine widths for a grid `available` px wide; their sum is the grid's content width.
    static std::array<double, 9> Widths(double available);

    Q_INVOKABLE QVariantList widths(double available) const;
    Q_INVOKABLE double contentWidth(double available) const;
};

}  // namespace qm
