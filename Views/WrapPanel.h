#pragma once
// Items left to right, wrapping onto further lines: unlike a Flow, the gap between items on a line
// and the gap between lines are set apart. Hidden items and items without size take no room.
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qm {

class WrapPanel : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double itemSpacing READ itemSpacing WRITE setItemSpacing NOTIFY itemSpacingChanged)
    Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
public:
    explicit WrapPanel(QQuickItem* parent = nullptr);

    double itemSpacing() const { return itemSpacing_; }
    void setItemSpacing(double v);
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double v);

    // Top-left corners for items of the given sizes within `width` (unbounded when not above 0),
    // and the height they take: the layout without the items, for tests.
    struct Placement {
        std::vector<QPointF> Positions;
        QSizeF Size;  // the widest line by the lines' height
    };
    static Placement Place(const std::vector<QSizeF>& sizes, double width, double itemSpacing, double lineSpacing);

signals:
    void itemSpacingChanged();
    void lineSpacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void Watch(QQuickItem* child);

    double itemSpacing_ = 0;
    double lineSpacing_ = 0;
};

}  // namespace qm
