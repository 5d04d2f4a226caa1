#pragma once

#include <QImage>

#include "view/drawing.h"

namespace sq {

/** Paints a picture the core computed onto an image of its size: one call
 *  per shape, nothing computed here. */
void PaintPicture(const TPicture& picture, QImage& image);

}  // namespace sq
