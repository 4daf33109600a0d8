#pragma once
#include <QString>

// How the program shows a text that came from outside (a shop, an engine
// message, an archive) in its boxes, lists, labels and log: each control
// character as its symbol (␛, ␀, ␇, ␊ …, DEL as ␡), each direction mark and
// each line or paragraph separator as U+FFFD. None of them then steers a
// terminal, ends a text early, starts a line that reads like another or shows
// the rest of a line reversed. The engine's texts for the boxes follow the
// same rule.
namespace ShownText {
// Whether `c` is such a character.
bool unfit(char16_t c);
// What stands for `c` when it is shown.
QChar shownAs(char16_t c);
// `text` with each such character replaced.
QString visible(const QString& text);
}
