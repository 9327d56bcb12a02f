// qt_core.hxx and the Qt Gui and Widgets headers of the window modules.
#pragma once
#include "qt_core.hxx"
#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QWidget>
