// The stamp settings panel, the window's right pane: where the copies are
// saved, what the stamp shows, how it looks and where it sits. It holds the
// stamp record the user sees, saves it into the settings store after every
// change and then tells the record in `changed`; whoever previews or runs
// reads it through collect(). Putting a record into the controls saves
// nothing and tells nothing.
//
// The panel only reads the file list (the current file's size is what the
// size box shows with Auto on and where a manual size starts, the listed
// files' kinds name their copies); the run
// tells it whether it is busy and whether a join is possible, the encoder
// test what its line says.
//
// GUI thread only.
#pragma once

#include "app/model/file_list.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QSpinBox;

namespace kronoframe {

class ColorButton;
class PositionGrid;

class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    // Builds the panel and shows the record the store holds (turning the
    // problem reports off once for stores written before they were off by
    // default).
    SettingsPanel(const FileList& files, QSettings& settings, QWidget* parent = nullptr);

    // A new record from the controls; what every preview, save and run uses.
    stamp_engine::StampSettings collect() const;
    // The sentence that stops a run for the output folder choice ("This
    // folder:" with no folder in the field, or with a typed one it refused
    // and the user has yet to correct), empty when the choice is fine.
    QString out_dir_refusal() const;
    // The join box is ticked and may be used now.
    bool join_wanted() const;

    // Whether the listed files allow a join (two videos or more): when they
    // do not, the box is unticked and stays so until the user ticks it.
    void set_join_allowed(bool allowed);
    // The encoder test's line; a failed test shows in the warning colour.
    void set_encoder_line(const QString& text, bool failed);
    // A run is busy: the join box waits, and a change made now is told to
    // be for the next run until the run ends.
    void set_busy(bool busy);

Q_SIGNALS:
    // A control changed and the record it made was saved.
    void changed(const stamp_engine::StampSettings& st);
    // A sentence for the window's status line.
    void status(const QString& text);
    // A sentence said in `status` no longer holds (the folder it refused
    // has been put right): the status line drops it if it still shows it.
    void status_withdrawn(const QString& text);

private:
    friend struct SettingsPanelTestAccess;

    // The four cards and their controls; connects them once every list is
    // filled, so building runs no handler.
    void _build_right();
    // Puts a record into the controls without saving anything.
    void _apply_settings(const stamp_engine::StampSettings& s);
    void _sync_enabled();
    void _auto_size_toggled(bool checked);
    // While Auto is ticked the size box shows the size the stamp is drawn
    // at on the selected file's frame, or, with no frame known, the number
    // it had before Auto; nothing is saved by it.
    void _show_auto_size();
    // After every change of a control (from: the control): save at once,
    // then tell.
    void _changed(QWidget* from);
    // A change while a run is busy: "Changes apply to the next run." in the
    // title row of the card holding `from`.
    void _show_run_note(QWidget* from);
    void _on_pos_picked(const QString& key);
    void _browse_out();
    // A folder typed or pasted into the field, taken as Browse's choice is
    // when it names an existing folder by its full path; otherwise the
    // field keeps it for the user to correct, the folder in use stays the
    // record's, and the status line says why until a folder is taken.
    void _take_typed_folder();
    // The field shows the folder in use again: the refusal, if any, is
    // over and its sentence withdrawn.
    void _end_refusal();

    const FileList& files_;
    QSettings& settings_;
    // The record last loaded or saved.
    stamp_engine::StampSettings st;
    // Raised while code fills the controls: their signals are no change.
    bool _loading = false;
    bool busy_ = false;
    bool join_allowed_ = false;
    // The typed folder the field shows and the panel refused, and the
    // sentence that said why; both empty while the field shows the folder
    // in use.
    QString refused_;
    QString refusal_;
    // The size box's number from before Auto was ticked (or as loaded).
    int manual_size_ = 32;
    // What the panel offers no control for; collect copies them.
    QString _opt_deint;
    QString _opt_encoder;
    bool _opt_report = false;

    // Shown once a setting is changed while a run holds its settings, in
    // the title row of the card changed last (run_note_row_).
    QLabel* lbl_run_note = nullptr;
    QHBoxLayout* run_note_row_ = nullptr;
    QLabel* lbl_saved_as = nullptr;
    QRadioButton* rb_same = nullptr;
    QRadioButton* rb_folder = nullptr;
    QLineEdit* ed_folder = nullptr;
    QPushButton* btn_browse = nullptr;
    QCheckBox* chk_join = nullptr;
    QLabel* lbl_encoder = nullptr;
    QComboBox* cb_time = nullptr;
    QComboBox* cb_date = nullptr;
    QComboBox* cb_font = nullptr;
    QComboBox* cb_style = nullptr;
    QCheckBox* chk_auto = nullptr;
    QSpinBox* sp_size = nullptr;
    ColorButton* btn_color = nullptr;
    QCheckBox* chk_outline = nullptr;
    ColorButton* btn_outline_color = nullptr;
    QCheckBox* chk_shadow = nullptr;
    PositionGrid* pos_grid = nullptr;
    QSpinBox* sp_mx = nullptr;
    QSpinBox* sp_my = nullptr;
    QLabel* lbl_pos_hint = nullptr;
    QComboBox* cb_motion = nullptr;
    QLabel* lbl_interval = nullptr;
    QDoubleSpinBox* sp_interval = nullptr;
};

}  // namespace kronoframe
