// The codec control's private state as its tests and the window's tests
// read and drive it: the stand-ins for the engine's encoder test and
// download, what the tests wait on, and the steps the control takes on its
// own (the offer, the download, the encoder test and its answer).
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/run/codec_control.h"

namespace kronoframe {

struct CodecControlTestAccess {
    // Not an aggregate: the window's view holds one as a member.
    explicit CodecControlTestAccess(CodecControl& control) : c(control) {}
    CodecControl& c;

    // ---- state ----
    QString& encoder = c.encoder;
    QPointer<WorkerThread>& _enc_worker = c._enc_worker;
    QPointer<WorkerThread>& _codec_thread = c._codec_thread;
    bool& _reprobe_after_run = c._reprobe_after_run;
    bool& _no_enc_shown = c._no_enc_shown;
    int& _enc_gen = c._enc_gen;
    bool& _enc_running = c._enc_running;
    bool& _enc_pending = c._enc_pending;
    EncoderWorker::Detect& _enc_detect = c._enc_detect;
    std::function<stamp_engine::CodecDownload(const stamp_engine::CancelEvent& cancel)>& _codec_download =
        c._codec_download;

    // ---- methods ----
    void _start_encoder_check() { c._start_encoder_check(); }
    void _on_encoder(const QString& enc, const QString& msg, bool no_encoder = false) {
        c._on_encoder(enc, msg, no_encoder);
    }
    void _offer_openh264() { c._offer_openh264(); }
    void _download_openh264() { c._download_openh264(); }
    void _on_codec_done(const QString& err, bool wrong_file = false) { c._on_codec_done(err, wrong_file); }
    // Public; here too, so that a window's test reaches it as it does the rest.
    void toggle_openh264() { c.toggle_openh264(); }
};

}  // namespace kronoframe
