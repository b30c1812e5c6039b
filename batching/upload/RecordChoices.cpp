/*
 * Serves a flat list of id and text pairs to the choice boxes and replaces it as a whole through a
 * model reset. Lookups by id and by index are linear or direct reads of the same vector.
 */
#include "batching/upload/RecordChoices.h"

namespace qm {

// A valid parent means a row is asked for its children, and a flat list has none.
int RecordChoices::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant RecordChoices::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= Count()) return {};
    const Choice& c = choices_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TextRole: return c.Text;
    case RecordIdRole: return QVariant::fromValue<qint64>(c.Id);
    default: return {};
    }
}

void RecordChoices::Set(std::vector<Choice> choices) {
    // A reset makes views drop their state, so an equal list must not cause one.
    if (choices == choices_) return;
    // Has to be taken before the move below empties the argument.
    const bool countChanges = choices.size() != choices_.size();
    beginResetModel();
    choices_ = std::move(choices);
    endResetModel();
    if (countChanges) emit countChanged();
}

int RecordChoices::indexOfId(qint64 id) const {
    for (std::size_t i = 0; i < choices_.size(); ++i)
        if (choices_[i].Id == id) return static_cast<int>(i);
    return -1;
}

QString RecordChoices::textAt(int index) const {
    return index >= 0 && index < Count() ? choices_[static_cast<std::size_t>(index)].Text : QString();
}

}  // namespace qm
