// The window's footer (a frame, so the theme draws its top border): the one-line status, the progress bar and time-left
// line of a run, and the Open Folder, Cancel and Start buttons. It shows
// what it is told and reports its buttons' presses; the run control
// decides what the buttons do and when they are enabled. The buttons keep
// their places whatever they say, so a click aimed at one never lands on
// another or on the bar.
//
// GUI thread only.
#pragma once

#include <QFrame>
#include <QString>

#include <vector>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace kronoframe {

class Footer : public QFrame {
    Q_OBJECT
public:
    explicit Footer(QWidget* parent = nullptr);

    // The status line: every pane's sentences end up here.
    void set_status(const QString& text);
    // A sentence said through set_status no longer holds (a refusal the
    // user has put right, a check that has answered): when the line still
    // shows it, it shows again the sentence it covered. One covered by
    // later sentences is only forgotten, so it never comes back.
    void withdraw_status(const QString& text);
    // The label itself, for the window's handlers that still write the
    // line themselves.
    QLabel* status_label() const { return status_; }

    // The bar's value, 0 to 1000.
    void set_progress(int value);
    // The same during a run, whose bar only moves forward: two files report
    // from two threads, and a file may begin its encode again.
    void advance_progress(int value);
    // The bar's value as it stands, 0 to 1000.
    int progress() const;
    void set_eta(const QString& text);

    void set_start(bool enabled, const QString& caption);
    void set_cancel_enabled(bool enabled);

    // Open Folder: shown or hidden, with a menu of folders or none (the
    // footer takes the menu; the one it had is deleted later).
    void set_open_visible(bool visible);
    void set_open_menu(QMenu* menu);
    // A parent for the folders' menu.
    QWidget* open_button() const;

Q_SIGNALS:
    void start_clicked();
    void cancel_clicked();
    void open_clicked();

private:
    friend struct FooterTestAccess;

    // What set_status showed, newest last, each with the sentence it
    // covered; a line written by other means starts it afresh.
    struct Said {
        QString text;
        QString covered;
    };
    std::vector<Said> said_;

    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* eta_ = nullptr;
    QPushButton* btn_open_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
    QPushButton* btn_go_ = nullptr;
};

}  // namespace kronoframe
