#include "platform/linux/QtUuidGenerator.h"

#include <QUuid>

QString QtUuidGenerator::randomUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
