// Answers the modal windows a test opens: every 20 ms the active modal
// widget, if any, is handed to a callback that looks at it and closes it.
// GUI thread only.
#pragma once

#include "support/spin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace kf_test {

class ModalWatch {
public:
    using Handler = std::function<void(QWidget*)>;
    explicit ModalWatch(Handler handler) : handler_(std::move(handler)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) handler_(w);
        });
        timer_.start();
    }

private:
    Handler handler_;
    QTimer timer_;
};

// What a message box showed.
struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Closes every message box with its first button (or OK), noting what it
// showed; any other modal window is rejected.
class BoxCloser {
public:
    BoxCloser()
        : watch_([this](QWidget* w) {
              if (auto* box = qobject_cast<QMessageBox*>(w)) {
                  seen.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon()});
                  if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                      ok->click();
                  else if (!box->buttons().isEmpty())
                      box->buttons().first()->click();
                  else
                      box->reject();
              } else if (auto* d = qobject_cast<QDialog*>(w)) {
                  d->reject();
              }
          }) {}
    std::vector<SeenBox> seen;

private:
    ModalWatch watch_;
};


}  // namespace kf_test
