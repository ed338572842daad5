/*
 * Holds the look of the whole program as one Qt style sheet, plus the small style that error
 * labels set on themselves. General rules by widget class come first, and rules with an object
 * name refine them: a button named "primary" gets the green look, while one whose name matches no
 * rule silently keeps the plain one. A style set on a widget itself wins over the application's
 * sheet, which is how error labels get their colour.
 */
#include "widgets/style.h"

namespace kavelo {

const QString STYLESHEET = QStringLiteral(R"(
* { font-family: "Noto Sans Bengali", "Noto Sans", "Noto Color Emoji"; font-size: 15px; }
QMainWindow, QDialog { background: #f4f6f8; }
QPushButton { background: #ffffff; border: 1px solid #c9d2d9; border-radius: 8px; padding: 8px 14px; }
QPushButton:hover { border: 1px solid #1a7f4b; }
QPushButton:checked { background: #1a7f4b; color: white; border: 1px solid #1a7f4b; }
QPushButton#primary { background: #1a7f4b; color: white; font-weight: bold; border: none; padding: 12px 18px; font-size: 17px; }
QPushButton#primary:hover { background: #166b3f; }
QPushButton#primary:disabled { background: #8fbfa5; }
QPushButton#danger { background: #b3261e; color: white; border: none; }
QPushButton#tile { background: white; border: 1px solid #dfe5ea; border-radius: 12px; padding: 18px 10px; font-size: 16px; }
QPushButton#tile:hover { border: 1px solid #1a7f4b; }
QPushButton#product { background: white; border: 1px solid #dfe5ea; border-radius: 10px; padding: 10px 8px; text-align: left; }
QPushButton#product:hover { border: 1px solid #1a7f4b; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit { background: white; border: 1px solid #c9d2d9; border-radius: 8px; padding: 8px; }
QLineEdit:focus, QComboBox:focus { border: 1px solid #1a7f4b; }
QComboBox::drop-down, QDateEdit::drop-down, QDateTimeEdit::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: none; }
QComboBox::down-arrow, QDateEdit::down-arrow, QDateTimeEdit::down-arrow { image: url(:/widgets/icons/arrow-down.png); width: 10px; height: 6px; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QDateEdit::up-button, QDateTimeEdit::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 22px; border: none; }
QSpinBox::down-button, QDoubleSpinBox::down-button, QDateEdit::down-button, QDateTimeEdit::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 22px; border: none; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow, QDateEdit::up-arrow, QDateTimeEdit::up-arrow { image: url(:/widgets/icons/arrow-up.png); width: 10px; height: 6px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow, QDateEdit::down-arrow, QDateTimeEdit::down-arrow { image: url(:/widgets/icons/arrow-down.png); width: 10px; height: 6px; }
QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:off, QDateEdit::up-arrow:off, QDateTimeEdit::up-arrow:off, QSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:disabled { image: url(:/widgets/icons/arrow-up-off.png); }
QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:off, QDateEdit::down-arrow:off, QDateTimeEdit::down-arrow:off, QSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:disabled, QComboBox::down-arrow:disabled { image: url(:/widgets/icons/arrow-down-off.png); }
QComboBox QAbstractItemView { background: white; color: #1f2a30; selection-background-color: #1a7f4b; selection-color: white; }
QLabel#h1 { font-size: 24px; font-weight: bold; }
QLabel#h2 { font-size: 18px; font-weight: bold; }
QLabel#muted { color: #63707a; }
QLabel#statnum { font-size: 26px; font-weight: bold; color: #14532d; }
QFrame#card { background: white; border: 1px solid #dfe5ea; border-radius: 12px; }
QListWidget, QTableWidget, QListView, QTableView { background: white; border: 1px solid #dfe5ea; border-radius: 10px; }
QScrollArea#page_area, QScrollArea#page_area > QWidget > QWidget { background: #f4f6f8; }
QWidget#sidebar { background: #ffffff; border-right: 1px solid #dfe5ea; }
QWidget#sidebar QScrollArea, QWidget#sidebar QScrollArea > QWidget > QWidget { background: #ffffff; }
QPushButton#nav { text-align: left; border: none; border-radius: 8px; padding: 7px 10px; background: transparent; }
QPushButton#nav:hover { background: #eef5f1; }
QPushButton#nav:checked { background: #1a7f4b; color: white; }
QWidget#sidebar QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }
QWidget#sidebar QScrollBar::handle:vertical { background: #c9d2d9; border-radius: 4px; min-height: 30px; }
QWidget#sidebar QScrollBar::add-line:vertical, QWidget#sidebar QScrollBar::sub-line:vertical { height: 0; }
QTabWidget::pane { border: 1px solid #dfe5ea; background: white; border-radius: 8px; }
)");

// Gives "color: #b3261e;". The sheet's "danger" button spells out the same colour by itself, so a
// change to ERROR_COLOR does not reach it.
QString error_label_style() { return QStringLiteral("color: %1;").arg(QLatin1String(ERROR_COLOR)); }

}  // namespace kavelo
