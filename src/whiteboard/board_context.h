#pragma once
// The board-wide values that pages and items read, passed in explicitly (the
// library keeps one for its board; tests make their own). UI thread only.
// The context outlives every page that points to it; it owns the two icons.
#include "whiteboard/board_messages.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

class QObject;

struct BoardContext {
    // Set from setOwner's second argument: the board is a drawing layer over
    // the host's screen (undo keeps the background snapshot, clear keeps
    // ItemFlag::KEEP_ON_CLEAR items).
    bool annotationMode = false;
    // The board size in pixels; the canvas view keeps it equal to its client
    // size. 0 until the first paint; the primary screen's size stands in.
    int boardWidth = 0;
    int boardHeight = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    // Receiver of UM_DELETE_ITEM; null drops the message.
    QObject* boardWindow = nullptr;
    // Item frame icons: delete 24 x 24, rotate 32 x 32. A null icon draws
    // nothing; the delete button's hit rectangle then has zero size.
    QImage deleteIcon;
    QImage rotateIcon;
    // The board background: the picture tiles the board when it is not
    // null, else the colour (ARGB, the one form every part of the board
    // uses) fills it. A new canvas view sets the picture to the first of
    // backgroundPictures (tiles 2110 and 2111).
    uint32_t backgroundColour = 0xFF353B40;
    QImage backgroundPicture;
    std::vector<QImage> backgroundPictures;
    // The canvas's cursor once touch input arrived (cursor 2114, 32 x 32,
    // hotspot at the fingertip); null keeps the default cursor.
    QImage handCursor;
    // Set by the canvas view's first paint, when the board size and the
    // layers exist.
    bool canvasReady = false;

    QSize boardSize() const
    {
        if (boardWidth > 0 && boardHeight > 0)
            return {boardWidth, boardHeight};
        return {screenWidth, screenHeight};
    }
};
