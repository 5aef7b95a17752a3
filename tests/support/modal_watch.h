// Answers the modal windows a test opens: every 20 ms the active modal
// widget, if any, is handed to a callback that looks at it and closes it.
// GUI thread only.
#pragma once

#include "support/spin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>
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

// Answers every message box by the caption of a button: box k (from 0)
// with presses[k], the boxes after those with `otherwise`; a caption the box
// lacks (or an empty one) takes its first button. "&" marks in captions
// are ignored, so "Yes" presses the standard Yes button. Notes what each
// box showed; `during`, when set, runs while a box is open, before it is
// answered.
class BoxAnswers {
public:
    struct Seen {
        QString title;
        QString text;
        QStringList buttons;
        Qt::TextFormat format = Qt::AutoText;
    };

    explicit BoxAnswers(QStringList presses = {}, QString otherwise = {})
        : presses_(std::move(presses)), otherwise_(std::move(otherwise)), watch_([this](QWidget* w) {
              auto* box = qobject_cast<QMessageBox*>(w);
              if (!box) return;
              const QString want =
                  seen.size() < std::size_t(presses_.size()) ? presses_[qsizetype(seen.size())] : otherwise_;
              Seen s{box->windowTitle(), box->text(), {}, box->textFormat()};
              QAbstractButton* pick = nullptr;
              for (QAbstractButton* b : box->buttons()) {
                  s.buttons << b->text().remove(QLatin1Char('&'));
                  if (!pick && s.buttons.back() == want) pick = b;
              }
              seen.push_back(s);
              if (during) during();
              if (!pick && !box->buttons().isEmpty()) pick = box->buttons().first();
              if (pick)
                  pick->click();
              else
                  box->reject();
          }) {}

    std::vector<Seen> seen;
    std::function<void()> during;

    QStringList titles() const {
        QStringList t;
        for (const Seen& s : seen) t << s.title;
        return t;
    }

private:
    QStringList presses_;
    QString otherwise_;
    ModalWatch watch_;
};

}  // namespace kf_test
