/*
 * Keeps one connection to the current view model's selection signal and works out the name again
 * on each change, signalling only when the text differs.
 */
#include "Views/ProfileCaption.h"

#include "workflow/MainViewModel.h"

namespace qm {

void ProfileCaption::setViewModel(QObject* v) {
    if (viewModel_ == v) return;
    // Without this, the previous view model's selection would still trigger a refresh.
    disconnect(connection_);
    viewModel_ = v;
    if (auto* vm = qobject_cast<MainViewModel*>(v))
        connection_ = connect(vm, &MainViewModel::selectedProfileChanged, this, &ProfileCaption::Refresh);
    Refresh();
    emit viewModelChanged();
}

void ProfileCaption::Refresh() {
    QString name;
    if (auto* vm = qobject_cast<MainViewModel*>(viewModel_.data()))
        if (const auto profile = vm->SelectedProfile()) name = QString::fromStdString(profile->Name);
    if (name_ == name) return;
    name_ = name;
    emit nameChanged();
}

}  // namespace qm
