/*
 * Keeps a list of notes pinned to points in time, in the order they were added, and looks them up
 * by id with a linear scan. The add, remove, update and clear methods change the list first and
 * then emit their signal, so a slot called directly sees the new state; deserialize emits none.
 * Generated ids come from a counter that ids taken in from outside also push forward.
 */
#include "data/DataAnnotation.h"

#include <QDateTime>

#include <climits>
#include <cmath>

DataAnnotation::DataAnnotation(QObject* parent) : QObject(parent)
{
    // Registered once per process, on the first construction, so that signals carrying an
    // Annotation can cross threads through queued connections.
    static const bool registered = (qRegisterMetaType<Annotation>("Annotation"), true);
    Q_UNUSED(registered)
}

QString DataAnnotation::generateId()
{
    const QString id = QStringLiteral("ann_%1").arg(m_nextId);
    if (m_nextId < INT_MAX)
        ++m_nextId;
    return id;
}

// Skips the four characters of "ann_" and reads the rest as a number: with the counter at 3,
// "ann_7" moves it to 8, while "ann_2" or a tail that is no number leaves it alone.
void DataAnnotation::raisePast(const QString& id)
{
    bool ok = false;
    const int number = id.mid(4).toInt(&ok);
    if (ok && number >= m_nextId)
        m_nextId = number == INT_MAX ? INT_MAX : number + 1;
}

QString DataAnnotation::addAnnotation(double time, const QString& description, const QColor& color)
{
    const Annotation annotation{generateId(), time, description, color, QDateTime::currentMSecsSinceEpoch()};
    m_annotations.append(annotation);
    emit annotationAdded(annotation);
    return annotation.id;
}

void DataAnnotation::addAnnotationWithId(const QString& id, double time, const QString& description,
                                         const QColor& color)
{
    const Annotation annotation{id, time, description, color, QDateTime::currentMSecsSinceEpoch()};
    m_annotations.append(annotation);
    raisePast(id);
    emit annotationAdded(annotation);
}

bool DataAnnotation::removeAnnotation(const QString& id)
{
    for (int i = 0; i < m_annotations.size(); ++i) {
        if (m_annotations.at(i).id == id) {
            m_annotations.removeAt(i);
            emit annotationRemoved(id);
            return true;
        }
    }
    return false;
}

bool DataAnnotation::updateAnnotationDescription(const QString& id, const QString& description)
{
    for (Annotation& annotation : m_annotations) {
        if (annotation.id == id) {
            annotation.description = description;
            emit annotationUpdated(annotation);
            return true;
        }
    }
    return false;
}

Annotation DataAnnotation::getAnnotation(const QString& id) const
{
    for (const Annotation& annotation : m_annotations) {
        if (annotation.id == id)
            return annotation;
    }
    return Annotation();
}

// The bound shrinks to the best distance so far, and the comparison is strict: a note exactly at
// the tolerance is not found, and of two equally near the earlier in the list wins. With notes at
// 10 and 14, time 12 and tolerance 5 give the one stored first.
QString DataAnnotation::findAnnotationNearTime(double time, double tolerance) const
{
    QString result;
    double best = tolerance;
    for (const Annotation& annotation : m_annotations) {
        const double distance = std::abs(annotation.time - time);
        if (distance < best) { // false for NaN, so such a time is never found
            best = distance;
            result = annotation.id;
        }
    }
    return result;
}

void DataAnnotation::clearAnnotations()
{
    m_annotations.clear();
    m_nextId = 1;
    emit annotationsCleared();
}

void DataAnnotation::serialize(QDataStream& stream) const
{
    stream << qint32(m_annotations.size());
    for (const Annotation& annotation : m_annotations)
        stream << annotation.id << annotation.time << annotation.description << annotation.color
               << annotation.createdAt;
}

bool DataAnnotation::deserialize(QDataStream& stream)
{
    m_annotations.clear();
    qint32 count = 0;
    stream >> count;
    // The status check ends the loop early when the stream holds fewer records than its count
    // claims.
    for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        Annotation annotation;
        stream >> annotation.id >> annotation.time >> annotation.description >> annotation.color
            >> annotation.createdAt;
        if (stream.status() != QDataStream::Ok)
            break;
        // "time >= 0" is false for not-a-number as well.
        if (annotation.id.isEmpty() || !(annotation.time >= 0.0))
            continue;
        // Records accepted before a failure stay in the list even though the result is then false.
        m_annotations.append(annotation);
        raisePast(annotation.id);
    }
    // A negative count cannot have been written by serialize: the stream is damaged.
    return stream.status() == QDataStream::Ok && count >= 0;
}
