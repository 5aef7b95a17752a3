#include "kf_report/message_recorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

namespace kf_report {

namespace {
// The one recorder. It is a child of the application, so it ends with it;
// a later application object (a test program makes several) gets its own.
QPointer<detail::MessageRecorder>& rec_slot() {
    static QPointer<detail::MessageRecorder> rec;
    return rec;
}
}  // namespace

QString local_time_text(const QDateTime& t) {
    // The format overload is locale-independent: digits are always ASCII.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::deque<ShownMessage>& detail::RECENT() {
    static std::deque<ShownMessage> recent;
    return recent;
}

bool detail::MessageRecorder::eventFilter(QObject* obj, QEvent* ev) {
    // Every event of the application passes here: leave at once unless Show.
    if (ev->type() != QEvent::Show) return false;
    try {
        auto* box = qobject_cast<QMessageBox*>(obj);
        if (!box || box->property("_kf_recorded").toBool()) return false;
        box->setProperty("_kf_recorded", true);
        ShownMessage m;
        m.time = local_time_text(QDateTime::currentDateTime());
        m.title = box->windowTitle();
        m.text = box->text();
        if (!box->informativeText().isEmpty()) m.text += QLatin1Char('\n') + box->informativeText();
        for (QAbstractButton* b : box->buttons()) m.buttons << QString(b->text()).remove(QLatin1Char('&'));
        auto& recent = detail::RECENT();
        recent.push_back(std::move(m));
        while (recent.size() > RECENT_MAX) recent.pop_front();
    } catch (...) {
    }
    return false;
}

void install_recorder(QApplication& app) {
    if (rec_slot()) return;
    auto* rec = new detail::MessageRecorder(&app);
    rec_slot() = rec;
    app.installEventFilter(rec);
}

}  // namespace kf_report
