// The recorder of shown message boxes: an application-wide event filter
// that notes every QMessageBox (or subclass) once, at its first Show, in a
// short in-memory list that a problem report carries. It never changes a
// box and never stops an event.
//
// Thread-safety: GUI thread only (the filter runs there, and so does every
// reader of the list).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class QApplication;

namespace kf_report {

// One shown box.
struct ShownMessage {
    QString time;         // local "%Y-%m-%d %H:%M:%S"
    QString title;
    QString text;         // the text, then "\n" and the informative text
    QStringList buttons;  // captions without "&"
    bool operator==(const ShownMessage&) const = default;
};

inline constexpr std::size_t RECENT_MAX = 25;

namespace detail {
// The last RECENT_MAX boxes, oldest first.
std::deque<ShownMessage>& RECENT();

class MessageRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override;
};
}  // namespace detail

// Installs the recorder on app once per process; a later call does nothing.
void install_recorder(QApplication& app);

}  // namespace kf_report
