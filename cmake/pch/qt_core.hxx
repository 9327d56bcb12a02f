// std.hxx and the Qt Core headers of the Qt-linked modules.
#pragma once
#include "std.hxx"
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
