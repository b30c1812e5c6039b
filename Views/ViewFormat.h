#pragma once
// The layout's one-line formats, in the current culture: whole percentages, fixed decimals and
// folder URLs as local paths.
#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qm {

class ViewFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ViewFormat(QObject* parent = nullptr) : QObject(parent) {}

    // A percent value without decimals and a "%" ("37%"); ties round away from zero.
    static QString Percent(double percent);
    // A factor as a whole percentage in the culture's percent form (1.25 → "125%").
    static QString ScalePercent(double factor);
    // `value` with `decimals` fixed decimals; "-" for a value that is not a number.
    static QString Fixed(double value, int decimals);
    // The local path of a chosen folder; empty for a location without one.
    static QString LocalPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : QString(); }

    Q_INVOKABLE QString percent(double percent) const { return Percent(percent); }
    Q_INVOKABLE QString scalePercent(double factor) const { return ScalePercent(factor); }
    Q_INVOKABLE QString fixed(double value, int decimals) const { return Fixed(value, decimals); }
    Q_INVOKABLE QString localPath(const QUrl& url) const { return LocalPath(url); }
    // The width of the widest of `texts` in `font`, in pixels: a list box as wide as its longest entry.
    Q_INVOKABLE static double widestText(const QStringList& texts, const QFont& font);
    // No picture, for an image binding whose source has gone (a delegate being torn down).
    Q_INVOKABLE QImage noImage() const { return {}; }
};

}  // namespace qm
