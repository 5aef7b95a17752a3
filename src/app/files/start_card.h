// The "Start time" card: where the clock starts for the current file of the
// list, and its editing - the file's own start or a typed one, the choice of
// a repeated hour, one typed time for every file, a raw stream's frame rate
// and the camera-clock correction (start_card_shift.cpp), for the current
// file or for every file, those added later included.
//
// The card shows the list's current record: it fills when another record
// becomes current and when the current one changes. Its edits change the
// records and announce each with FileList::touch. Filling never writes
// back: the code that fills the controls raises _loading, and every handler
// returns while it is set.
//
// GUI thread only, like the records.
#pragma once

#include "app/model/file_list.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateTime;
class QDateTimeEdit;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kronoframe {

class FitScrollArea;
class HourShiftBox;
class MinuteShiftBox;

class StartTimeCard : public QWidget {
    Q_OBJECT
public:
    explicit StartTimeCard(FileList& files, QWidget* parent = nullptr);

    // While a run holds the files, the controls are off and edits refused.
    void set_busy(bool busy);

    // Fills the card from the current record (`row` is not read: the list
    // knows which one is current). The window calls it when the current
    // file's reading arrives, also during a run, which only holds the
    // controls.
    void on_select(int row);

    // The settings panel's record, as it changes: the correction's tool tip
    // says it is written in the report only while reports are on.
    void set_settings(const stamp_engine::StampSettings& st);

    // The rows that show and hide with the current file: the pane that
    // holds the card keeps the width they need with all of them shown.
    QList<QWidget*> changing_rows() const;

Q_SIGNALS:
    // A sentence for the window's status line.
    void status(const QString& text);
    // The record must be read again: its frame rate was set.
    void reread(std::shared_ptr<FileItem> item);
    // The user changed the current record's start (after its touch).
    void edited(std::shared_ptr<FileItem> item);

private:
    // The tests' view of the private state (defined by the tests alone).
    friend struct StartTimeCardTestAccess;

    void _build();
    // Holds the body at the height of the fullest rows the card shows.
    void _hold_room();
    void _sync_start_enabled();
    void _show_start_info();
    void _show_fps_row(const FileItem* it);
    void _show_zone_label(const FileItem* it);
    void _on_changed(const std::shared_ptr<FileItem>& item);
    void _on_start_mode(bool checked);
    void _on_custom_dt(const QDateTime& dt);
    void _on_fold(int index);
    void _custom_to_all();
    void _apply_fps();
    void _after_start_change(const std::shared_ptr<FileItem>& it);

    // ---- the camera-clock correction (start_card_shift.cpp) ----
    void _on_shift(int value = 0);
    void _on_shift_all_toggled(bool checked);
    void _shift_to_all();
    int _shift_box_total() const;
    void _set_shift_boxes(int total_min);

    FileList& files_;
    bool _loading = false;
    bool busy_ = false;
    // The current record changed while a run was busy: the card fills again
    // when the run has ended.
    bool refill_after_run_ = false;

    QRadioButton* rb_video = nullptr;
    QRadioButton* rb_custom = nullptr;
    QDateTimeEdit* dt_edit = nullptr;
    QLabel* zone_lbl = nullptr;
    QComboBox* cb_fold = nullptr;
    QLabel* start_label = nullptr;
    QWidget* body_ = nullptr;
    FitScrollArea* info_area = nullptr;
    QWidget* fps_row = nullptr;
    QLabel* lbl_fps = nullptr;
    QDoubleSpinBox* sp_fps = nullptr;
    QPushButton* btn_fps = nullptr;
    QWidget* shift_row = nullptr;
    HourShiftBox* sp_shift = nullptr;
    MinuteShiftBox* sp_shift_min = nullptr;
    QCheckBox* chk_shift_all = nullptr;
    QPushButton* btn_custom_all = nullptr;
};

}  // namespace kronoframe
