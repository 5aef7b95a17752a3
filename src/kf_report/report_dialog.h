// The "Report a Problem" dialog: the user says what went wrong, chooses
// which extra parts go with the words (a picture of the window, the recent
// messages, the diagnostic log, the names of the listed files), can read
// exactly what will be sent, and presses Send. The upload runs in the
// background; the dialog may be closed at any time, and a closed dialog is
// never told the outcome.
//
// Thread-safety: GUI thread only. The upload thread gets its own copy of
// the report and reaches the dialog only through a queued call that first
// checks the dialog's sender still exists.
#pragma once

#include "kf_report/report_fields.h"
#include "kf_report/report_upload.h"

#include <QByteArray>
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kf_report {

class ReportDialog : public QDialog {
    Q_OBJECT
public:
    // win: the window the report is about, the dialog's parent; its listed
    // files are read when it is a ListedFiles. shot_pm: its picture, taken
    // before the dialog opened (null: none).
    explicit ReportDialog(QWidget* win, const QPixmap& shot_pm = QPixmap(), const QString& preset = QString());

    QWidget* win = nullptr;
    QPixmap _shot_pm;
    QByteArray _shot;     // the PNG that goes; empty when none fits
    QString _log_text;    // read once, when the dialog opens
    std::optional<QString> sent_id;

    QPlainTextEdit* text = nullptr;
    QCheckBox* c_shot = nullptr;
    QPushButton* b_big = nullptr;
    QLabel* preview = nullptr;
    QCheckBox* c_msgs = nullptr;
    QCheckBox* c_log = nullptr;
    QCheckBox* c_files = nullptr;
    QPushButton* b_show = nullptr;
    QPlainTextEdit* details = nullptr;
    QLabel* status = nullptr;
    QPushButton* b_send = nullptr;
    QPushButton* b_cancel = nullptr;
    detail::Sender* _sender = nullptr;
    bool _closed = false;

    // The report as it stands now: what the details pane shows and Send
    // uploads.
    Payload payload() const;

public Q_SLOTS:
    void _toggle_details(bool on);
    void _refresh_details();
    void _view_big();
    void _send();
    void _finished(bool ok, const QString& msg, const QStringList& kept, const QStringList& sent_keys);
    void reject() override;
};

// Takes the picture of win, runs the dialog modally and returns the report
// number when one was sent. The dialog is deleted later in every case;
// errors while building or running it reach the caller.
std::optional<QString> open_report(QWidget* win, const QString& preset = QString());

namespace detail {
// The words for the parts the server did not keep, or "" when none was lost.
QString lost_parts_note(const QStringList& lost);
// What to do after a refusal with this reason.
QString advice_for(const QString& reason);
// What happened, as a sentence, for a reason of send_report's: its
// failure kinds ("no connection (SSLError)") and the server's codes
// ("inbox_full") stay keys and are said in words; the server's own reason
// text is quoted.
QString failure_words(const QString& reason);
}  // namespace detail

}  // namespace kf_report
