// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/shell/main_window.h"

#include "app/run/codec_control.h"
#include "app/widgets/slot_guard.h"

#include <QLabel>

namespace kronoframe {

void MainWindow::_wire() {
    // ---- file list ----

    // ---- start-time card ----

    // ---- settings panel ----

    // ---- preview ----

    // ---- run control and footer ----

    // ---- codec ----
    // The encoder line is the Save card's; a failed line reads in red.
    connect(_codec, &CodecControl::status, this, [this](const QString& text) { status->setText(text); });
    connect(_codec, &CodecControl::encoder_line, this, [this](const QString& text, bool failed) {
        lbl_encoder->setText(text);
        lbl_encoder->setStyleSheet(failed ? QStringLiteral("color:#a12a2a;font-weight:600;") : QString());
    });
    connect(_codec, &CodecControl::encoder_ok, this,
            [this] { at_edge(status, [&] { (void)_schedule_compat_check(); }); });
    connect(_codec, &CodecControl::codec_ready, this, [this] { at_edge(status, [&] { _reprobe_missing(); }); });

    // ---- updates and compatibility check ----
}

}  // namespace kronoframe
