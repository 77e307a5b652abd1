// The program's own headers plus the widget and drawing headers of every view and window.
#pragma once
#include "vello_pch.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
