// The keyboard focus on controls that draw themselves: a one-pixel frame one
// pixel inside the control's edge, in the given colour. Styles fill their focus
// frames with a tint, which would change the colours of a picture.
#ifndef VCL_FOCUSFRAME_H
#define VCL_FOCUSFRAME_H

#include <QPainter>
#include <QWidget>

namespace vcl {

inline void DrawFocusFrame(QWidget *widget, QPainter &painter, const QColor &colour) {
    painter.setPen(QPen(colour, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(widget->rect().adjusted(1, 1, -2, -2));
}

} // namespace vcl

#endif
