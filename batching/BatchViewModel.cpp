#include "batching/BatchViewModel.h"

namespace qm {

BatchViewModel::BatchViewModel(PublishViewModel* publish, AppSettings& settings, QObject* parent)
    : QObject(parent), publish_(publish), settings_(settings) {
    // The subscription to the account's list changes joins with the upload matching.
}

void BatchViewModel::Rebuild() { BuildGroups(); }

void BatchViewModel::RefreshVerdicts() { RefreshGroupVerdicts(); }

}  // namespace qm
