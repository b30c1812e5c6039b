// Creating a row's missing location or equipment record on the service, and the new-location dialog.
#include <QLocale>
#include <QPromise>
#include <algorithm>
#include <cmath>

#include "batching/BatchViewModel.h"
#include "batching/upload/LocationMatching.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {
namespace {

// "0.#####" in the invariant format.
QString Coordinate(double v) {
    // Five decimals are written first and then cut back: 16.36 becomes "16.36000" and ends as
    // "16.36". The loop needs the point to be present, so 120 goes from "120.00000" to "120" and
    // keeps its own zero.
    QString s = QString::number(v, 'f', 5);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.')))) s.chop(1);
    // A tiny negative such as -0.000001 rounds to "-0.00000" and is trimmed to "-0"; the sign is
    // dropped here.
    if (s == QStringLiteral("-0")) s = QStringLiteral("0");
    return s;
}

// A plain invariant number: optional sign, digits, decimal point, exponent; no group separators.
std::optional<double> InvariantNumber(const QString& text) {
    const QString t = text.trimmed();
    // Callers that accept a decimal comma must turn it into a point first, as ParseAngle does.
    // ParseElevation does not, so "1,350" is refused there rather than read as 1350 or 1.35.
    if (t.isEmpty() || t.contains(QLatin1Char(','))) return std::nullopt;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(t, &ok);
    // The parser also understands words for infinity and not-a-number, which would slip through
    // later range checks or arithmetic, so only finite values leave here.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString FramesText(int n) { return QString::number(n) + QStringLiteral(" frames"); }

}  // namespace

// Reads one angle in steps: strip a leading sign, strip a trailing compass letter, split the rest
// into at most three pieces, then add them up as degrees, minutes and seconds. The result is
// signed decimal degrees within the axis limit; nullopt means the text is empty or refused, and
// the caller picks the message.
std::optional<double> BatchViewModel::ParseAngle(const QString& text, AngleAxis axis) {
    // Upper case lets "s" and "S" count as the same compass letter.
    QString s = text.trimmed().toUpper();
    if (s.isEmpty()) return std::nullopt;
    const double limit = axis == AngleAxis::Latitude ? 90.0 : 180.0;
    const QChar positiveLetter = axis == AngleAxis::Latitude ? QLatin1Char('N') : QLatin1Char('E');
    const QChar negativeLetter = axis == AngleAxis::Latitude ? QLatin1Char('S') : QLatin1Char('W');
    // Both stay null characters when the text has no sign or letter, and a null matches none of
    // the comparisons below, so a bare number comes out positive.
    QChar sign, letter;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        sign = s.front();
        s.remove(0, 1);
    }
    // Trimming again allows a space after the sign, as in "- 23.25".
    s = s.trimmed();
    if (!s.isEmpty() && s.back().isLetter()) {
        letter = s.back();
        s.chop(1);
        s = s.trimmed();
        // A latitude with E or W (or a longitude with N or S) is a value typed into the wrong box.
        if (letter != positiveLetter && letter != negativeLetter) return std::nullopt;
    }
    // A lone sign or letter, such as "-" or "N", leaves nothing to read.
    if (s.isEmpty()) return std::nullopt;
    // A minus with N or E, or a plus with S or W, contradicts itself: refuse rather than guess.
    if (sign == QLatin1Char('-') && letter == positiveLetter) return std::nullopt;
    if (sign == QLatin1Char('+') && letter == negativeLetter) return std::nullopt;
    // Sign and letter are joined with "or", not multiplied, so "-23.25 S" is negative once and
    // gives -23.25.
    const bool negative = sign == QLatin1Char('-') || letter == negativeLetter;

    QStringList pieces;
    QString current;
    for (const QChar ch : s) {
        // Spaces, colons, degree signs and both straight and typographic minute and second marks
        // all separate pieces, so "23:15:00" and "23 15 00" split alike.
        if (ch == QLatin1Char(' ') || ch == QLatin1Char(':') || ch == QChar(0x00B0) || ch == QLatin1Char('\'') ||
            ch == QLatin1Char('"') || ch == QChar(0x2032) || ch == QChar(0x2033)) {
            // Separators often come in pairs, such as a degree sign followed by a space; skipping
            // the empty piece between them keeps minutes from being counted as seconds.
            if (!current.isEmpty()) pieces << current;
            current.clear();
        } else {
            current += ch;
        }
    }
    // The last piece has no separator after it when the text ends in a digit, so it is added here.
    if (!current.isEmpty()) pieces << current;
    if (pieces.isEmpty() || pieces.size() > 3) return std::nullopt;
    // The weight runs 1, 1/60, 1/3600. For "23 15 00 S" the total is 23 + 15/60 + 0 = 23.25,
    // returned as -23.25; "16 21 36 E" gives 16 + 0.35 + 0.01 = 16.36.
    double total = 0, weight = 1;
    for (QString piece : pieces) {
        // A decimal comma is accepted in an angle: "23,25" reads as 23.25. InvariantNumber would
        // refuse the comma, so this has to come first.
        piece.replace(QLatin1Char(','), QLatin1Char('.'));
        // The one permitted sign was taken off above, so a sign inside the value, as in "23 -15",
        // is an error.
        if (piece.startsWith(QLatin1Char('-')) || piece.startsWith(QLatin1Char('+'))) return std::nullopt;
        const auto v = InvariantNumber(piece);
        if (!v || *v < 0) return std::nullopt;
        // Minutes and seconds must stay below 60. The first piece has weight 1 and is exempt, as
        // the axis limit bounds it.
        if (weight < 1 && *v >= 60) return std::nullopt;
        total += *v * weight;
        weight /= 60;
    }
    // The limit is checked on the unsigned total, which covers both ends of the range. Exactly 90
    // is a valid latitude; 90 0 1 is about 90.0003 and is refused.
    if (!std::isfinite(total) || total > limit) return std::nullopt;
    return negative ? -total : total;
}

QString BatchViewModel::LatitudeRefusal() {
    return QStringLiteral("Latitude: decimal degrees (\u221290 to 90) or D M S, e.g. -23.25 or 23 15 00 S.");
}
QString BatchViewModel::LongitudeRefusal() {
    return QStringLiteral("Longitude: decimal degrees (\u2212180 to 180) or D M S, e.g. 16.36 or 16 21 36 E.");
}
QString BatchViewModel::ElevationRefusal() {
    return QStringLiteral("Elevation: metres from \u2212500 to 9000, e.g. 1350 - or leave it empty.");
}

// An empty box is a valid answer of 0 metres, so nullopt here means only text that is not a number
// or lies out of range. The bounds -500 and 9000 themselves are accepted.
std::optional<double> BatchViewModel::ParseElevation(const QString& text) {
    if (text.trimmed().isEmpty()) return 0.0;
    const auto v = InvariantNumber(text);
    // Below the Dead Sea shore or above the highest observatories is a typing slip.
    if (!v || *v < -500 || *v > 9000) return std::nullopt;
    return v;
}

// Decides how a row's missing records get made. A row without a location goes to the new-location
// dialog, which can offer the equipment too; a row that lacks only equipment is asked about in a
// confirmation, and CreateRecordsAsync runs if the user agrees.
void BatchViewModel::CreateRecords(BatchGroupRow* row) {
    if (!row) return;
    if (row->SelectedLocation() && !row->NeedsEquipmentCreate()) return;
    if (!SignedIn()) {
        row->SetStatus(QStringLiteral("Sign in to Quillmarch first."), true);
        return;
    }
    if (!row->SelectedLocation()) return OpenNewLocation({row});
    // A creation for this row is still waiting for its reply, so the question is not asked a
    // second time.
    if (std::find(creatingKeys_.begin(), creatingKeys_.end(), row->Key()) != creatingKeys_.end()) return;
    const CreateEquipmentRequest e = row->ProposedEquipment();
    const NumberCulture culture = CurrentCulture();
    const QString line = QStringLiteral("Equipment \"") + QString::fromStdString(e.Name.value_or(std::string())) +
                         QStringLiteral("\": ") + QString::fromStdString(e.Telescope) + QStringLiteral(", ") +
                         QString::fromStdString(e.Camera) + QStringLiteral(", ") + FormatDecimals(e.TelescopeFocalLength, 0, culture) +
                         QStringLiteral(" mm, ") + FormatUpToTwo(e.PixelSize, culture) + QStringLiteral(" \u00B5m pixels");
    // With no confirmation callback set there is nobody to ask, and nothing is created.
    if (!AskToConfirm) return;
    const QString title = QStringLiteral("Create this record in Quillmarch?");
    const QString message = line + QStringLiteral("\n\nFor ") + row->Group()->Target + QStringLiteral(" (") +
                            FramesText(row->FrameCount()) + QStringLiteral("), from their FITS headers.");
    // The answer may come much later. The guarded pointer covers a view model destroyed meanwhile,
    // and the key replaces the row pointer, since the row object may have been rebuilt or removed
    // by then.
    QPointer<BatchViewModel> self(this);
    const QString key = row->Key();
    AskToConfirm(title, message, [self, key] {
        if (!self) return;
        if (auto* r = self->RowByKey(key)) self->CreateRecordsAsync(r);
    });
}

// Creates what the row lacks, location first and equipment second, and finishes the returned
// future whether or not the service agreed. Errors go to the row's status, not to the future, so a
// caller can chain the next step without a failure branch.
QFuture<void> BatchViewModel::CreateRecordsAsync(BatchGroupRow* row) {
    // QPromise can be moved but not copied, while the step lambdas below are copied into one
    // another, so they share it through a pointer.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    const QString key = row ? row->Key() : QString();
    // One creation per row at a time: a second click must not make a duplicate record.
    if (!row || !account_ || std::find(creatingKeys_.begin(), creatingKeys_.end(), key) != creatingKeys_.end()) {
        // Finished at once, so that a caller waiting on the future carries on instead of hanging.
        promise->finish();
        return future;
    }
    // The key stays in the list until the finish step removes it, so every path from here on must
    // end in that step or the row could not be created for again.
    creatingKeys_.push_back(key);
    row->SetStatus(QStringLiteral("Creating\u2026"));
    auto errors = std::make_shared<QStringList>();
    const bool needLocation = row->NeedsLocationCreate();
    const bool needEquipment = row->NeedsEquipmentCreate();
    // Both requests are taken now because the callbacks know the row only by its key and must not
    // touch this pointer after a reply.
    const CreateLocationRequest locationRequest = row->ProposedLocation();
    const CreateEquipmentRequest equipmentRequest = row->ProposedEquipment();

    auto finish = [this, key, errors, promise] {
        creatingKeys_.erase(std::remove(creatingKeys_.begin(), creatingKeys_.end(), key), creatingKeys_.end());
        Rematch();
        // The row is looked up after the rematch, so the text lands on the current object. With no
        // errors the joined text is empty, which clears "Creating…".
        if (auto* r = RowByKey(key)) r->SetStatus(errors->join(QStringLiteral("; ")), !errors->isEmpty());
        promise->finish();
    };
    auto equipmentStep = [this, key, errors, needEquipment, equipmentRequest, finish] {
        // The account is checked again because the location request may have taken a while and the
        // user may have signed out.
        if (!needEquipment || !account_) return finish();
        account_->CreateEquipment(equipmentRequest).then(this, [this, key, errors, finish](ServiceReply<Equipment> reply) {
            if (reply.Value) {
                Equipment record = *reply.Value;
                const auto list = account_->Equipments();
                // If the account's list already holds this id, its entry is used and nothing is
                // added, so the same record is not listed twice.
                auto it = std::find_if(list.begin(), list.end(), [&record](const Equipment& e) { return e.Id == record.Id; });
                if (it != list.end())
                    record = *it;
                else
                    account_->AddEquipment(record);
                // The choices are reloaded once the record is in the account's list, and the row
                // is looked up only after that, in case the reload replaced it.
                ReloadChoices();
                if (auto* r = RowByKey(key)) {
                    r->Group()->CanCreateEquipment = false;
                    r->SetSelectedEquipment(record);
                }
            } else {
                errors->append(ShownError(reply.Error.value_or(QStringLiteral("equipment not created"))));
            }
            finish();
        });
    };
    if (needLocation) {
        account_->CreateLocation(locationRequest).then(this, [this, key, errors, equipmentStep](ServiceReply<Location> reply) {
            if (reply.Value) {
                account_->AddLocation(*reply.Value);
                ReloadChoices();
                if (auto* r = RowByKey(key)) {
                    r->Group()->CanCreateLocation = false;
                    r->SetSelectedLocation(*reply.Value);
                }
            } else {
                errors->append(ShownError(reply.Error.value_or(QStringLiteral("location not created"))));
            }
            // The equipment step runs even when the location failed: the two records do not depend
            // on each other, and both errors are then shown joined by "; ".
            equipmentStep();
        });
    } else {
        equipmentStep();
    }
    return future;
}

// Prepares the whole dialog from the selected rows, then shows it. An empty selection is allowed:
// the location is then only added to the account. CreateNewLocationAsync later relies on the row
// keys and the kept count stored here.
void BatchViewModel::OpenNewLocation(const std::vector<BatchGroupRow*>& selected) {
    if (!SignedIn()) {
        SetUploadStatus(QStringLiteral("Sign in to Quillmarch first."));
        return;
    }
    // A lookup still running for the dialog as it was must not fill in the one opening now.
    DropLookups();
    // The new location goes only to rows without one: selected rows of other sites keep theirs.
    std::vector<BatchGroupRow*> rows, keeping;
    for (auto* r : selected) (r->SelectedLocation() ? keeping : rows).push_back(r);
    newLocationKeptCount_ = static_cast<int>(keeping.size());
    newLocationRowKeys_.clear();
    for (auto* r : rows) newLocationRowKeys_.push_back(r->Key());
    // With every selected row keeping its location, their headers still describe the site.
    const std::vector<BatchGroupRow*>& prefill = rows.empty() ? keeping : rows;
    // Generated names, those starting with "Auto:" or equal to "Imported location", do not count
    // as a real place name.
    auto named = [](const BatchGroupRow* r) {
        const QString n = r->Group()->LocationNameOrCoords();
        return !n.startsWith(QStringLiteral("Auto:")) && n != QStringLiteral("Imported location");
    };
    // Name and coordinates come from one row: mixing rows would put one site's name on another's position.
    const BatchGroupRow* withCoords = nullptr;
    for (auto* r : prefill)
        if (BatchEquipmentMatch::LocationReported(r->Group()->Latitude, r->Group()->Longitude)) {
            withCoords = r;
            break;
        }
    // The first row with reported coordinates wins; only when none has any does the first row with
    // a real name supply the name alone.
    const BatchGroupRow* source = withCoords;
    if (!source)
        for (auto* r : prefill)
            if (named(r)) {
                source = r;
                break;
            }
    // If the row with coordinates has no real name, the box stays empty even when another row has
    // one.
    SetNewLocationName(source && named(source) ? source->Group()->LocationNameOrCoords() : QString());
    if (withCoords) {
        SetNewLocationLatitude(Coordinate(withCoords->Group()->Latitude));
        SetNewLocationLongitude(Coordinate(withCoords->Group()->Longitude));
        const double elevation = withCoords->Group()->Elevation;
        // An elevation of 0 leaves the box empty, which ParseElevation reads back as 0. Others are
        // rounded to whole metres, so 1349.6 shows as 1350.
        SetNewLocationElevation(elevation != 0 ? QString::number(std::nearbyint(elevation), 'f', 0) : QString());
    } else {
        SetNewLocationLatitude(QString());
        SetNewLocationLongitude(QString());
        SetNewLocationElevation(QString());
    }
    SetNewLocationError(QString());
    SetNewLocationFound(QString());
    // Forgetting the earlier name makes the "press Create again" step for a location without
    // coordinates start over in each newly opened dialog.
    placeholderName_.reset();
    const QString noCoords = QStringLiteral(" The frames carry no site coordinates: type a place name and Find, or enter them.");
    const int kept = newLocationKeptCount_;
    QString text;
    if (rows.empty() && kept > 0) {
        text = (kept == 1 ? QStringLiteral("The selected row already has a location and keeps it")
                          : QStringLiteral("The ") + QString::number(kept) + QStringLiteral(" selected rows already have a location and keep it")) +
               QStringLiteral("; pick the new one on any row afterwards.");
    } else if (rows.empty()) {
        text = QStringLiteral("It will be added to your account; pick it on any row afterwards.");
    } else if (rows.size() == 1) {
        text = QStringLiteral("For ") + rows.front()->Group()->Target + QStringLiteral(" (") + FramesText(rows.front()->FrameCount()) +
               QStringLiteral(").") + (withCoords ? QStringLiteral(" Coordinates from the frames' headers.") : noCoords);
    } else {
        int total = 0;
        for (auto* r : rows) total += r->FrameCount();
        text = QStringLiteral("For the ") + QString::number(rows.size()) +
               (kept > 0 ? QStringLiteral(" selected rows without a location (") : QStringLiteral(" selected rows (")) + FramesText(total) +
               QStringLiteral(").") + (withCoords ? QString() : noCoords);
    }
    if (!rows.empty() && kept > 0)
        text += kept == 1 ? QStringLiteral(" The other selected row already has a location and keeps it.")
                          : QStringLiteral(" The other ") + QString::number(kept) +
                                QStringLiteral(" selected rows already have a location and keep it.");
    SetNewLocationFor(text);
    // The offer names the first row's proposed record, but the tick applies to every row that gets
    // the new location and still needs equipment when it is created.
    const BatchGroupRow* equipmentRow = nullptr;
    for (auto* r : rows)
        if (r->NeedsEquipmentCreate()) {
            equipmentRow = r;
            break;
        }
    SetCanAlsoCreateEquipment(equipmentRow != nullptr);
    SetNewLocationAlsoEquipment(equipmentRow != nullptr);
    SetNewLocationEquipmentText(equipmentRow ? QStringLiteral("Also create equipment \"") +
                                                   QString::fromStdString(equipmentRow->ProposedEquipment().Name.value_or(std::string())) +
                                                   QLatin1Char('"')
                                             : QString());
    SetIsNewLocationVisible(true);
}

// Ends the lookups but leaves locationCreating_ alone: a creation already sent still completes and
// assigns its rows after the dialog is closed.
void BatchViewModel::CloseNewLocation() {
    DropLookups();
    SetIsNewLocationVisible(false);
}

// Raising the generation makes late FindPlace replies return without touching the dialog, the
// counter or their promise. That is what allows the counter to go straight to zero and the
// promises to be finished here.
void BatchViewModel::DropLookups() {
    ++dialogGeneration_;
    // The list is emptied before any promise is finished, because finishing one can run a waiting
    // continuation that starts or drops lookups itself.
    const auto pending = std::move(pendingLookups_);
    pendingLookups_.clear();
    lookupsRunning_ = 0;
    UpdateCreatingLocation();
    for (const auto& p : pending) {
        // Whoever waits on a dropped lookup gets false, the same answer as for a place that was
        // not found.
        p->addResult(false);
        p->finish();
    }
}

void BatchViewModel::UpdateCreatingLocation() {
    // One busy flag covers both activities, so the end of a lookup does not clear it while a
    // creation is still running.
    SetIsCreatingLocation(lookupsRunning_ > 0 || locationCreating_);
    if (cancelNewLocationCommand_) cancelNewLocationCommand_->reevaluate();
}

// The future gives true only when coordinates were written into the dialog. Empty name, no
// account, a dropped lookup, an error and no match all give false, with any explanation in the
// dialog's own texts.
QFuture<bool> BatchViewModel::LookUpAsync() {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    const QString q = newLocationName_.trimmed();
    auto give = [promise](bool v) {
        promise->addResult(v);
        promise->finish();
    };
    if (q.isEmpty()) {
        SetNewLocationError(QStringLiteral("Type a place name to look up."));
        give(false);
        return future;
    }
    if (!account_) {
        give(false);
        return future;
    }
    ++lookupsRunning_;
    // Registered so that DropLookups can answer the promise if the dialog closes before the reply
    // arrives.
    pendingLookups_.push_back(promise);
    UpdateCreatingLocation();
    SetNewLocationError(QString());
    SetNewLocationFound(QStringLiteral("Looking up\u2026"));
    const std::uint64_t generation = dialogGeneration_;
    account_->FindPlace(q).then(this, [this, q, promise, generation](PlaceFound place) {
        // The dialog was closed or opened anew meanwhile: its lookup was dropped then.
        if (generation != dialogGeneration_) return;
        pendingLookups_.erase(std::remove(pendingLookups_.begin(), pendingLookups_.end(), promise), pendingLookups_.end());
        // Only replies of the current generation get this far, so the counter cannot fall below
        // zero after DropLookups has reset it.
        --lookupsRunning_;
        UpdateCreatingLocation();
        auto answer = [promise](bool v) {
            promise->addResult(v);
            promise->finish();
        };
        // The reply's position is checked for finite values and range before it is written, as the
        // boxes are later parsed under the same limits. A match with an unusable position falls
        // through to the messages below.
        if (place.Found && std::isfinite(place.Latitude) && std::isfinite(place.Longitude) && std::fabs(place.Latitude) <= 90 &&
            std::fabs(place.Longitude) <= 180) {
            SetNewLocationLatitude(Coordinate(place.Latitude));
            SetNewLocationLongitude(Coordinate(place.Longitude));
            SetNewLocationFound(QStringLiteral("Found: ") + place.DisplayName + QStringLiteral(". Check it is the right place before you Create."));
            return answer(true);
        }
        if (!place.Error.isEmpty()) {
            // Offline is not "not found": the place may well exist.
            SetNewLocationFound(place.Error);
            return answer(false);
        }
        SetNewLocationFound(QStringLiteral("No town or village called \"") + q +
                            QStringLiteral("\" found. Enter coordinates, or Create to save it without them (0, 0) and set them on the website later."));
        answer(false);
    });
    return future;
}

// Checks name, coordinates, elevation and sign-in in that order and stops at the first problem
// with a message. Then it creates the location, gives it to the dialog's rows that still lack one,
// and creates their equipment one by one. The future finishes after the last of these, or at the
// first refusal.
QFuture<void> BatchViewModel::CreateNewLocationAsync() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto end = [promise] { promise->finish(); };
    const QString name = newLocationName_.trimmed();
    if (name.isEmpty()) {
        SetNewLocationError(QStringLiteral("Give the location a name."));
        end();
        return future;
    }
    // Only two empty boxes count as "no coordinates". With one filled in, ParseAngle refuses the
    // empty one and its message is shown.
    const bool noCoordinates = newLocationLatitude_.trimmed().isEmpty() && newLocationLongitude_.trimmed().isEmpty();
    // True on the second press with the same name. Changing the name in between makes the
    // comparison fail, and the question is asked again for the new one.
    const bool placeholder = noCoordinates && placeholderName_ == name;
    if (noCoordinates && !placeholder) {
        placeholderName_ = name;
        SetNewLocationFound(QStringLiteral("No coordinates yet. Press Find to look the place name up, enter them, or press Create again to "
                                           "save it at 0, 0 and set the real position on the website later."));
        end();
        return future;
    }
    // A placeholder skips the parsing and keeps these zeros, which are sent as its position.
    double latitude = 0, longitude = 0;
    if (!placeholder) {
        const auto lat = ParseAngle(newLocationLatitude_, AngleAxis::Latitude);
        if (!lat) {
            SetNewLocationError(LatitudeRefusal());
            end();
            return future;
        }
        const auto lon = ParseAngle(newLocationLongitude_, AngleAxis::Longitude);
        if (!lon) {
            SetNewLocationError(LongitudeRefusal());
            end();
            return future;
        }
        latitude = *lat;
        longitude = *lon;
    }
    const auto elevation = ParseElevation(newLocationElevation_);
    if (!elevation) {
        SetNewLocationError(ElevationRefusal());
        end();
        return future;
    }
    if (!account_ || !SignedIn()) {
        SetNewLocationError(QStringLiteral("Sign in to Quillmarch first."));
        end();
        return future;
    }
    locationCreating_ = true;
    UpdateCreatingLocation();
    SetNewLocationError(QString());
    CreateLocationRequest request;
    request.Name = name.toStdString();
    request.Description = placeholder ? "Coordinates unknown (placeholder 0, 0) - set the real position on the website"
                                      : "Created in the Quillmarch app";
    request.Latitude = latitude;
    request.Longitude = longitude;
    request.Altitude = *elevation;
    // Copied because the dialog may be reopened for other rows before the reply, which would
    // replace the member list.
    const std::vector<QString> keys = newLocationRowKeys_;
    account_->CreateLocation(request).then(this, [this, keys, placeholder, end](ServiceReply<Location> reply) {
        if (!reply.Value) {
            // On failure the dialog is left open with its entries, so the user can correct them or
            // try again.
            SetNewLocationError(ShownError(reply.Error.value_or(QStringLiteral("The location was not created."))));
            locationCreating_ = false;
            UpdateCreatingLocation();
            return end();
        }
        const Location location = *reply.Value;
        // The dialog's rows are followed by their groups: a rebuild meanwhile gives new row objects.
        // A row given a location meanwhile keeps it, like the selected rows that had one. Asked
        // before the new record joins the lists, which matches the rows again.
        std::vector<QString> receiving;
        int kept = newLocationKeptCount_;
        for (auto* r : RowsByKeys(keys)) {
            if (r->SelectedLocation())
                ++kept;
            else
                receiving.push_back(r->Key());
        }
        account_->AddLocation(location);
        ReloadChoices();
        // Looked up a second time by key, since adding the record and reloading the choices may
        // have replaced the row objects found above.
        const auto rows = RowsByKeys(receiving);
        for (auto* r : rows) {
            r->Group()->CanCreateLocation = false;
            r->SetSelectedLocation(location);
        }
        CloseNewLocation();
        std::vector<QString> equipmentKeys;
        if (newLocationAlsoEquipment_)
            for (auto* r : rows)
                if (r->NeedsEquipmentCreate()) equipmentKeys.push_back(r->Key());
        // Composed now but shown after the last equipment record. It counts rows given the
        // location, not equipment results, which each row reports in its own status. With two rows
        // assigned and one kept it ends "assigned it to 2 rows. 1 selected row kept its own
        // location."
        const QString status =
            QStringLiteral("Created location \"") + QString::fromStdString(location.Name) + QLatin1Char('"') +
            (rows.empty() ? QStringLiteral(".")
                          : QStringLiteral(" and assigned it to ") + QString::number(rows.size()) +
                                (rows.size() == 1 ? QStringLiteral(" row.") : QStringLiteral(" rows."))) +
            (kept == 0 ? QString()
                       : kept == 1 ? QStringLiteral(" 1 selected row kept its own location.")
                                   : QLatin1Char(' ') + QString::number(kept) + QStringLiteral(" selected rows kept their own location.")) +
            (placeholder ? QStringLiteral(" Its coordinates are a 0, 0 placeholder - set the real ones on the website.") : QString());
        // The proposed equipment records, strictly one after another.
        auto next = std::make_shared<std::function<void(std::size_t)>>();
        *next = [this, equipmentKeys, status, end, weak = std::weak_ptr<std::function<void(std::size_t)>>(next)](std::size_t i) {
            // Also reached at once when no row needs equipment, so the rematch, the status and the
            // end of the busy state happen in this one place.
            if (i >= equipmentKeys.size()) {
                Rematch();
                SetUploadStatus(status);
                locationCreating_ = false;
                UpdateCreatingLocation();
                return end();
            }
            // The function holds only a weak reference to itself, as a strong one would keep it
            // alive forever. The strong copy made here travels in the continuation and keeps it
            // alive until the next step has run.
            auto self = weak.lock();
            BatchGroupRow* r = RowByKey(equipmentKeys[i]);
            // A row that has disappeared meanwhile is skipped, and the chain goes on with the next
            // key.
            if (!r) return (*self)(i + 1);
            // Each row is judged again on its turn: CreateRecordsAsync asks once more what the row
            // needs, so one that was matched after the previous record creates nothing.
            CreateRecordsAsync(r).then(this, [self, i] { (*self)(i + 1); });
        };
        (*next)(0);
    });
    return future;
}

}  // namespace qm
