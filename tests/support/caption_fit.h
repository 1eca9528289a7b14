// Whether a control shows its text whole: the text, in the control's own font, against the room
// that the control's style leaves for it once frame, margins and indicator are taken away. The
// same measure serves both windows, so that a face or a size that cuts a caption fails in either.
#pragma once

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <string>

namespace test_support {

// The rectangle in which the control's style draws its text.
inline QRect caption_room(QWidget* control) {
    QStyle* style = control->style();
    if (auto* radio = qobject_cast<QRadioButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        // The style's label drawing keeps one pixel free on either side of the field.
        return style
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
            .adjusted(1, 0, -1, 0);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        // QLineEdit keeps 2 more pixels free on either side of its text.
        constexpr int kLineEditMargin = 2;
        return style->subElementRect(QStyle::SE_LineEditContents, &option, edit)
            .adjusted(kLineEditMargin, 0, -kLineEditMargin, 0);
    }
    return control->contentsRect();
}

// Every text the control can show in its own face: a list's every item, an edit's or a button's
// text; none for a control without text.
inline QStringList shown_texts(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return {label->text()};
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return {edit->text()};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return {button->text()};
    }
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items << box->itemText(i);
        }
        return items;
    }
    return {};
}

// Empty when every text of the control shows whole; otherwise what is cut and by how much.
inline std::string caption_cut(QWidget* control) {
    const QRect room = caption_room(control);
    const QFontMetrics metrics(control->font());
    std::string cut;
    for (const QString& text : shown_texts(control)) {
        const int width = metrics.horizontalAdvance(text);
        if (width > room.width() || metrics.height() > room.height()) {
            cut += "\"" + text.toStdString() + "\" needs " + std::to_string(width) + "x" +
                   std::to_string(metrics.height()) + " in " + std::to_string(room.width()) + "x" +
                   std::to_string(room.height()) + "; ";
        }
    }
    return cut;
}

// Whether `family` is the face the windows were laid out for or one metric-compatible with it;
// anything else means the font package is missing and the system's fallback stands in.
inline bool is_window_face(const QString& family) {
    return family == QStringLiteral("MS Sans Serif") ||
           family == QStringLiteral("Liberation Sans") || family == QStringLiteral("Arimo");
}

}  // namespace test_support
