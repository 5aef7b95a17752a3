#include "app/widgets/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace kronoframe {

namespace {

class WheelNeedsFocus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() != QEvent::Wheel) return false;
        const auto* box = qobject_cast<const QWidget*>(obj);
        if (box == nullptr || box->hasFocus()) return false;
        // Kept from the box and left unaccepted: Qt then offers the wheel
        // to the box's parents, up to the scroll area that holds it.
        ev->ignore();
        return true;
    }
};

}  // namespace

void wheel_needs_focus(QWidget* root) {
    if (root == nullptr) return;
    auto* filter = root->findChild<WheelNeedsFocus*>(QString(), Qt::FindDirectChildrenOnly);
    if (filter == nullptr) filter = new WheelNeedsFocus(root);
    QList<QWidget*> boxes;
    for (QComboBox* b : root->findChildren<QComboBox*>()) boxes << b;
    for (QAbstractSpinBox* b : root->findChildren<QAbstractSpinBox*>()) boxes << b;
    for (QWidget* box : boxes) {
        // The wheel must not give the focus either, or the first turn over
        // a box would make it take the rest.
        if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
        box->installEventFilter(filter);  // once: a second install only moves it
    }
}

}  // namespace kronoframe

#include "wheel_guard.moc"
