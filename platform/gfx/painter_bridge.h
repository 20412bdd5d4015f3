#pragma once
// For code of the platform layer only: the Qt objects behind pictures and painters, so that the
// window layer can paint custom controls and show pictures as icons.

#include "platform/gfx/painter.h"

#include <QImage>
#include <QPainter>

namespace platform::gfx {

struct Picture::Impl {
    QImage image;
};

// A painter over a QPainter that belongs to the caller (a paint event's).
Painter painterOn(QPainter& painter);
Picture pictureFrom(QImage image);
inline const QImage& imageOf(const Picture& picture) { return picture.impl().image; }

} // namespace platform::gfx
