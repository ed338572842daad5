// The line a page shows when an action on it finished well.
#pragma once

class QLabel;
class QString;
class QWidget;

namespace kavelo {

// Says that an action finished well on `page` itself, in a line under its
// title that goes after a few seconds, where a box would only have to be
// clicked away: for saves whose result the page shows anyway (the new row,
// the banner, the balance). Errors keep their boxes. Nothing when `page`
// is null.
void say_done(QWidget* page, const QString& text);
// The same for a file written where the person chose: the text, and the
// file's path on the line below it, so where it went stays in sight.
void say_file_saved(QWidget* page, const QString& text, const QString& path);
// The line say_done shows on `page`, or null before the first.
QLabel* done_line(const QWidget* page);

}  // namespace kavelo
