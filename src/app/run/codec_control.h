// The encoder test and the OpenH264 codec, for the window: the test when the
// window opens and whenever the codec became usable, its line for the Save
// card and the one no-encoder warning; the codec offer at start, the
// download behind a progress dialog, the About box's on/off switch, and the
// word that the files which could not be read without the codec may be read
// again (held back until a run that holds them has ended).
//
// It owns no widget but its dialogs and boxes, which it opens over
// dialog_parent; what it has to tell leaves through its signals, which the
// window wires: encoder_line to the Save card, encoder_ok to the
// compatibility check, codec_ready to the file list, status to the status
// line.
//
// At most one encoder test runs at a time, and only the answer to the
// latest request is shown: a codec switch while a test runs can never be
// overwritten by that test's older answer.
//
// Workers are held through QPointer and never owned (see worker_thread.h);
// stop_workers() tells them to stop and hands them to the window's close.
//
// Thread-safety: GUI thread only; the workers' signals are queued to it.
#pragma once

#include "app/run/encoder_worker.h"
#include "app/widgets/worker_thread.h"
#include "stamp_engine/jobs/codec_download.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

class QWidget;

namespace kronoframe {

class FileList;

class CodecControl : public QObject {
    Q_OBJECT
public:
    // busy: a run is stamping; closing: the window has begun to close (from
    // its question on, so nothing new is shown or started meanwhile). The
    // control is a child of dialog_parent.
    CodecControl(QWidget* dialog_parent, FileList& files, std::function<bool()> busy,
                 std::function<bool()> closing);

    // The window has been built: tests the encoder, or, where the codec
    // must be downloaded first, offers the download a moment later.
    void start();
    // The About box's codec button: turns the codec off or on, or downloads
    // it, by the state it reads now.
    void toggle_openh264();
    // A run found no working encoder: the warning, once in the window's life.
    void show_no_encoder(const QString& msg);
    // The run's thread has ended: a codec that became usable meanwhile now
    // has its unread files read.
    void after_run();
    // For the close: tells the download to stop and returns the threads to
    // wait for.
    std::vector<QPointer<QThread>> stop_workers();

Q_SIGNALS:
    // The Save card's encoder line; failed: no encoder is usable.
    void encoder_line(const QString& text, bool failed);
    // An encoder test found a working encoder.
    void encoder_ok();
    // The codec became usable and no run holds the files: read again every
    // listed file that has not been read.
    void codec_ready();
    void status(const QString& text);

private:
    friend struct CodecControlTestAccess;

    void _start_encoder_check();
    void _on_encoder(const QString& enc, const QString& msg, bool no_encoder);
    void _offer_openh264();
    void _download_openh264();
    // err empty: installed. wrong_file: what came was not the codec, so the
    // connection is not blamed.
    void _on_codec_done(const QString& err, bool wrong_file = false);
    // codec_ready now, or once the run has ended.
    void _codec_ready();
    // Runs a handler of a signal; a failure becomes the status line.
    template <class F>
    void _edge(F&& fn);

    QWidget* dialog_parent_;
    FileList& files_;
    std::function<bool()> busy_;
    std::function<bool()> closing_;
    // The encoder the last test found; empty when none works or none has.
    QString encoder;
    QPointer<WorkerThread> _enc_worker;
    QPointer<WorkerThread> _codec_thread;
    // The no-encoder warning is shown once in the window's life.
    bool _no_enc_shown = false;
    // The encoder test: one at a time. Each request raises the generation;
    // only the answer of the latest request is shown, and a request made
    // while a test runs starts a new one when that ends.
    int _enc_gen = 0;
    bool _enc_running = false;
    bool _enc_pending = false;
    // The engine's encoder test (tests put a stand-in; empty: the real one).
    EncoderWorker::Detect _enc_detect;
    // The codec download (tests put a stand-in).
    std::function<stamp_engine::CodecDownload(const stamp_engine::CancelEvent& cancel)> _codec_download;
    // The codec became usable while a run was busy: codec_ready waits for
    // its end.
    bool _reprobe_after_run = false;
};

}  // namespace kronoframe
