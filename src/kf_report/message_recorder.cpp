/*
 * Keeps a short list of the message boxes the application has shown. install_recorder() puts one
 * filter on the application, eventFilter() copies a box's texts at its first Show, and RECENT()
 * gives readers the live list, not a copy.
 */
#include "kf_report/message_recorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

namespace kf_report {

namespace {
QPointer<detail::MessageRecorder>& rec_slot() {
    static QPointer<detail::MessageRecorder> rec;
    return rec;
}
bool g_installed = false;
}  // namespace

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
        // The mark sits on the box itself, so hiding and showing it again adds no second entry. It
        // is set before the texts are read: a box whose reading throws is not tried again.
        box->setProperty("_kf_recorded", true);
        ShownMessage m;
        m.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m.title = box->windowTitle();
        m.text = box->text();
        if (!box->informativeText().isEmpty()) m.text += QLatin1Char('\n') + box->informativeText();
        // Every "&" goes, so "&Yes" is noted as "Yes".
        for (QAbstractButton* b : box->buttons()) m.buttons << QString(b->text()).remove(QLatin1Char('&'));
        auto& recent = RECENT();
        recent.push_back(std::move(m));
        while (recent.size() > RECENT_MAX) recent.pop_front();
    } catch (...) {
    }
    return false;
}

void install_recorder(QApplication& app) {
    if (g_installed) return;
    g_installed = true;
    auto* rec = new detail::MessageRecorder(&app);
    rec_slot() = rec;
    app.installEventFilter(rec);
}

}  // namespace kf_report
