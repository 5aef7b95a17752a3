#include "app/widgets/step_buttons.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>

namespace kronoframe {

namespace {

QPushButton* make_step_button(const QString& glyph, const QString& word) {
    auto* b = new QPushButton(glyph);
    b->setObjectName(QStringLiteral("step"));
    b->setToolTip(word);
    b->setAccessibleName(word);
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(400);
    b->setAutoRepeatInterval(70);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

template <class Spin>
QWidget* wrap(Spin* spin) {
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    auto* minus = make_step_button(QString(QChar(0x2212)), QStringLiteral("Less"));
    auto* plus = make_step_button(QStringLiteral("+"), QStringLiteral("More"));
    QObject::connect(minus, &QPushButton::clicked, spin, &QAbstractSpinBox::stepDown);
    QObject::connect(plus, &QPushButton::clicked, spin, &QAbstractSpinBox::stepUp);
    lay->addWidget(minus);
    lay->addWidget(spin, 1);
    lay->addWidget(plus);
    new detail::StepSync(spin, minus, plus);
    return row;
}

}  // namespace

QWidget* with_steppers(QSpinBox* spin) { return wrap(spin); }
QWidget* with_steppers(QDoubleSpinBox* spin) { return wrap(spin); }

namespace detail {

StepSync::StepSync(QSpinBox* spin, QPushButton* minus, QPushButton* plus)
    : QObject(spin), _spin(spin), _minus(minus), _plus(plus) {
    connect(spin, &QSpinBox::valueChanged, this, [this](int) { sync(); });
    _watch();
}

StepSync::StepSync(QDoubleSpinBox* spin, QPushButton* minus, QPushButton* plus)
    : QObject(spin), _spin(spin), _minus(minus), _plus(plus) {
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this](double) { sync(); });
    _watch();
}

void StepSync::_watch() {
    _spin->installEventFilter(this);
    sync();
}

void StepSync::sync() {
    bool down = false;
    bool up = false;
    if (auto* s = qobject_cast<QSpinBox*>(_spin)) {
        down = s->value() > s->minimum();
        up = s->value() < s->maximum();
    } else if (auto* d = qobject_cast<QDoubleSpinBox*>(_spin)) {
        down = d->value() > d->minimum();
        up = d->value() < d->maximum();
    }
    const bool on = _spin->isEnabled();
    _minus->setEnabled(on && down);
    _plus->setEnabled(on && up);
}

bool StepSync::eventFilter(QObject* obj, QEvent* ev) {
    if (obj != _spin) return false;
    switch (ev->type()) {
    case QEvent::EnabledChange:
    // A spin box has no signal for a new range: setRange and friends only
    // emit valueChanged when they clamp the value. A range change does
    // repaint the box, though (Qt's own arrows take their enabled look from
    // that paint), and a hidden box is shown before anyone sees the buttons,
    // so these two events bring the buttons up to date before they are
    // seen or used.
    case QEvent::Paint:
    case QEvent::Show:
        sync();
        break;
    default:
        break;
    }
    return false;
}

}  // namespace detail
}  // namespace kronoframe
