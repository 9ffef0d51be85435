// The two pictures of bitdeck's image list, drawn in code: entry 0 shows a line
// at level 0, entry 1 a line at level 1.
#pragma once

#include <QImage>

namespace bitdeck {

constexpr int LevelPictureSize = 24;

enum class LevelPicture { Low = 0, High = 1 };

// A fully opaque 24x24 image of the given entry.
QImage DrawLevelPicture(LevelPicture entry);

} // namespace bitdeck
