#pragma once
// The field's FWHM map as a heat map for the inspector. Bind `map` to the main view model's
// fieldMap; the item takes the width it is given (240 by itself) and sets its implicit height
// to width x rows / columns of the map (0.66 of the width without a map). It takes no input.
//
//   FwhmMapView { width: parent.width; map: vm.fieldMap }
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "engine/FieldMap.h"

namespace qm {

class FwhmMapView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The map as MainViewModel.fieldMap gives it ("cells", "columns", "rows", "median",
    // "pixelScale"), or null/undefined for none.
    Q_PROPERTY(QVariant map READ map WRITE setMap NOTIFY mapChanged)
    // Whether a map is shown (a drawable map is set).
    Q_PROPERTY(bool hasMap READ hasMap NOTIFY mapChanged)
public:
    explicit FwhmMapView(QQuickItem* parent = nullptr);

    QVariant map() const { return mapValue_; }
    void setMap(const QVariant& value);
    bool hasMap() const;
    // The same from C++.
    void SetFieldMap(std::optional<FwhmMap> map);

    void paint(QPainter* painter) override;

signals:
    void mapChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void Remeasure();

    QVariant mapValue_;
    std::optional<FwhmMap> map_;
};

}  // namespace qm
