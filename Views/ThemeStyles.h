#pragma once
// The application's style rows (selector and setters) and the rule that picks, for one control
// with its style classes and states, the value of each property. The QML controls bind to the
// result, so the look is decided here, where it can be tested without a window.
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace qm {

struct StyleSetter {
    QString Property;  // lowerCamel name the controls read ("background", "padding", ...)
    QVariant Value;    // a colour, a number, a bool, a text, or a list of four numbers for thicknesses
};

struct StyleRow {
    QString Type;               // control type, e.g. "Button"
    QStringList Classes;        // every one must be present
    QStringList States;         // "pointerover", "disabled", "checked", "focus", "focus-visible"
    bool TemplatePart = false;  // the row styles the control's content presenter
    std::vector<StyleSetter> Setters;
    bool Specific() const { return !Classes.isEmpty() || !States.isEmpty(); }
};

struct ControlState {
    bool PointerOver = false;
    bool Disabled = false;
    bool Checked = false;
    bool Focus = false;         // holds the keyboard focus, however it came
    bool FocusVisible = false;  // holds it because the keyboard brought it (Tab, Shift+Tab, a shortcut)
};

struct ResolvedStyle {
    QVariantMap Control;  // values set on the control itself
    QVariantMap Part;     // what its content presenter draws: the control's values, overridden by template rows
};

class ThemeStyles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ThemeStyles(QObject* parent = nullptr) : QObject(parent) {}

    // Parses one selector such as "Button.link:pointerover /template/ ContentPresenter#PART_ContentPresenter".
    static StyleRow ParseSelector(const QString& selector);
    // The rows in order.
    static const std::vector<StyleRow>& Rows();
    static ResolvedStyle Resolve(const QString& type, const QStringList& classes, ControlState state);

    // For bindings: {control: {...}, part: {...}}.
    Q_INVOKABLE QVariantMap look(const QString& type, const QStringList& classes, bool pointerOver, bool disabled,
                                 bool checked, bool focus = false, bool focusVisible = false) const;
};

}  // namespace qm
