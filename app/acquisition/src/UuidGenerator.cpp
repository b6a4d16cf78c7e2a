/*
 * Creates a new random UUID text per call, without braces.
 */
#include "acquisition/UuidGenerator.h"

#include <QUuid>

QString UuidGenerator::generate() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
