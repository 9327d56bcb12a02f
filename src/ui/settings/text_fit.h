#pragma once
// Room for translated texts on the settings pages, whose controls sit at
// absolute places designed for the Chinese texts. UI thread only.
#include <QString>
#include <Qt>

class QWidget;

// A button's text as drawn: "&&" shows one ampersand, a single one marks
// the mnemonic and takes no room.
QString withoutMnemonic(QString text);
// A label's text as drawn in `format`: rich text (Qt::RichText, or
// Qt::AutoText that Qt takes for rich text) turned into its plain text.
QString plain(const QString& text, Qt::TextFormat format = Qt::AutoText);

// The width in pixels that `control` needs to show its text whole with the
// style's margins around it: a push or tool button's text and icon inside
// its frame and margins, a check box's indicator and text, a label's text
// inside its margins, a list's longest item beside its arrow. 0 for controls
// without a text of their own (edits, pictures) and word-wrapped labels.
int textWidthNeeded(const QWidget* control);

// Gives every direct child control of `page` the width its text needs,
// keeping the design otherwise:
// - caption labels at the same place and of the same design width form a
//   column and widen together, so that the fields right of them stay aligned;
// - the controls of a row (single-line controls side by side inside the same
//   group box, or on the page outside any box) keep their order and gaps;
//   what a row then runs past its box's inner edge (less the row's left
//   margin) or `pageWidth` is taken from its edits and lists, widest spare
//   room first, down to what their own texts need;
// - group boxes, word-wrapped labels and tall controls keep their geometry.
void fitControlsToTexts(QWidget* page, int pageWidth);
