/*
 * Turns a table of selector rows, written as text, into the property values a control should show.
 * Rows parses the table once into selectors and typed setters; Resolve picks the rows that fit a
 * type, its classes and its state, and lays their setters over one another; look hands the result
 * out as a map. The order of the table's rows matters, because among rows of the same kind a later
 * one overrides an earlier one.
 */
#include "Views/ThemeStyles.h"

#include <QRegularExpression>
#include <algorithm>

namespace qm {

namespace {

// The colours carry no alpha and come out opaque. An unknown key gives an invalid QColor rather
// than an error, so a misspelt '@' name in the table goes unnoticed here.
QColor Palette(const QString& key) {
    static const QVariantMap colours{
        {"AppBgBrush", QColor(0x0B0E14)},     {"PanelBgBrush", QColor(0x11151D)},
        {"PanelBorderBrush", QColor(0x222A36)}, {"TextPrimaryBrush", QColor(0xE6EDF3)},
        {"TextMutedBrush", QColor(0x8B949E)}, {"AccentBrush", QColor(0x7C5CBF)},
        {"AccentHoverBrush", QColor(0x8E6FD0)}, {"GoodBrush", QColor(0x3FB950)},
        {"BadBrush", QColor(0xF85149)}, {"FocusRingBrush", QColor(0xC9B8F5)}};
    return colours.value(key).value<QColor>();
}

// One uniform value, "horizontal,vertical" or "left,top,right,bottom" as [left, top, right, bottom].
QVariantList Thickness(const QString& text) {
    const QStringList parts = text.split(',');
    QList<double> v;
    // Text that is not a number counts as 0.
    for (const auto& p : parts) v.append(p.trimmed().toDouble());
    if (v.size() == 1) v = {v[0], v[0], v[0], v[0]};
    // "14,7" becomes [14, 7, 14, 7], while "0,0,0,1" already has four values and passes through as
    // it is.
    if (v.size() == 2) v = {v[0], v[1], v[0], v[1]};
    QVariantList out;
    for (double d : v) out.append(d);
    return out;
}

// Picks the value's type from its text first and from the property only after that. The property
// must already be in lower camel case, as Rows passes it, or the thickness names below would not
// match.
QVariant Value(const QString& property, const QString& text) {
    if (text.startsWith('#')) return QColor(text);
    if (text.startsWith('@')) return Palette(text.mid(1));
    if (text == "Transparent") return QColor(0, 0, 0, 0);
    // Has to come before the number test: a padding of "2" would otherwise become a plain number,
    // and readers of the property would get a list for some rows and a number for others.
    if (property == "padding" || property == "borderThickness" || property == "margin") return Thickness(text);
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok) return number;
    // Words such as "hand" or "round" stay text, for the reader of the property to interpret.
    return text;
}

// Only the first letter changes: "BorderThickness" becomes "borderThickness".
QString LowerCamel(const QString& name) { return name.left(1).toLower() + name.mid(1); }

// The rows as written in the theme's table: "Selector | Property=Value; ...". '@' names a palette
// brush; "parentForeground" is a live binding to the enclosing button's foreground.
const char* const kTable[] = {
    "Window | Background=@AppBgBrush; Foreground=@TextPrimaryBrush; FontSize=13",
    "TextBlock.muted | Foreground=@TextMutedBrush; FontSize=11",
    "FlyoutPresenter.scaled | MaxWidth=1600; MaxHeight=1200",
    "Button.link | Background=Transparent; BorderThickness=0; Padding=2,0; MinHeight=0; FontSize=12; Cursor=hand",
    "Button.link /template/ ContentPresenter#PART_ContentPresenter | Background=Transparent; Underline=true",
    "Button.link:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#1E2632",
    "Button.link.good /template/ ContentPresenter#PART_ContentPresenter | Foreground=@GoodBrush",
    "Button.link.warn /template/ ContentPresenter#PART_ContentPresenter | Foreground=#E3B341",
    "Button.link.bad /template/ ContentPresenter#PART_ContentPresenter | Foreground=@BadBrush",
    "Button.link:disabled /template/ ContentPresenter#PART_ContentPresenter | Background=Transparent; Foreground=#5A6370; Underline=false",
    "Border.tile.selected | Background=#1E2A3C; RingWidth=2; RingColor=#7C5CBF",
    "TextBlock.warn | Foreground=#E3B341",
    "TextBlock.h1 | FontSize=16; FontWeight=700",
    "TextBlock.section | FontSize=12; FontWeight=600",
    "TextBlock.label | Foreground=@TextMutedBrush; FontSize=10.5; FontWeight=600; LetterSpacing=0.8",
    "TextBlock.metric | FontSize=12; FontWeight=600; Foreground=@TextPrimaryBrush",
    "Border.card | Background=@PanelBgBrush; BorderColor=@PanelBorderBrush; BorderThickness=1; CornerRadius=10",
    "Border.chip | Background=#141A23; BorderColor=#222A36; BorderThickness=1; CornerRadius=8; Padding=12,5",
    "Button | CornerRadius=6; Padding=14,7; Background=#1A2029; BorderColor=#2A3340; BorderThickness=1; Foreground=@TextPrimaryBrush",
    "Button:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#232B38; BorderColor=#39424F",
    "Button.accent | Background=@AccentBrush; BorderColor=@AccentBrush; Foreground=#FFFFFF; FontWeight=600",
    "Button.accent /template/ ContentPresenter#PART_ContentPresenter | Background=@AccentBrush; BorderColor=@AccentBrush; Foreground=#FFFFFF",
    "Button.accent:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=@AccentHoverBrush; BorderColor=@AccentHoverBrush",
    "Button.accent:disabled /template/ ContentPresenter#PART_ContentPresenter | Background=#3A3350; BorderColor=#3A3350",
    "Button.danger | Background=#3A1A1C; BorderColor=#7A2E31; Foreground=#FF8A84",
    "Button.link | Background=Transparent; BorderColor=Transparent; BorderThickness=0; Padding=3,2; FontSize=11; Foreground=#7E8CA0; Cursor=hand",
    "Button.link:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=Transparent; BorderColor=Transparent; Foreground=#B9C6D4",
    "Button.danger:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#4A2024; BorderColor=#9A3A3E",
    "TextBox | CornerRadius=6; Background=#0C1017; BorderColor=#2A3340; BorderThickness=1; Padding=10,6; MinHeight=34",
    "CheckBox | Foreground=@TextPrimaryBrush",
    "DataGrid | Background=Transparent; BorderThickness=0; RowBackground=Transparent; GridLineColor=#1A212C; GridLines=horizontal; RowHeight=28; ColumnHeaderHeight=34; FontSize=12",
    "DataGridColumnHeader | Background=#141A23; Foreground=@TextMutedBrush; FontSize=11; FontWeight=600; Padding=6,0; HorizontalContentAlignment=stretch; BorderColor=#222A36; BorderThickness=0,0,0,1",
    "DataGridCell | Padding=4,0; BorderThickness=0",
    "ToggleButton | CornerRadius=6; Padding=11,5; Background=#151A23; BorderColor=#222A36; BorderThickness=1; Foreground=@TextMutedBrush; FontSize=12",
    "ToggleButton:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#1B212B",
    "ToggleButton:checked /template/ ContentPresenter#PART_ContentPresenter | Background=#2A2140; BorderColor=@AccentBrush",
    "ToggleButton.tab | Background=Transparent; BorderColor=Transparent; BorderThickness=0,0,0,2; CornerRadius=0; Padding=14,6; FontSize=13; FontWeight=600; Foreground=@TextMutedBrush",
    "ToggleButton.tab:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#151A23",
    "ToggleButton.tab:checked /template/ ContentPresenter#PART_ContentPresenter | Background=Transparent; BorderColor=@AccentBrush",
    "ToggleButton.tab:checked | Foreground=@TextPrimaryBrush",
    "Button.icon | Padding=9,6; FontSize=15; MinWidth=0",
    "Path.icon | Width=24; Height=24; Stroke=parentForeground; StrokeThickness=2.1; StrokeLineCap=round; StrokeJoin=round",
    "Path.iconfill | Width=24; Height=24; Fill=parentForeground",
    "Viewbox.icon | Width=16; Height=16",
    "Border.segment | Background=#0A0D13; BorderColor=#1F2632; BorderThickness=1; CornerRadius=8; Padding=2",
    "ToggleButton.seg | Background=Transparent; BorderThickness=0; CornerRadius=6; Padding=10,5; MinHeight=28; VerticalContentAlignment=center",
    "ToggleButton.seg:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#161C26",
    "ToggleButton.seg:checked /template/ ContentPresenter#PART_ContentPresenter | Background=#262B3A; BorderColor=Transparent",
    "ToggleButton.seg:checked | Foreground=@TextPrimaryBrush",
    "Button.tool | Background=Transparent; BorderThickness=0; Padding=7,6; Foreground=@TextMutedBrush",
    "Button.tool:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#1B212B",
    "Button.tool:pointerover | Foreground=@TextPrimaryBrush",
    "Button.stop | Background=#D1383A; BorderColor=#D1383A; Foreground=#FFFFFF; FontWeight=600",
    "Button.stop:pointerover /template/ ContentPresenter#PART_ContentPresenter | Background=#E5484A; BorderColor=#E5484A",
    "ListBox | Background=Transparent; BorderThickness=0",
    "ListBoxItem | Padding=8,4; CornerRadius=6; Margin=0,1",
    "Expander | Background=Transparent",
    // Where the keyboard is: a ring inside the control's edge once Tab has brought the focus there,
    // never after a click. White on the filled buttons, whose own colour would swallow the lilac.
    "Button:focus-visible | FocusRingWidth=2; FocusRingColor=@FocusRingBrush",
    "Button.accent:focus-visible | FocusRingColor=#FFFFFF",
    "Button.stop:focus-visible | FocusRingColor=#FFFFFF",
    "ToggleButton:focus-visible | FocusRingWidth=2; FocusRingColor=@FocusRingBrush",
    "CheckBox:focus-visible | FocusRingWidth=2; FocusRingColor=@FocusRingBrush",
    "RadioButton:focus-visible | FocusRingWidth=2; FocusRingColor=@FocusRingBrush",
    "ListBox:focus-visible | FocusRingWidth=2; FocusRingColor=@FocusRingBrush",
    "ComboBox:focus-visible | FocusRingWidth=2; FocusRingColor=@FocusRingBrush; CornerRadius=6",
    // A text box takes the typing however it got the focus: it says so however it got it.
    "TextBox:focus | BorderColor=@AccentBrush",
};

// A row fits when the type is the same and the control has every class and state the row names;
// extra classes or states on the control do no harm. So the "Button" row also applies to a
// Button.accent, but not to a ToggleButton, whose type differs.
bool Matches(const StyleRow& row, const QString& type, const QStringList& classes, ControlState state) {
    if (row.Type != type) return false;
    for (const auto& c : row.Classes)
        if (!classes.contains(c)) return false;
    for (const auto& s : row.States) {
        // Focus and FocusVisible are tested apart, so a control passed with only FocusVisible set
        // does not match a ":focus" row. A state name not listed here is never on, and its row
        // never applies; a new state needs a clause here as well as a field in ControlState.
        const bool on = (s == "pointerover" && state.PointerOver) || (s == "disabled" && state.Disabled) ||
                        (s == "checked" && state.Checked) || (s == "focus" && state.Focus) ||
                        (s == "focus-visible" && state.FocusVisible);
        if (!on) return false;
    }
    return true;
}

}  // namespace

// Splits a selector into type, classes and states: "ToggleButton.tab:checked" gives type
// ToggleButton, class tab and state checked.
StyleRow ThemeStyles::ParseSelector(const QString& selector) {
    StyleRow row;
    QString head = selector.trimmed();
    const int templ = head.indexOf(QStringLiteral("/template/"));
    if (templ >= 0) {
        // Only the fact that the row aims at the template part is kept. The text after the marker
        // is dropped, so rows naming different parts would all land in the same map.
        row.TemplatePart = true;
        head = head.left(templ).trimmed();
    }
    // Type, then ".class" and ":state" parts in any order.
    static const QRegularExpression part(QStringLiteral("([.:]?)([A-Za-z_][A-Za-z0-9_-]*)"));
    // The hyphen in the pattern keeps "focus-visible" whole. Without it, "visible" would be found
    // as a name with no prefix and overwrite the type.
    auto it = part.globalMatch(head);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1).isEmpty())
            row.Type = m.captured(2);
        else if (m.captured(1) == ".")
            row.Classes.append(m.captured(2));
        else
            row.States.append(m.captured(2));
    }
    return row;
}

// Parsed on the first call and kept for the program's life, so Resolve can hold pointers to the
// rows.
const std::vector<StyleRow>& ThemeStyles::Rows() {
    static const std::vector<StyleRow> rows = [] {
        std::vector<StyleRow> out;
        for (const char* line : kTable) {
            const QString text = QString::fromUtf8(line);
            const int bar = text.indexOf('|');
            StyleRow row = ParseSelector(text.left(bar));
            for (const QString& setter : text.mid(bar + 1).split(';', Qt::SkipEmptyParts)) {
                const int eq = setter.indexOf('=');
                const QString property = LowerCamel(setter.left(eq).trimmed());
                // The name is converted before Value sees it, and the value is trimmed because the
                // table puts spaces after its semicolons.
                row.Setters.push_back({property, Value(property, setter.mid(eq + 1).trimmed())});
            }
            out.push_back(std::move(row));
        }
        return out;
    }();
    return rows;
}

ResolvedStyle ThemeStyles::Resolve(const QString& type, const QStringList& classes, ControlState state) {
    // Bare-type rows first, then rows with a class or state; table order within each kind, so a
    // later assignment is the winning one.
    std::vector<const StyleRow*> matched;
    for (const auto& row : Rows())
        if (Matches(row, type, classes, state)) matched.push_back(&row);
    // The sort must be stable, or rows of the same kind could change places. The first Button.link
    // row stands above the Button row yet is applied after it. The second Button.link row then
    // replaces its padding and font size, while the first one's minHeight of 0 remains.
    std::stable_sort(matched.begin(), matched.end(),
                     [](const StyleRow* a, const StyleRow* b) { return !a->Specific() && b->Specific(); });

    ResolvedStyle out;
    QVariantMap part;
    // Assigning by key makes the last row win for each property separately. A disabled
    // Button.accent under the pointer fits both template rows; the disabled one stands lower, so
    // the part's background ends as #3A3350.
    for (const StyleRow* row : matched)
        for (const auto& s : row->Setters) (row->TemplatePart ? part : out.Control)[s.Property] = s.Value;
    // The part starts from the control's final values and its own rows go on top, so a template
    // row beats a control row wherever the two stand in the table. In the disabled accent button,
    // the part keeps the control's padding of [14, 7, 14, 7] and replaces only the colours.
    out.Part = out.Control;
    for (auto it = part.cbegin(); it != part.cend(); ++it) out.Part[it.key()] = it.value();
    return out;
}

QVariantMap ThemeStyles::look(const QString& type, const QStringList& classes, bool pointerOver, bool disabled,
                              bool checked, bool focus, bool focusVisible) const {
    // The five flags are passed by position. All are bools, so swapping two would still compile
    // and apply the wrong rows.
    const ResolvedStyle r = Resolve(type, classes, {pointerOver, disabled, checked, focus, focusVisible});
    return {{QStringLiteral("control"), r.Control}, {QStringLiteral("part"), r.Part}};
}

}  // namespace qm
