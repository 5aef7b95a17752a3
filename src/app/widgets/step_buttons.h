// Large minus and plus buttons for a number box, in place of the platform's
// small arrows, kept enabled exactly while a step in their direction is
// possible.
//
// GUI thread only. The sync object is a child of the box and lives as long
// as it.
#pragma once

#include <QObject>

class QAbstractSpinBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;
class QWidget;

namespace kronoframe {

// Wraps `spin` into a row: minus button, the box (stretch 1), plus button.
// The row has no parent and becomes the parent of all three; do not add
// `spin` to another layout afterwards.
QWidget* with_steppers(QSpinBox* spin);
QWidget* with_steppers(QDoubleSpinBox* spin);

namespace detail {

// Keeps the two buttons in line with the box: minus enabled only while the
// box is enabled and above its minimum, plus only while below its maximum.
// Re-syncs on every value change and enabled-state change, and after a
// range change by the time the box is next painted or shown.
class StepSync : public QObject {
    Q_OBJECT
public:
    StepSync(QSpinBox* spin, QPushButton* minus, QPushButton* plus);
    StepSync(QDoubleSpinBox* spin, QPushButton* minus, QPushButton* plus);

    void sync();
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void _watch();

    QAbstractSpinBox* _spin;
    QPushButton* _minus;
    QPushButton* _plus;
};

}  // namespace detail
}  // namespace kronoframe
