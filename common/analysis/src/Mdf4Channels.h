#pragma once

#include <QString>
#include <QVector>

// The value channels of an MDF4 file with their time stamps, read through
// our MDF4 library. Master (time) channels are the time stamps of their
// group's channels and are not listed themselves.
struct Mdf4ChannelRead {
    QString name;
    bool ok = false;
    QString error;                // why the channel could not be read
    QVector<double> timeStampsMs; // the group's master, seconds * 1000
    QVector<double> values;
};

// Every value channel of every group in file order. False with the reason
// when the file cannot be opened; a channel that cannot be read is listed
// with ok false.
bool readMdf4Channels(const QString& path, QVector<Mdf4ChannelRead>& channels, QString& error);
