#pragma once
// The menu, background and font panes' pictures for the artwork program.
class QPainter;

// Draws the picture `resourceId` at w x h on a transparent image; false when
// the id is not one of these panes'.
bool drawMenuPanePicture(QPainter& g, int resourceId, int w, int h);
