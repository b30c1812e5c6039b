#pragma once
// The selected screening profile's name for the toolbar's screening button. The main view model
// shows its profile by index only, so this follows its selection and reads the profile's name;
// empty while no profile is chosen or the object is not a main view model.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm {

class ProfileCaption : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
public:
    explicit ProfileCaption(QObject* parent = nullptr) : QObject(parent) {}

    QObject* viewModel() const { return viewModel_; }
    void setViewModel(QObject* v);
    QString name() const { return name_; }

signals:
    void viewModelChanged();
    void nameChanged();

private:
    void Refresh();

    QPointer<QObject> viewModel_;
    QMetaObject::Connection connection_;
    QString name_;
};

}  // namespace qm
