#pragma once

#include <QColor>
#include <QDataStream>
#include <QList>
#include <QObject>
#include <QString>

// A time mark that a waveform view draws.
struct Annotation {
    QString id; // as a rule "ann_<n>"
    double time = 0.0;
    QString description;
    QColor color = Qt::red;
    qint64 createdAt = 0;
};

Q_DECLARE_METATYPE(Annotation)

// The flat list of time marks of one waveform view, with generated ids and a
// stream form. Ids are compared as whole strings; look-ups take the first match.
class DataAnnotation : public QObject {
    Q_OBJECT
public:
    explicit DataAnnotation(QObject* parent = nullptr);

    QString generateId();
    QString addAnnotation(double time, const QString& description, const QColor& color);
    void addAnnotationWithId(const QString& id, double time, const QString& description, const QColor& color);
    bool removeAnnotation(const QString& id);
    bool updateAnnotationDescription(const QString& id, const QString& description);
    Annotation getAnnotation(const QString& id) const;
    QList<Annotation> getAllAnnotations() const { return m_annotations; }
    int count() const { return m_annotations.size(); }
    // The nearest annotation strictly closer than the tolerance, else empty.
    QString findAnnotationNearTime(double time, double tolerance) const;
    void clearAnnotations();

    void serialize(QDataStream& stream) const;
    // Replaces the list with the records read; refused records (empty id,
    // negative or not-a-number time) are dropped. False when the stream ended
    // early or announced a negative count. Emits nothing.
    bool deserialize(QDataStream& stream);

signals:
    void annotationAdded(const Annotation& annotation);
    void annotationRemoved(const QString& id);
    void annotationUpdated(const Annotation& annotation);
    void annotationsCleared();

private:
    void raisePast(const QString& id);

    QList<Annotation> m_annotations;
    int m_nextId = 1;
};
