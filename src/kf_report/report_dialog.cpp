/*
 * Lets the user describe a problem, choose which parts go along, read the result and send it. The
 * constructor fixes the picture and the log text once; from then on payload() builds the report
 * from the widgets, for the details pane and for the upload alike. _send checks the words and
 * starts the upload, whose outcome returns through the sender's done signal to _finished. That
 * either stores the report number and accepts the dialog, or turns the reason key into words and
 * opens the form for another try. reject sets _closed, which makes a later outcome fall away.
 */
#include "kf_report/report_dialog.h"

#include "kf_report/message_box.h"
#include "kf_report/report_constants.h"
#include "kf_report/report_contents.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kf_report {

namespace detail {

// A key without words of its own is shown as it is. For "screenshot" and "log" the note reads "the
// picture and the diagnostic log could not be included"; it starts with a blank line because it is
// appended to the text with the report number.
QString lost_parts_note(const QStringList& lost) {
    if (lost.isEmpty()) return {};
    QStringList names;
    for (const QString& key : lost)
        names << (key == QLatin1String("screenshot") ? QStringLiteral("the picture")
                  : key == QLatin1String("log")      ? QStringLiteral("the diagnostic log")
                                                     : key);
    return QStringLiteral("\n\nNote: ") + names.join(QStringLiteral(" and ")) +
           QStringLiteral(" could not be included (too large). The rest arrived.");
}

// Codes are compared whole. Every other reason, connection failures included, falls through to the
// last advice.
QString advice_for(const QString& reason) {
    if (reason == QLatin1String("too_large"))
        return QStringLiteral("The picture is too large to send - untick it and press Send again.");
    if (reason == QLatin1String("inbox_full"))
        return QStringLiteral("The report inbox is full right now - please try again later.");
    if (reason == QLatin1String("too_many_reports"))
        return QStringLiteral("Too many reports were sent in the last hour - please try again later.");
    return QStringLiteral("Check the internet connection and press Send again.");
}

// Goes from exact keys to patterns to free text. The order matters: a key that reached the end
// would be quoted as if it were the server's own sentence.
QString failure_words(const QString& reason) {
    // The server's codes: the advice says what they mean.
    if (reason == QLatin1String("too_large")) return QStringLiteral("The report server turned it down as too large.");
    if (reason == QLatin1String("inbox_full") || reason == QLatin1String("too_many_reports"))
        return QStringLiteral("The report server is not taking more reports for now.");
    if (reason == QLatin1String("the server did not accept it"))
        return QStringLiteral("The report server did not accept it.");

    // Being static, the pattern is compiled once. The word in parentheses is the kind: "no
    // connection (TimeoutError)" captures TimeoutError. Empty parentheses match too, and an empty
    // or unlisted kind gets the general sentence at the end of the block.
    static const QRegularExpression no_connection(QStringLiteral("^no connection \\((\\w*)\\)$"));
    if (const auto m = no_connection.match(reason); m.hasMatch()) {
        const QString kind = m.captured(1);
        if (kind == QLatin1String("HostNotFound"))
            return QStringLiteral("The report server's name could not be found; this computer may be offline.");
        if (kind == QLatin1String("TimeoutError")) return QStringLiteral("The report server did not answer in time.");
        if (kind == QLatin1String("ConnectionError"))
            return QStringLiteral("The connection to the report server could not be made, or it broke off.");
        if (kind == QLatin1String("SSLError"))
            return QStringLiteral("A secure connection to the report server could not be set up; this computer's "
                                  "date and time may be wrong, or a proxy or security program may be interfering "
                                  "with it.");
        if (kind == QLatin1String("Cancelled")) return QStringLiteral("The upload was stopped.");
        if (kind == QLatin1String("BadAddress")) return QStringLiteral("The report server's address cannot be used.");
        if (kind == QLatin1String("InsecureAddress"))
            return QStringLiteral("The report server's address has no secure connection (https), so nothing was "
                                  "sent.");
        if (kind == QLatin1String("MemoryError")) return QStringLiteral("Krono Frame ran out of memory.");
        return QStringLiteral("The connection to the report server failed.");
    }
    // Group 1 tells the two forms apart. "HTTP 503" leaves it empty and gives "answered with an
    // error (HTTP 503)."; "unreadable answer (HTTP 200)" fills it and gives "could not be read
    // (HTTP 200)."
    static const QRegularExpression status(QStringLiteral("^(unreadable answer \\()?HTTP (\\d+)\\)?$"));
    if (const auto m = status.match(reason); m.hasMatch()) {
        const QString code = QStringLiteral("(HTTP ") + m.captured(2) + QStringLiteral(").");
        if (!m.captured(1).isEmpty()) return QStringLiteral("The report server's answer could not be read ") + code;
        return QStringLiteral("The report server answered with an error ") + code;
    }
    // This reason is already a readable sentence that ends in the time limit, so it only gets a
    // capital letter and a full stop.
    if (reason.startsWith(QLatin1String("the upload did not finish within ")))
        return reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.');
    // Line breaks and runs of spaces become single spaces, which keeps the quotation on one line.
    // A reason of nothing but spaces becomes empty and gets the general sentence instead of empty
    // quotes.
    const QString own = reason.simplified();
    if (own.isEmpty()) return QStringLiteral("The report server turned it down.");
    // The server's own reason, which may mean something to the user.
    return QStringLiteral("The report server turned it down (it said: \"") + stamp_engine::first_words(own, 200) +
           QStringLiteral("\").");
}

}  // namespace detail

namespace {

const QString SHOW_TEXT = QStringLiteral("Show exactly what will be sent \u25BE");
const QString HIDE_TEXT = QStringLiteral("Hide what will be sent \u25B4");

// The text is parsed as markup, so a "<" in it would not show as typed; the callers pass fixed
// strings. The label has no parent until a layout of the dialog takes it.
QLabel* rich_label(const QString& html) {
    auto* l = new QLabel(html);
    l->setTextFormat(Qt::RichText);
    return l;
}

}  // namespace

ReportDialog::ReportDialog(QWidget* win_, const QPixmap& shot_pm, const QString& preset)
    : QDialog(win_), win(win_), _shot_pm(shot_pm) {
    setWindowTitle(QStringLiteral("Report a Problem"));
    resize(680, 720);
    // Encoded here once, so that each later payload() reuses the same bytes instead of encoding
    // again at every keystroke.
    _shot = _png_bytes(_shot_pm);
    _log_text = _diagnostic_log_text();

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(rich_label(QStringLiteral("<b>What happened?</b> What were you doing, and what did you expect?")));

    text = new QPlainTextEdit;
    text->setPlaceholderText(QStringLiteral("e.g. The start time on my dashcam clip is an hour off"));
    if (!preset.isEmpty()) text->setPlainText(preset);
    lay->addWidget(text, 2);

    lay->addWidget(rich_label(QStringLiteral("<b>Include:</b>")));

    // Without PNG bytes the box is both cleared and disabled, so the user cannot ask for a picture
    // that does not exist.
    const bool have_png = !_shot.isEmpty();
    auto* shot_row = new QHBoxLayout;
    c_shot = new QCheckBox(QStringLiteral("A picture of the Krono Frame window"));
    c_shot->setChecked(have_png);
    c_shot->setEnabled(have_png);
    b_big = new QPushButton(QStringLiteral("View picture full size\u2026"));
    b_big->setEnabled(have_png);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press the
    // focused one. Turning it off here and on the other side buttons leaves Send as the dialog's
    // default.
    b_big->setAutoDefault(false);
    shot_row->addWidget(c_shot);
    shot_row->addStretch(1);
    shot_row->addWidget(b_big);
    lay->addLayout(shot_row);

    preview = new QLabel;
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet(QStringLiteral("border:1px solid #c9ced6; background:#f6f7f9;"));
    if (!_shot_pm.isNull()) {
        // Fits the picture into 600 by 230 without distorting it: a window of 1400 by 900 is
        // limited by its height and becomes about 358 by 230. _shot_pm itself keeps its full size
        // for _view_big.
        preview->setPixmap(_shot_pm.scaled(600, 230, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        preview->setTextFormat(Qt::PlainText);
        preview->setText(QStringLiteral("(no picture)"));
    }
    lay->addWidget(preview, 1);

    c_msgs = new QCheckBox(QStringLiteral("The last messages Krono Frame showed"));
    c_msgs->setChecked(true);
    lay->addWidget(c_msgs);
    c_log = new QCheckBox(QStringLiteral("The diagnostic log (Krono Frame's self-test, update and stamping record)"));
    c_log->setChecked(true);
    lay->addWidget(c_log);
    c_files = new QCheckBox(QStringLiteral("The names of the files in the list (they can be private)"));
    c_files->setChecked(false);
    lay->addWidget(c_files);

    auto* note = new QLabel(QStringLiteral(
        "Always sent: what you wrote, the Krono Frame version, this computer's name and the system version. It goes "
        "to Tallowmere Labs only. Your videos and photos are never sent - the picture can show the window you have "
        "open, so untick it if that is private."));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#555;"));
    lay->addWidget(note);

    b_show = new QPushButton(SHOW_TEXT);
    b_show->setCheckable(true);
    b_show->setChecked(false);
    b_show->setAutoDefault(false);
    lay->addWidget(b_show, 0, Qt::AlignLeft);

    details = new QPlainTextEdit;
    details->setReadOnly(true);
    details->hide();
    lay->addWidget(details, 2);

    auto* buttons = new QHBoxLayout;
    status = new QLabel;
    status->setTextFormat(Qt::PlainText);
    buttons->addWidget(status, 1);
    b_send = new QPushButton(QStringLiteral("Send"));
    b_send->setDefault(true);
    b_cancel = new QPushButton(QStringLiteral("Cancel"));
    b_cancel->setAutoDefault(false);
    buttons->addWidget(b_send);
    buttons->addWidget(b_cancel);
    lay->addLayout(buttons);

    // Connected only after all widgets exist and have their starting values. The setChecked and
    // setPlainText calls above would otherwise run _refresh_details while b_show and details are
    // still null.
    connect(b_show, &QPushButton::toggled, this, &ReportDialog::_toggle_details);
    for (QCheckBox* c : {c_shot, c_msgs, c_log, c_files})
        connect(c, &QCheckBox::toggled, this, &ReportDialog::_refresh_details);
    connect(text, &QPlainTextEdit::textChanged, this, &ReportDialog::_refresh_details);
    connect(b_big, &QPushButton::clicked, this, &ReportDialog::_view_big);
    connect(b_send, &QPushButton::clicked, this, &ReportDialog::_send);
    connect(b_cancel, &QPushButton::clicked, this, &ReportDialog::reject);

    // The dialog is the sender's parent, so the sender goes when the dialog is destroyed, and the
    // QPointer given to the upload then turns null.
    _sender = new detail::Sender(this);
    connect(_sender, &detail::Sender::done, this, &ReportDialog::_finished);
    _closed = false;
}

Payload ReportDialog::payload() const {
    ReportChoices c;
    c.description = text->toPlainText();
    if (c_shot->isChecked()) c.shot = _shot;
    c.log = c_log->isChecked();
    c.messages = c_msgs->isChecked();
    c.files = c_files->isChecked();
    c.log_text = _log_text;
    // The cast goes across from the widget to an interface it may also implement; it gives null
    // for a window that is no ListedFiles, and for a null win.
    return build_fields(dynamic_cast<const ListedFiles*>(win), c);
}

// The button's checked state has already changed when toggled arrives, so _refresh_details fills
// the pane on opening and returns at once on closing.
void ReportDialog::_toggle_details(bool on) {
    details->setVisible(on);
    b_show->setText(on ? HIDE_TEXT : SHOW_TEXT);
    _refresh_details();
}

void ReportDialog::_refresh_details() {
    // This slot runs at every keystroke, and building the whole report for a hidden pane would be
    // wasted; _toggle_details catches up when the pane opens.
    if (!b_show->isChecked()) return;
    details->setPlainText(describe_payload(payload()));
}

void ReportDialog::_view_big() {
    if (_shot_pm.isNull()) return;
    auto* view = new QDialog(this);
    view->setWindowTitle(QStringLiteral("Picture that will be sent"));
    auto* lay = new QVBoxLayout(view);
    auto* scroll = new QScrollArea;
    auto* label = new QLabel;
    label->setPixmap(_shot_pm);
    scroll->setWidget(label);
    // Keeps the label at the picture's own size, so a large picture scrolls instead of being
    // squeezed.
    scroll->setWidgetResizable(false);
    lay->addWidget(scroll);
    // The 40 leaves room for margins and frame. A picture of 800 by 600 opens at 840 by 640; one
    // of 1920 by 1080 is held to 1400 by 900.
    view->resize(std::min(1400, _shot_pm.width() + 40), std::min(900, _shot_pm.height() + 40));
    view->exec();
    view->deleteLater();
}

void ReportDialog::_send() {
    const QString desc = text->toPlainText().trimmed();
    if (desc.isEmpty()) {
        status->setText(QStringLiteral("Please say what happened first."));
        text->setFocus();
        return;
    }
    // Counts code points, not UTF-16 units, so an emoji outside the basic plane counts as one
    // character and not two. Exactly MAX_TEXT is still allowed.
    const qsizetype length = desc.toUcs4().size();
    if (length > MAX_TEXT) {
        status->setText(QStringLiteral("Please keep it under ") + QString::number(MAX_TEXT) +
                        QStringLiteral(" characters (now ") + QString::number(length) + QStringLiteral(")."));
        return;
    }
    // Taken before the form changes state: later edits to the text or the boxes do not alter what
    // is being sent. Disabling Send keeps a second upload from starting until _finished enables it
    // again.
    const Payload p = payload();
    b_send->setEnabled(false);
    b_cancel->setText(QStringLiteral("Close (still sending)"));
    status->setText(QStringLiteral("Sending\u2026"));
    start_upload(p, QPointer<detail::Sender>(_sender));
}

void ReportDialog::_finished(bool ok, const QString& msg, const QStringList& kept, const QStringList& sent_keys) {
    // The user may have closed the dialog while the upload ran, and the object lives on until its
    // deferred deletion; no box may appear then.
    if (_closed) return;
    b_cancel->setText(QStringLiteral("Cancel"));
    // msg and the kept names come from the server: the boxes show them as
    // plain text.
    if (ok) {
        // Stored before accept() ends exec(), because open_report reads it right after that.
        sent_id = msg;
        QMessageBox* box = make_box(this, QMessageBox::Information, QStringLiteral("Report a Problem"),
                                    QStringLiteral("Sent - thank you. We have it now.\n\nReport number: ") + msg +
                                        detail::lost_parts_note(missing_files(sent_keys, kept)));
        box->exec();
        box->deleteLater();
        accept();
        return;
    }
    // The text and the ticks stay as they were, so the user can follow the advice and send again
    // from the same form.
    b_send->setEnabled(true);
    status->setText(QString());
    // msg is a key that picks the words and the advice; it goes, as it
    // came, to the stamping log.
    const QString what = detail::failure_words(msg);
    stamp_engine::log_failure(QStringLiteral("the problem report"), what, msg);
    QMessageBox* box = make_box(this, QMessageBox::Warning, QStringLiteral("Report a Problem"),
                                QStringLiteral("It couldn't be sent. ") + what + QStringLiteral("\n\n") +
                                    detail::advice_for(msg));
    box->exec();
    box->deleteLater();
}

// Cancel, Esc and the window's close button all end up here. The flag is set before the base class
// hides the dialog; nothing here stops an upload that is already running.
void ReportDialog::reject() {
    _closed = true;
    QDialog::reject();
}

std::optional<QString> open_report(QWidget* win, const QString& preset) {
    // Grabbed before the dialog is built, so that the dialog cannot cover the window in its own
    // report.
    const QPixmap shot = grab_window(win);
    auto* dlg = new ReportDialog(win, shot, preset);
    // Runs deleteLater on every way out, also when exec() throws. The result is copied from the
    // dialog first; it is empty when the user closed the dialog before success was reported.
    const std::unique_ptr<ReportDialog, void (*)(ReportDialog*)> later(dlg, [](ReportDialog* d) { d->deleteLater(); });
    dlg->exec();
    return dlg->sent_id;
}

}  // namespace kf_report
