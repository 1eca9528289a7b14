/*
 * Installs a key filter, parented to the button so that it is deleted with it, which clicks the
 * button on Return or Enter.
 */
#include "ui/press_on_enter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace ui {
namespace {

class EnterPresses : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        if (!key->isAutoRepeat()) {
            static_cast<QPushButton*>(watched)->click();
        }
        // Returning true for auto-repeats as well swallows the held key instead of letting it
        // reach the button.
        return true;
    }
};

}  // namespace

void press_on_enter(QPushButton* button) {
    button->installEventFilter(new EnterPresses(button));
}

}  // namespace ui
