// The busy dialog shown while a verified installer is being started. Once
// the start has begun its outcome must reach the window (the program quits
// so the installer can run, or the window says why nothing was installed),
// so the user can neither cancel, close nor escape it: only finish(),
// called by the window's own code, closes it.
//
// GUI thread only.
#pragma once

#include <QProgressDialog>

class QCloseEvent;
class QKeyEvent;

namespace kronoframe {

class NoDismissProgress : public QProgressDialog {
    Q_OBJECT
public:
    using QProgressDialog::QProgressDialog;

    // Does nothing: a rejection (Escape in the base dialog, or any caller)
    // neither hides nor closes the dialog and emits nothing.
    void reject() override;
    // Lets close() through from now on, and closes the dialog.
    void finish();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool _allow_close = false;
};

}  // namespace kronoframe
