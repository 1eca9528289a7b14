// Catching the program's message boxes (the error report, the "ERRO" warning): each one is
// recorded while it is open and then dismissed, so that a test goes on past the box's own
// event loop.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace test_support {

// What one box showed.
struct ShownBox {
    QString title;
    QString text;
    QString detail;  // the text behind "Show Details..."
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// While alive, looks for a modal message box every few milliseconds (its own event loop keeps
// the look going), records it, runs `while_open` with it (to look at the program's state at
// that moment), then dismisses it with its OK button, or as Escape would where it has none.
class MessageBoxCatcher {
  public:
    explicit MessageBoxCatcher(std::function<void(const ShownBox&)> while_open = {})
        : while_open_(std::move(while_open)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { catch_open_box(); });
        poll_.start(5);
    }

    const std::vector<ShownBox>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

  private:
    void catch_open_box() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        shown_.push_back({box->windowTitle(), box->text(), box->detailedText(), box->icon()});
        if (while_open_) {
            while_open_(shown_.back());
        }
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }

    std::function<void(const ShownBox&)> while_open_;
    std::vector<ShownBox> shown_;
    QTimer poll_;
};

}  // namespace test_support
