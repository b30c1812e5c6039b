#pragma once
// One upload group: the frames of one site, target and rig, with the account records chosen for
// them. Groups are shared between the grouping, the matcher and the upload surface's rows; all of
// them live on the UI thread.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "batching/GearSignature.h"
#include "batching/upload/UploadPayloadBuilder.h"
#include "engine/DateTime.h"
#include "sync/ServiceRecords.h"
#include "viewmodel/DisplayFormat.h"
#include "viewmodel/FrameRow.h"

namespace qm {

struct BatchGroup {
    QString Key;                       // site "|" target ["|" gear identity]
    QString LocationName;              // site name from the header cards
    QString Target;                    // canonical catalogue form after normalisation
    std::vector<FrameRowPtr> Frames;   // input order
    std::vector<GearVariant> Variants; // most frequent first
    QString GearIdentity;
    std::optional<qm::Location> Location;
    std::optional<qm::Equipment> Equipment;
    double Latitude = 0;   // degrees, first frame that states coordinates
    double Longitude = 0;  // degrees
    double Elevation = 0;  // metres
    bool IsSmall = false;
    bool MixedGear = false;
    bool EquipmentAutoMatched = false;
    bool EquipmentNeedsConfirm = false;
    bool CanCreateLocation = false;
    bool CanCreateEquipment = false;
    // The user picked the equipment record: a mixed-gear group then uploads under it.
    bool EquipmentPickedByHand = false;
    Ticks Start = 0;       // earliest local start time of the frames
    GearSignature Gear;    // representative gear

    // Mixed gear blocks the upload until the user picks one equipment record for all of it.
    bool MixedGearUnresolved() const { return MixedGear && !(Equipment && EquipmentPickedByHand); }

    QString GearLabel(const NumberCulture& culture = CurrentCulture()) const;
    // The site name, else "Imported location" or "Auto: 33.50°S, 151.25°E".
    QString LocationNameOrCoords(const NumberCulture& culture = CurrentCulture()) const;
    // Sky position of the first frame whose header gives one.
    std::optional<SkyPosition> Position() const;
};

using BatchGroupPtr = std::shared_ptr<BatchGroup>;

}  // namespace qm
