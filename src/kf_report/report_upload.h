// The upload of a problem report: its multipart/form-data body and one
// HTTPS POST to the report server, whose small JSON answer becomes a
// SendResult. send_report never throws.
//
// The address must be https; plain http is refused except to a loopback
// address (127.0.0.0/8, ::1), and only for the report self-test's own server
// or, in a development build, when the test hook KRONOFRAME_REPORT_URL_TEST
// gave the address. Redirects are never followed. Other test hooks
// (development builds only): KRONOFRAME_REPORT_CA, a PEM file of
// certificates to trust instead of the system's, for a test's own server.
//
// Background uploads (start_upload) run on threads of their own that hold
// only their own copy of the report; the outcome reaches the dialog through
// a queued call on the GUI thread that first checks the dialog's sender
// still exists. When the application object goes, running uploads are asked
// to stop and are waited for at most UPLOAD_JOIN_CAP_MS.
//
// Thread-safety: _multipart and send_report may run on any thread and share
// nothing. start_upload is for the GUI thread.
#pragma once

#include "kf_report/report_constants.h"
#include "kf_report/report_fields.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <utility>

namespace kf_report {

struct SendResult {
    bool ok = false;
    QString msg;        // the report number, or why it was not sent
    QStringList kept;   // upload file names the server kept; empty on failure
    bool operator==(const SendResult&) const = default;
};

struct SendOptions {
    QString url;                // empty: the default address
    double timeout = TIMEOUT_S;  // seconds for each wait on the network
    std::chrono::milliseconds limit = UPLOAD_LIMIT;  // the whole upload and its answer
    // Allows plain http to a loopback address: the self-test's own server.
    bool loopback_http = false;
};

// (body, "multipart/form-data; boundary=<B>") with a new random boundary.
std::pair<QByteArray, QString> _multipart(const Fields& fields, const FileParts& files);

// Posts the report and reads the answer: a 2xx JSON object whose "ok" is
// true (or a non-zero number) is success, with "id" and "files"; any other
// 2xx JSON object gives its "error" or "the server did not accept it"; a
// 2xx answer that is not a JSON object (or is longer than 8192 bytes) gives
// "unreadable answer (HTTP <code>)"; another status gives its JSON "error"
// or "HTTP <code>"; no answer gives "no connection (<kind>)"; an upload and
// answer not over within options.limit gives "the upload did not finish
// within <limit_words>".
SendResult send_report(const Fields& fields, const FileParts& files, const SendOptions& options = {});

namespace detail {
// Carries one upload's outcome to its dialog: (ok, msg, kept, sent_keys).
// Each dialog owns one, so it is gone with the dialog.
class Sender : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void done(bool ok, const QString& msg, const QStringList& kept, const QStringList& sent_keys);
};
}  // namespace detail

inline constexpr int UPLOAD_JOIN_CAP_MS = 2000;

// Starts one background upload of p with the default address and time-out.
// Its outcome is emitted on `sender` on the GUI thread, unless the sender
// is gone by then; then it is dropped.
void start_upload(const Payload& p, QPointer<detail::Sender> sender);

namespace detail {

// The body with the given boundary; _multipart picks a random one.
QByteArray multipart_body(const Fields& fields, const FileParts& files, const QString& boundary);

// The default address: KRONOFRAME_REPORT_URL_TEST in a development build,
// else REPORT_URL.
QString default_report_url();

// Uploads started and not yet ended.
int running_uploads();

// Asks every running upload to stop and waits for them, at most cap_ms; no
// outcome is delivered after this. The application's end calls it.
void stop_uploads(int cap_ms = UPLOAD_JOIN_CAP_MS);

}  // namespace detail
}  // namespace kf_report
