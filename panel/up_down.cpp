/*
 * A spin control made of two arrow buttons beside a separate line edit. Arrow clicks, and Up or
 * Down keys caught by an event filter on the edit, all go through step. step reads the edit's
 * number, asks panel::spin_step for the next position in the range and writes it back. Without an
 * associate, steps start from the stored position.
 */
#include "panel/up_down.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

#include "panel/spin_step.h"
#include "telegram/telegram.h"

namespace {

QToolButton* make_arrow(QWidget* parent, Qt::ArrowType arrow) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    // Auto-repeat makes a held arrow emit clicked again and again, each emission a separate step.
    button->setAutoRepeat(true);
    return button;
}

}  // namespace

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), up_(make_arrow(this, Qt::UpArrow)), down_(make_arrow(this, Qt::DownArrow)) {
    setFocusPolicy(Qt::NoFocus);
    connect(up_, &QToolButton::clicked, this, [this] { step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void TUpDown::setAssociate(QLineEdit* edit) {
    // The filter leaves the old edit, so its keys stop stepping this spinner.
    if (associate_ != nullptr) {
        associate_->removeEventFilter(this);
    }
    associate_ = edit;
    if (associate_ != nullptr) {
        associate_->installEventFilter(this);
    }
}

void TUpDown::setRange(int min, int max) {
    // Swapped bounds are accepted: setRange(10, 0) gives min 0 and max 10.
    min_ = std::min(min, max);
    max_ = std::max(min, max);
    position_ = std::clamp(position_, min_, max_);
}

void TUpDown::setPosition(int position) {
    position_ = std::clamp(position, min_, max_);
}

void TUpDown::step(int direction) {
    // The telegram's own reader, so that a press starts from the value the telegram carries.
    const double from =
        associate_ != nullptr ? telegram::read_number(associate_->text().toStdString()) : position_;
    position_ = panel::spin_step(from, direction, min_, max_,
                                 wrap_ ? panel::AtTheEnds::Wrap : panel::AtTheEnds::Stop);
    const QString shown = QString::number(position_);
    // A step that lands on the value already shown leaves the edit untouched.
    if (associate_ != nullptr && associate_->text() != shown) {
        associate_->setText(shown);
    }
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? +1 : -1);
            // Returning true consumes the key, so the edit does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent* event) {
    // For an odd height the lower arrow gets the extra pixel: height 21 gives 10 and 11.
    const int upper = height() / 2;
    up_->setGeometry(0, 0, width(), upper);
    down_->setGeometry(0, upper, width(), height() - upper);
    QWidget::resizeEvent(event);
}
