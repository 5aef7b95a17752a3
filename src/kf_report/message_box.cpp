#include "kf_report/message_box.h"

namespace kf_report {

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    // The format first: a text set while the box is still in auto-detect
    // mode would be judged rich text by its first tag.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

}  // namespace kf_report
