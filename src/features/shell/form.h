#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QBoxLayout;
class QVBoxLayout;
class QWidget;

namespace brisklane {

// Small pieces of the editor dialogs: a field under its label, hints and buttons in the theme's styles.
namespace form {

// A one-line text field named `name` with `label` above it (12, muted); both go into a column widget.
QWidget* labelled(const QString& label, QWidget* field, QWidget* parent);
QLineEdit* lineEdit(const QString& name, const QString& label, const QString& text, QWidget* parent);
QLabel* hint(const QString& text, QWidget* parent, qreal pixelSize = 12);
QLabel* title(const QString& text, QWidget* parent);
QPushButton* button(const QString& text, const char* variant, const QString& name, QWidget* parent);

// The editors' closing row, right-aligned with 8 between: "Cancel" (text) and "Save" (filled).
struct CancelSave {
    QPushButton* cancel;
    QPushButton* save;
};
CancelSave addCancelSaveRow(QBoxLayout* into, QWidget* parent);

} // namespace form

} // namespace brisklane
