#pragma once

#include <QDoubleSpinBox>
#include <QVariant>

// A time field shows its time rounded to its decimals. The exact time it was
// given stays behind it for as long as the field shows that time unchanged,
// so a window from the first to the last sample keeps both of them.
namespace exacttime {

// Shows `time`, held within the field's exact bounds [lower, upper].
inline void setTime(QDoubleSpinBox* field, double time, double lower, double upper)
{
    time = qBound(lower, time, upper);
    field->setValue(time);
    field->setProperty("exactTime", time);
    field->setProperty("shownTime", field->value());
}

inline double time(const QDoubleSpinBox* field)
{
    const QVariant shown = field->property("shownTime");
    if (shown.isValid() && shown.toDouble() == field->value()) return field->property("exactTime").toDouble();
    return field->value();
}

} // namespace exacttime
